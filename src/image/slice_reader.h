// Reads a raw density slice one row at a time.
//
// Input layout: header_blocks * 512 bytes of header, never interpreted,
// then 256 rows of 256 signed 16-bit little-endian samples.  Anything
// after the last row is never read.
#pragma once

#include <cstdint>
#include <cstring>

#include "image/geometry.h"
#include "platform/platform.h"

namespace denwin {

// The input row buffer, held as the file's little-endian byte image so that
// a short read can replace exactly the bytes it delivered, whatever the host.
struct DensityRow {
  std::uint8_t bytes[kRowBytes] = {};
};

// On a little-endian host the byte image is the sample itself.
inline std::int16_t sample_at(const DensityRow& row, int column) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::int16_t value;
  std::memcpy(&value, row.bytes + kSampleBytes * column, sizeof value);
  return value;
#else
  const unsigned lo = row.bytes[kSampleBytes * column];
  const unsigned hi = row.bytes[kSampleBytes * column + 1];
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
#endif
}

constexpr long kSliceBytes = static_cast<long>(kRowBytes) * kSliceHeight;

struct SliceReader {
  platform::Handle handle = platform::kNoHandle;
  platform::FileIdentity identity;
  // Bytes read ahead: buffer[next, end) are the next bytes of the file.
  std::uint8_t buffer[64 * kRowBytes];
  std::size_t next = 0;
  std::size_t end = 0;
  long unread = kSliceBytes;  // sample bytes not yet asked of the file
  bool at_end = false;

  SliceReader() = default;
  SliceReader(const SliceReader&) = delete;
  SliceReader& operator=(const SliceReader&) = delete;
  ~SliceReader() { close(); }

  // Opens the file for reading in binary mode, at byte 0.  Fails when the
  // file cannot be opened for reading or is a directory.
  bool open(const char* name);

  // Positions the input at header_blocks * 512 bytes.  A negative count
  // leaves it at byte 0; a header past the end makes every read deliver
  // nothing.  A file that cannot seek has its header read and discarded.
  // Returns false only on a read error.
  bool skip_header(std::int16_t header_blocks);

  // Replaces the leading bytes of `row` with the next 512 bytes of the file,
  // or as many as it still holds; the rest of `row` keeps its contents.
  // Returns false only on a read error; the end of the file is no error.
  bool read_row(DensityRow& row);

  void close();
};

}  // namespace denwin
