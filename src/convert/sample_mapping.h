// How each sample of a series becomes a grey level: its two bytes give a
// stored value by the sample format, the rescale makes that a density, and
// the window a level (density/window.h, density/rescale.h).
//
// Worked out once per run, in one of two forms, both exact:
// - a window on the lane values (geometry.h) when the density is the
//   stored value plus a whole number and the window, moved by that number,
//   lies within the lane values: the row kernels map it, as fast as the
//   default's;
// - otherwise a table of the level of each of the 65536 lane values,
//   every entry computed in exact integers.
#pragma once

#include <cstdint>
#include <vector>

#include "density/rescale.h"
#include "density/window.h"
#include "density/window_function.h"
#include "image/geometry.h"

namespace denwin {

// What a data set (DICOM) adds to a window's levels, in this order:
// levels reversed after the window (MONOCHROME1), then the stored values
// of its padding given their colour (kDensity: left as mapped), then
// every level inverted (--invert).
struct ImageTraits {
  bool reversed = false;
  bool padded = false;
  std::int32_t padding_low = 0, padding_high = 0;  // stored values, inclusive
  NoData padding = NoData::kBlack;
  bool invert = false;
};

class SampleMapping {
 public:
  // Requires lower < upper.
  SampleMapping(SampleFormat format, const Rescale& rescale, std::int64_t lower,
                std::int64_t upper);
  // A window of any rule (density/window_function.h): the bounds rule of whole bounds as
  // the constructor above maps it, any other rule in the table form.
  // Requires a window that is not empty.
  SampleMapping(SampleFormat format, const Rescale& rescale, const WindowRule& rule);
  // The table form always, the window's no-data rule and inversion left
  // out of `rule` and done by `traits`.
  SampleMapping(SampleFormat format, const Rescale& rescale, const WindowRule& rule,
                const ImageTraits& traits);
  // The table form, of these 65536 levels by lane value + 32768, then the
  // traits (their order as above).
  SampleMapping(SampleFormat format, std::vector<std::uint8_t> levels, const ImageTraits& traits);
  // The default's: signed little-endian densities through the window.
  explicit SampleMapping(const DensityWindow& window);

  SampleFormat format() const { return format_; }
  bool has_table() const { return !table_.empty(); }
  // For the window form.
  const DensityWindow& window() const { return window_; }
  // For the table form: the level of lane value v.
  std::uint8_t table_level(std::int16_t lane) const {
    return table_[static_cast<std::uint16_t>(lane) ^ 0x8000u];
  }
  // The 65536 levels, then kTableSlack bytes more, so that a 4-byte load
  // at any entry stays within the table.
  const std::uint8_t* table() const { return table_.data(); }
  static constexpr std::size_t kTableSlack = 3;

 private:
  void apply(const ImageTraits& traits);

  SampleFormat format_;
  DensityWindow window_;
  std::vector<std::uint8_t> table_;  // by lane value + 32768, or empty
};

}  // namespace denwin
