// Geometry of a density slice and its rows, shared by every part of the
// program.
#pragma once

#include <cstdint>
#include <cstring>

namespace denwin {

constexpr int kSliceWidth = 256;       // samples per row
constexpr int kSliceHeight = 256;      // rows per slice
constexpr int kHeaderBlockBytes = 512; // size of one header block
constexpr int kSampleBytes = 2;        // one signed 16-bit little-endian sample
constexpr int kRowBytes = kSliceWidth * kSampleBytes;
constexpr long kSliceBytes = static_cast<long>(kRowBytes) * kSliceHeight;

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

// The output row buffer: one grey level per pixel, 0 black to 255 white.
struct GreyRow {
  std::uint8_t levels[kSliceWidth] = {};
};

}  // namespace denwin
