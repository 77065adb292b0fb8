#include "density/window.h"

#include <cmath>

namespace denwin {

// floor(255 * t / width) for 0 <= t <= width, without a division per sample.
//
// Let x = 255 * t / width and scale = the next double above the rounded
// quotient 255 / width, so that 255 / width < scale and the excess is below
// two units in the last place.  Then t * scale exceeds x by less than
// 255 * 2^-51, far below 1 / width, the least distance from a fraction
// x = k + j / width (j < width) to the integer k + 1.  So the product,
// rounded to nearest, lies in [k, k + 1) whenever x lies in [k, k + 1), and
// truncation gives k.  An exact quotient k stays k, since k is a double and
// the product is not below it.  The exhaustive test checks every pair.
DensityWindow make_density_window(std::int16_t lower, std::int16_t upper) {
  const std::int32_t width = static_cast<std::int32_t>(upper) - lower;
  const double scale = width > 0 ? std::nextafter(255.0 / width, 256.0) : 0.0;
  return DensityWindow(lower, upper, width, scale);
}

}  // namespace denwin
