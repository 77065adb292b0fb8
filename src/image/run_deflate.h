// A zlib stream (RFC 1950, 1951) of run lengths and Huffman codes: each
// byte that repeats the one before it at least three times over is a match
// at distance 1, and for pixels of three bytes three bytes or more that
// repeat the pixel before them one at distance 3; every other byte a
// literal, each block of symbols coded with its own Huffman codes, or
// stored when that is shorter.  It finds
// what a CT picture's rows hold, the runs of the air outside the body and
// the noise inside it, in a few cycles a byte, where a general matcher
// looks for repeats that noise does not have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace denwin {

class RunDeflate {
 public:
  // Bytes free before and after each piece of the stream handed out.
  static constexpr std::size_t kRoomBefore = 64;
  static constexpr std::size_t kRoomAfter = 32;

  // Where the stream goes, piece by piece, in order.  Each piece's bytes
  // lie in the coder's room, kRoomBefore bytes before them and kRoomAfter
  // after them free for the taker to write, until the next piece.
  class Output {
   public:
    // False when the bytes could not be taken; the compression ends.
    virtual bool take(std::uint8_t* bytes, std::size_t size, bool last) = 0;

   protected:
    ~Output() = default;
  };

  RunDeflate();
  ~RunDeflate();
  RunDeflate(const RunDeflate&) = delete;
  RunDeflate& operator=(const RunDeflate&) = delete;

  // The most bytes the stream of `size` bytes takes.
  static std::size_t bound(std::size_t size);
  // The most bytes of one piece: the whole stream, or a few MiB of it for a
  // picture whose stream may be longer.
  static std::size_t piece_bytes(std::size_t size);
  // The room the coder keeps for a stream of `size` bytes: a piece and the
  // bytes around it.
  static std::size_t room_bytes(std::size_t size);

  // Compresses `size` bytes and hands the stream to `output`, in one
  // piece where it fits piece_bytes(size).  `adler32` is the input's
  // Adler-32, the stream's last four bytes.  For `pixel_bytes` 3
  // (colour), a match may repeat the pixel before too; else 1.  False
  // when the output failed or there was no memory for the room.
  bool compress(const std::uint8_t* in, std::size_t size, std::uint32_t adler32, Output& output,
                int pixel_bytes = 1);

 private:
  struct Scratch;
  std::unique_ptr<Scratch> scratch_;  // a block's symbols and codes
  std::unique_ptr<std::uint8_t[]> room_;  // the pieces, each written before it is read
  std::size_t room_size_ = 0;
};

}  // namespace denwin
