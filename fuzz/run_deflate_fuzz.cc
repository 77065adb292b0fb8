// Fuzzes the PNG encoder's run-length compression (image/run_deflate.h):
// the first byte chooses the pixel's bytes (1 or 3) and how the rest gives
// the rows' bytes: as they are, or as pairs of a count and a byte, which
// make the long runs of air and the runs of pixels that random bytes seldom
// hold.  The stream, compressed into a buffer of exactly the bound the
// memory rule counts, is inflated by zlib and must give the bytes back,
// all of them, byte for byte.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
// and for pixels a count of 0 to 15 as the last pixel again count + 1
// times.
std::vector<std::uint8_t> rows_of(const std::uint8_t* data, std::size_t size, bool pairs,
                                  int pixel_bytes) {
  if (!pairs) return {data, data + size};
  std::vector<std::uint8_t> rows;
  for (std::size_t i = 0; i + 1 < size && rows.size() < (1u << 20); i += 2) {
    const unsigned count = data[i];
    if (pixel_bytes == 3 && count < 16 && rows.size() >= 3) {
      for (unsigned k = 0; k <= count; ++k) {
        const std::size_t last = rows.size() - 3;
        rows.insert(rows.end(), {rows[last], rows[last + 1], rows[last + 2]});
      }
      continue;
    }
    const std::size_t repeat = count >= 240 ? (count - 239) * 300 : count + 1;
    rows.insert(rows.end(), repeat, data[i + 1]);
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int pixel_bytes = (data[0] & 1) != 0 ? 3 : 1;
  const std::vector<std::uint8_t> rows = rows_of(data + 1, size - 1, (data[0] & 2) != 0, pixel_bytes);
  static denwin::RunDeflate runs;  // kept from input to input, as a writer keeps it
  const std::size_t bound = denwin::RunDeflate::bound(rows.size());
  // What the memory rule counts for the file holds the stream and its frame.
  expect(bound <= denwin::png_encoding_bytes(rows.size()));
  const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[bound]);
  const std::uint32_t check =
      static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0), rows.data(), static_cast<uInt>(rows.size())));
  const std::size_t length = runs.compress(rows.data(), rows.size(), check, out.get(), pixel_bytes);
  expect(length > 0 && length <= bound);
  std::vector<std::uint8_t> back(rows.size() + 1);
  uLongf back_size = static_cast<uLongf>(back.size());
  uLong read = static_cast<uLong>(length);
  // The whole stream is read, to its check, and gives exactly the rows.
  expect(uncompress2(back.data(), &back_size, out.get(), &read) == Z_OK);
  expect(read == length);
  expect(back_size == rows.size());
  back.resize(back_size);
  expect(back == rows);
  return 0;
}
