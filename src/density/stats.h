// Running extremes of one conversion: the densities read and the grey
// levels written.
#pragma once

#include <algorithm>
#include <cstdint>

namespace denwin {

// The extremes start here and take part in every comparison, so the input
// minimum reported is never above 16000 nor the maximum below -16000.
constexpr std::int16_t kTrackerStart = 16000;

struct DensityStats {
  std::int16_t input_min = kTrackerStart;
  std::int16_t input_max = -kTrackerStart;
  std::int16_t output_min = kTrackerStart;
  std::int16_t output_max = -kTrackerStart;
};

// Stores unconditionally, so that a loop over a row vectorises.
inline void note_input(DensityStats& stats, std::int16_t sample) {
  stats.input_min = std::min(stats.input_min, sample);
  stats.input_max = std::max(stats.input_max, sample);
}

// A grey level counts with its unsigned value: 255 is never -1.
inline void note_output(DensityStats& stats, std::uint8_t level) {
  const std::int16_t value = level;
  stats.output_min = std::min(stats.output_min, value);
  stats.output_max = std::max(stats.output_max, value);
}

}  // namespace denwin
