#include "density/window.h"

namespace denwin {

// floor(255 * t / width) for 0 <= t <= width, without a division per sample.
//
// Scale offset and width alike by 2^shift, so that w = width << shift lies
// in 32768..65535 and u = t << shift in 0..w, and let
// step = ceil(255 * 2^39 / w), at most 255 * 2^24.  With x = 255 * t / width,
// u * step / 2^39 = x + u * e / 2^39 for some e in [0, 1): never below x and
// above it by less than 2^16 / 2^39 = 2^-23.  A fraction x = k + j / width
// (j < width) lies at least 1 / width >= 1 / 65535 below k + 1, so the
// product shifted right by 39 bits is exactly k.  The exhaustive test checks
// every pair.
DensityWindow make_density_window(std::int16_t lower, std::int16_t upper,
                                  std::int16_t no_data_below) {
  const std::int32_t width = static_cast<std::int32_t>(upper) - lower;
  if (width <= 0) return DensityWindow(lower, upper, width, 0, 0, no_data_below);
  int shift = 0;
  while ((width << shift) < 32768) ++shift;
  const std::uint64_t scaled = static_cast<std::uint64_t>(width) << shift;
  const std::uint64_t step = ((std::uint64_t{255} << 39) + scaled - 1) / scaled;
  return DensityWindow(lower, upper, width, shift, static_cast<std::uint32_t>(step),
                       no_data_below);
}

}  // namespace denwin
