#include "convert/sample_mapping.h"

#include <algorithm>

namespace denwin {

namespace {

constexpr std::int64_t kLaneMin = -32768;
constexpr std::int64_t kLaneMax = 32767;

std::int16_t clamp_to_lane(std::int64_t value) {
  return static_cast<std::int16_t>(std::clamp(value, kLaneMin, kLaneMax));
}

// The window form's window, when there is one: the density is the lane
// value plus `shift`, and the window moved by it lies within the lanes.
bool lane_window(SampleFormat format, const Rescale& rescale, std::int64_t lower,
                 std::int64_t upper, std::int16_t& low, std::int16_t& high,
                 std::int16_t& no_data_below) {
  if (!rescale.is_whole_shift()) return false;
  const std::int64_t shift =
      rescale.intercept / kNanosPerUnit + (is_unsigned(format) ? 32768 : 0);
  // The intercept is below 10^9 in magnitude: no step overflows.
  if (lower - shift < kLaneMin || upper - shift > kLaneMax) return false;
  low = static_cast<std::int16_t>(lower - shift);
  high = static_cast<std::int16_t>(upper - shift);
  // A density below -16000 is a lane value below -16000 - shift; beyond
  // the lanes the bound is never met, or met by every lane below the window.
  no_data_below = clamp_to_lane(kNoDataBelow - shift);
  return true;
}

}  // namespace

SampleMapping::SampleMapping(const DensityWindow& window)
    : format_(SampleFormat::kS16le), window_(window) {}

SampleMapping::SampleMapping(SampleFormat format, const Rescale& rescale, std::int64_t lower,
                             std::int64_t upper)
    : format_(format), window_(make_density_window(0, 1)) {
  std::int16_t low = 0, high = 0, no_data_below = 0;
  if (lane_window(format, rescale, lower, upper, low, high, no_data_below)) {
    window_ = make_density_window(low, high, no_data_below);
    return;
  }
  table_.resize(65536 + kTableSlack);
  for (std::int32_t lane = kLaneMin; lane <= kLaneMax; ++lane)
    table_[static_cast<std::size_t>(lane - kLaneMin)] = exact_level(
        density_nanos(rescale, stored_value(static_cast<std::int16_t>(lane), format)), lower,
        upper);
}

SampleMapping::SampleMapping(SampleFormat format, const Rescale& rescale, const WindowRule& rule)
    : format_(format), window_(make_density_window(0, 1)) {
  if (rule.function == WindowFunction::kBounds && rule.lower_part == 0 && rule.upper_part == 0 &&
      rule.no_data == NoData::kWhite && !rule.invert) {
    *this = SampleMapping(format, rescale, rule.lower, rule.upper);
    return;
  }
  const LevelSteps steps(rule);
  table_.resize(65536 + kTableSlack);
  // The lanes in the order of their densities, which the rescale's slope
  // may reverse, each level found where the one before left off.
  int reached = 0;
  for (std::int32_t i = 0; i <= kLaneMax - kLaneMin; ++i) {
    const std::int32_t lane = rescale.slope > 0 ? kLaneMin + i : kLaneMax - i;
    const Nanos density =
        density_nanos(rescale, stored_value(static_cast<std::int16_t>(lane), format));
    while (reached < 255 && steps.first(reached + 1) <= density) ++reached;
    table_[static_cast<std::size_t>(lane - kLaneMin)] = steps.level(density, reached);
  }
}

SampleMapping::SampleMapping(SampleFormat format, const Rescale& rescale, const WindowRule& rule,
                             const ImageTraits& traits)
    : format_(format), window_(make_density_window(0, 1)) {
  WindowRule plain = rule;
  plain.no_data = NoData::kDensity;
  plain.invert = false;
  *this = SampleMapping(format, rescale, plain);
  apply(traits);
}

SampleMapping::SampleMapping(SampleFormat format, std::vector<std::uint8_t> levels,
                             const ImageTraits& traits)
    : format_(format), window_(make_density_window(0, 1)), table_(std::move(levels)) {
  table_.resize(65536 + kTableSlack);
  apply(traits);
}

void SampleMapping::apply(const ImageTraits& traits) {
  const SampleFormat format = format_;
  for (std::int32_t lane = kLaneMin; lane <= kLaneMax; ++lane) {
    std::uint8_t& level = table_[static_cast<std::size_t>(lane - kLaneMin)];
    if (traits.reversed) level = static_cast<std::uint8_t>(255 - level);
    const std::int32_t stored = stored_value(static_cast<std::int16_t>(lane), format);
    if (traits.padded && stored >= traits.padding_low && stored <= traits.padding_high &&
        traits.padding != NoData::kDensity)
      level = traits.padding == NoData::kWhite ? 255 : 0;
    if (traits.invert) level = static_cast<std::uint8_t>(255 - level);
  }
}

}  // namespace denwin
