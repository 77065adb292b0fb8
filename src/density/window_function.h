// The ways a window turns a density into a grey level, each exact:
//
// - kBounds, the rule of window.h: floor(255 * (x - lower) / (upper - lower))
//   inside [lower, upper], the bounds exact to 10^-9;
// - kLinear, the DICOM standard's LINEAR VOI function (PS3.3 C.11.2.1.2):
//   0 for x <= c - 0.5 - (w - 1) / 2, 255 above c - 0.5 + (w - 1) / 2,
//   else ((x - (c - 0.5)) / (w - 1) + 0.5) * 255; width 1 a threshold;
// - kLinearExact, its LINEAR_EXACT (C.11.2.1.3.2): 0 for x <= c - w / 2,
//   255 above c + w / 2, else ((x - c) / w + 0.5) * 255;
// - kSigmoid, its SIGMOID (C.11.2.1.3.1): 255 / (1 + exp(-4 (x - c) / w)).
//
// Each level is rounded down from the real value, never from a floating
// approximation of it; SIGMOID therefore never reaches 255.  Then the
// no-data rule: a density below -16000 that is also below the window
// (where the function gives its minimum by its first case; for SIGMOID
// below c - w / 2) is white, black, or mapped as any other.  Last, an
// inverted window gives 255 - level.
//
// Every function is monotone, so a window is held as the first density of
// each level: built once per window, then each density's level is a count.
#pragma once

#include <cstdint>

#include "density/rescale.h"

namespace denwin {

enum class WindowFunction { kBounds, kLinear, kLinearExact, kSigmoid };

enum class NoData { kWhite, kBlack, kDensity };

struct WindowRule {
  WindowFunction function = WindowFunction::kBounds;
  // kBounds: lower + lower_part / 10^9 below upper + upper_part / 10^9,
  // each part 0..10^9 - 1.
  std::int64_t lower = 0, upper = 255;
  std::int64_t lower_part = 0, upper_part = 0;
  std::int64_t centre = 0, width = 1;   // the others: width 1..2^32 - 1
  // The others' centre and width to 10^-9 (a data set's decimals):
  // centre + centre_part / 10^9, each part 0..10^9 - 1; the width, with
  // its part, above 0, and at least 1 for kLinear.
  std::int64_t centre_part = 0, width_part = 0;
  NoData no_data = NoData::kWhite;
  bool invert = false;
};

// A window's bounds, each in units of 10^-9.
struct WindowSpan {
  std::int64_t lower, upper;
};

// The window of a centre and a width, each in units of 10^-9 (the width
// above 0): from c - floor(w / 2) to that + w, floor(w / 2) a whole
// number.  An odd whole width puts its extra unit above the centre, and so
// does a width's fraction.  Requires a span that fits 64 bits (for
// centres within 2^31 and widths below 2^32 units it does).
WindowSpan centred_span(std::int64_t centre, std::int64_t width);

// The rule of that centre and width under `function`, its bounds, for
// kBounds, those of centred_span.
WindowRule centred_rule(WindowFunction function, std::int64_t centre, std::int64_t width);

// The bounds rule from lower to upper, in units of 10^-9 (lower < upper).
WindowRule bounds_rule(std::int64_t lower, std::int64_t upper);

// Units of 10^-9 as a whole number, rounded down, and the part 0..10^9 - 1
// left over.
void split_units(std::int64_t nanos, std::int64_t& whole, std::int64_t& part);

class LevelSteps {
  __extension__ typedef unsigned __int128 Magnitude;

 public:
  explicit LevelSteps(const WindowRule& rule);

  // The grey level of a density in units of 10^-9 (rescale.h).
  std::uint8_t level(Nanos density) const;

  // The same, given how many of the levels 1 to 255 begin at or below the
  // density: for a walk through densities in ascending order.
  std::uint8_t level(Nanos density, int reached) const;

  // The first density (10^-9) whose function level is at least k, for k
  // from 1 to 255; a level never reached has kNever.
  Nanos first(int k) const { return first_[k]; }
  static constexpr Nanos kNever = static_cast<Nanos>(~Magnitude{0} >> 1);

 private:
  Nanos first_[256];
  Nanos no_data_below_;  // densities below it are no data, unless mapped
  std::uint8_t no_data_level_;
  bool mapped_no_data_;
  bool invert_;
};

}  // namespace denwin
