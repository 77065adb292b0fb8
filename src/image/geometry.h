// Geometry of a density slice, shared by every part of the program.
#pragma once

namespace denwin {

constexpr int kSliceWidth = 256;       // samples per row
constexpr int kSliceHeight = 256;      // rows per slice
constexpr int kHeaderBlockBytes = 512; // size of one header block
constexpr int kSampleBytes = 2;        // one signed 16-bit little-endian sample
constexpr int kRowBytes = kSliceWidth * kSampleBytes;

}  // namespace denwin
