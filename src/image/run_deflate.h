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
  RunDeflate();
  ~RunDeflate();
  RunDeflate(const RunDeflate&) = delete;
  RunDeflate& operator=(const RunDeflate&) = delete;

  // The most bytes the stream of `size` bytes takes.
  static std::size_t bound(std::size_t size);

  // Compresses `size` bytes into `out`, which holds bound(size) bytes;
  // gives the stream's length.  `adler32` is the input's Adler-32, the
  // stream's last four bytes.  For `pixel_bytes` 3 (colour), a match may
  // repeat the pixel before too; else 1.
  std::size_t compress(const std::uint8_t* in, std::size_t size, std::uint32_t adler32,
                       std::uint8_t* out, int pixel_bytes = 1);

 private:
  struct Scratch;
  std::unique_ptr<Scratch> scratch_;  // a block's symbols and codes
};

}  // namespace denwin
