// The rescale from a sample's stored value to its density, and the window
// rule on densities that are not whole numbers, both in exact integers.
//
// density = stored value * slope + intercept, each of slope and intercept a
// decimal with at most 9 digits after the point: held as a whole number of
// units of 10^-9, every density is one too, and so the window's
// floor(255 * (density - lower) / width) is a quotient of two integers.
#pragma once

#include <cstdint>
#include <string>

namespace denwin {

// Units of 10^-9, wide enough for a stored value times any slope.
__extension__ typedef __int128 Nanos;

constexpr std::int64_t kNanosPerUnit = 1000000000;

struct Rescale {
  std::int64_t slope = kNanosPerUnit;  // in units of 10^-9; never 0
  std::int64_t intercept = 0;          // in units of 10^-9

  // density = stored value + a whole number: no rescale to speak of.
  bool is_whole_shift() const {
    return slope == kNanosPerUnit && intercept % kNanosPerUnit == 0;
  }
};

// An optional sign, one digit or more, then optionally a point and one to
// nine digits; nothing else, and below 10^9 in magnitude: at most nine
// digits before the point once leading zeros are gone.
bool read_decimal(const char* text, std::int64_t& nanos);

enum class DecimalReading { kRead, kNotADecimal, kTooManyDecimals };

// The same form with any number of digits before the point (`whole_digits`
// of them, leading zeros counted), the whole part saturating at `beyond`
// (at most 9 * 10^9) however many follow: kTooManyDecimals for more than
// nine digits after the point, kNotADecimal for anything else not of the
// form.  The value in units of 10^-9.
DecimalReading read_decimal_digits(const char* text, std::int64_t beyond, std::int64_t& nanos,
                                   int& whole_digits);

// The density of a stored value, in units of 10^-9.
inline Nanos density_nanos(const Rescale& rescale, std::int32_t stored) {
  return static_cast<Nanos>(stored) * rescale.slope + rescale.intercept;
}

// The exact decimal form: as many digits after the point as the value
// needs, and no point for a whole number ("-1024", "0.5", "-0.000000001").
std::string decimal_text(Nanos nanos);

// The grey level of a density, in units of 10^-9, through the window
// [lower, upper] (lower < upper): the rule of window.h, exactly.
std::uint8_t exact_level(Nanos density, std::int64_t lower, std::int64_t upper);

}  // namespace denwin
