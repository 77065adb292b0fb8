// Density window mapping: one density sample to one grey level.
//
// Inside the window [lower, upper] densities spread linearly over 0..255,
// rounding down: floor(255 * (s - lower) / width).  Above the window they
// are white.  Below it they are black, except the no-data densities below
// -16000, which are white.
#pragma once

#include <algorithm>
#include <cstdint>

namespace denwin {

constexpr std::int16_t kNoDataBelow = -16000;

// A window narrower than this cannot reach every grey level.
constexpr int kFullContrastWidth = 255;

class DensityWindow;
// `no_data_below`: the samples below the window and below this bound are
// white; denwin's densities use -16000, a series may shift it with its
// samples' format and rescale (convert/sample_mapping.h).
DensityWindow make_density_window(std::int16_t lower, std::int16_t upper,
                                  std::int16_t no_data_below = kNoDataBelow);

// Made only by make_density_window, which derives the width, shift and
// step from the bounds, so that a window can never map with a step that
// does not fit its width.  Read-only once made.
class DensityWindow {
 public:
  // References, not copies: read through them, the window compiles into
  // the row kernels as public fields would (copies cost GCC 8 instructions
  // a row).
  const std::int16_t& lower() const { return lower_; }
  const std::int16_t& upper() const { return upper_; }
  const std::int32_t& width() const { return width_; }  // upper - lower, exact: -65535..65535
  // 255 / width in fixed point: width << shift lies in 32768..65535, and
  // step = ceil(255 * 2^39 / (width << shift)) is below 2^32.  See
  // make_density_window.  Both are 0 for a window of width 0 or less.
  const int& shift() const { return shift_; }
  const std::uint32_t& step() const { return step_; }
  // Below the window and below this: no data, white.
  const std::int16_t& no_data_below() const { return no_data_below_; }

 private:
  DensityWindow(std::int16_t lower, std::int16_t upper, std::int32_t width, int shift,
                std::uint32_t step, std::int16_t no_data_below)
      : lower_(lower),
        upper_(upper),
        width_(width),
        shift_(shift),
        step_(step),
        no_data_below_(std::min(lower, no_data_below)) {}
  friend DensityWindow make_density_window(std::int16_t lower, std::int16_t upper,
                                           std::int16_t no_data_below);

  std::int16_t lower_;
  std::int16_t upper_;
  std::int32_t width_;
  int shift_;
  std::uint32_t step_;
  std::int16_t no_data_below_;  // at most lower_
};

// Requires window.width() >= 1.  Branch-free; the row kernels compute the same
// product in 16-bit pieces (convert/row_kernels.cc).
inline std::uint8_t map_density(const DensityWindow& window,
                                std::int16_t sample) {
  // Outside the window the offset is 0 or width, giving 0 or 255.
  const std::int16_t inside =
      std::min(std::max(sample, window.lower()), window.upper());
  // 0..width, which fits 16 bits unsigned, and so does it shifted.
  const auto offset = static_cast<std::uint32_t>(static_cast<std::uint16_t>(inside - window.lower()));
  const auto level = static_cast<std::uint32_t>(
      (static_cast<std::uint64_t>(offset << window.shift()) * window.step()) >> 39);
  const bool no_data = sample < window.no_data_below();
  return static_cast<std::uint8_t>(no_data ? 255 : level);
}

}  // namespace denwin
