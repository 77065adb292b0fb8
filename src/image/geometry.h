// Geometry of a density slice and its rows, shared by every part of the
// program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace denwin {

constexpr int kSliceWidth = 256;       // samples per row, unless given
constexpr int kSliceHeight = 256;      // rows per slice, unless given
constexpr int kLargestSide = 16384;    // the most samples per row, and rows
constexpr int kHeaderBlockBytes = 512; // size of one header block
constexpr int kSampleBytes = 2;        // one 16-bit sample
constexpr int kRowBytes = kSliceWidth * kSampleBytes;
constexpr long kSliceBytes = static_cast<long>(kRowBytes) * kSliceHeight;

// A slice of width x height samples, each side 1..kLargestSide.
struct SliceSize {
  int width = kSliceWidth;
  int height = kSliceHeight;

  std::size_t row_bytes() const { return static_cast<std::size_t>(width) * kSampleBytes; }
  std::int64_t sample_bytes() const { return static_cast<std::int64_t>(row_bytes()) * height; }
  std::size_t pixels() const { return static_cast<std::size_t>(width) * height; }
  bool operator==(const SliceSize& other) const {
    return width == other.width && height == other.height;
  }
};

// How a sample's two bytes give its stored value: two's complement or
// unsigned, the low-order byte first (le) or last (be).
enum class SampleFormat { kS16le, kS16be, kU16le, kU16be };

inline bool is_unsigned(SampleFormat format) {
  return format == SampleFormat::kU16le || format == SampleFormat::kU16be;
}
inline bool is_big_endian(SampleFormat format) {
  return format == SampleFormat::kS16be || format == SampleFormat::kU16be;
}

// The input row buffer, room for the widest row, held as the file's byte
// image so that a short read can replace exactly the bytes it delivered,
// whatever the host and the sample format.  Left as it comes (`DensityRow
// row{}` zeroes it): a conversion clears the bytes of its own width only.
struct DensityRow {
  std::uint8_t bytes[kLargestSide * kSampleBytes];
};

// The signed 16-bit little-endian sample at `column`; on a little-endian
// host the byte image is the sample itself.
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

// A sample of any format as a signed 16-bit lane value in the order of the
// stored values: the stored value itself when signed, the stored value
// - 32768 when unsigned (its top bit flipped).
inline std::int16_t lane_at(const DensityRow& row, int column, SampleFormat format) {
  const unsigned first = row.bytes[kSampleBytes * column];
  const unsigned second = row.bytes[kSampleBytes * column + 1];
  const unsigned bits = is_big_endian(format) ? first << 8 | second : second << 8 | first;
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(is_unsigned(format) ? bits ^ 0x8000u : bits));
}

// The stored value of a lane value.
inline std::int32_t stored_value(std::int16_t lane, SampleFormat format) {
  return is_unsigned(format) ? lane + 32768 : lane;
}

// The output row buffer, room for the widest row: one grey level per
// pixel, 0 black to 255 white.
// Left as it comes (`GreyRow row{}` zeroes it).
struct GreyRow {
  std::uint8_t levels[kLargestSide];
};

}  // namespace denwin
