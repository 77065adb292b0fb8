// Fuzzes the PNG encoder's run-length compression (image/run_deflate.h):
// the first byte chooses the pixel's bytes (1 or 3) and how the rest gives
// the rows' bytes: as they are, or as pairs of a count and a byte, which
// make the long runs of air and the runs of pixels that random bytes seldom
// hold.  The stream comes in pieces, each no longer than the coder's
// piece, all of them no longer than its bound, with the room the PNG
// encoder frames them in free around each (written here, so that the
// sanitizer sees it is there); the room is what the memory rule counts.
// Inflated by zlib, the stream must give the bytes back, all of them, byte
// for byte.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "image/png_encoder.h"
#include "image/run_deflate.h"

namespace {

void expect(bool condition) {
  if (!condition) std::abort();
}

// The bytes the fuzzer's give: as they are, or each pair (count, byte) as
// that byte count + 1 times, a count from 240 on as (count - 239) * 300,
// or with `noise` as that many bytes of noise seeded by the byte, so that
// a stream may take several pieces; and for pixels a count of 0 to 15 as
// the last pixel again count + 1 times.
std::vector<std::uint8_t> rows_of(const std::uint8_t* data, std::size_t size, bool pairs,
                                  bool noise, int pixel_bytes) {
  if (!pairs) return {data, data + size};
  std::vector<std::uint8_t> rows;
  for (std::size_t i = 0; i + 1 < size && rows.size() < (3u << 20); i += 2) {
    const unsigned count = data[i];
    if (pixel_bytes == 3 && count < 16 && rows.size() >= 3) {
      for (unsigned k = 0; k <= count; ++k) {
        const std::size_t last = rows.size() - 3;
        rows.insert(rows.end(), {rows[last], rows[last + 1], rows[last + 2]});
      }
      continue;
    }
    const std::size_t repeat = count >= 240 ? (count - 239) * 300 : count + 1;
    if (noise && count >= 240) {
      std::uint32_t state = data[i + 1] + 1u;
      for (std::size_t k = 0; k < repeat; ++k) {
        state = state * 1664525u + 1013904223u;
        rows.push_back(static_cast<std::uint8_t>(state >> 24));
      }
      continue;
    }
    rows.insert(rows.end(), repeat, data[i + 1]);
  }
  return rows;
}

class Pieces final : public denwin::RunDeflate::Output {
 public:
  explicit Pieces(std::size_t most) : most_(most) {}
  bool take(std::uint8_t* bytes, std::size_t size, bool last) override {
    expect(!ended_ && size <= most_);
    std::memset(bytes - denwin::RunDeflate::kRoomBefore, 0xA5, denwin::RunDeflate::kRoomBefore);
    stream.insert(stream.end(), bytes, bytes + size);
    std::memset(bytes + size, 0x5A, denwin::RunDeflate::kRoomAfter);
    ended_ = last;
    return true;
  }
  bool ended() const { return ended_; }
  std::vector<std::uint8_t> stream;

 private:
  const std::size_t most_;
  bool ended_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int pixel_bytes = (data[0] & 1) != 0 ? 3 : 1;
  const std::vector<std::uint8_t> rows =
      rows_of(data + 1, size - 1, (data[0] & 2) != 0, (data[0] & 4) != 0, pixel_bytes);
  static denwin::RunDeflate runs;  // kept from input to input, as a writer keeps it
  // What the memory rule counts for the encoder is the coder's room.
  expect(denwin::png_encoding_bytes(rows.size(), 1) == denwin::RunDeflate::room_bytes(rows.size()));
  const std::uint32_t check =
      static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0), rows.data(), static_cast<uInt>(rows.size())));
  Pieces pieces(denwin::RunDeflate::piece_bytes(rows.size()));
  expect(runs.compress(rows.data(), rows.size(), check, pieces, pixel_bytes));
  expect(pieces.ended());
  const std::vector<std::uint8_t>& stream = pieces.stream;
  expect(stream.size() <= denwin::RunDeflate::bound(rows.size()));
  std::vector<std::uint8_t> back(rows.size() + 1);
  uLongf back_size = static_cast<uLongf>(back.size());
  uLong read = static_cast<uLong>(stream.size());
  // The whole stream is read, to its check, and gives exactly the rows.
  expect(uncompress2(back.data(), &back_size, stream.data(), &read) == Z_OK);
  expect(read == stream.size());
  expect(back_size == rows.size());
  back.resize(back_size);
  expect(back == rows);
  return 0;
}
