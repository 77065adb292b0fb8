/*
 * Turns decimal text into whole counts of 10^-9 and back, and maps a density in those units to a
 * grey level. Bounded reading is a thin layer over the general digit reader, which reports why a
 * text fails. No floating point enters, so nothing is rounded on the way in or out.
 */
#include "density/rescale.h"

#include <algorithm>
#include <cstddef>

#include "density/window.h"

namespace denwin {

namespace {
__extension__ typedef unsigned __int128 Magnitude;
}  // namespace

DecimalReading read_decimal_digits(const char* text, std::int64_t beyond, std::int64_t& nanos,
                                   int& whole_digits) {
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::int64_t whole = 0;
  const char* digits = text;
  // Capping at every digit keeps the product below in 64 bits: with `beyond` at most 9 * 10^9, the
  // value stays under 9.000000001 * 10^18.
  for (; *text >= '0' && *text <= '9'; ++text) whole = std::min(whole * 10 + (*text - '0'), beyond);
  if (text == digits) return DecimalReading::kNotADecimal;
  whole_digits = static_cast<int>(std::min<std::ptrdiff_t>(text - digits, 1000));
  std::int64_t fraction = 0;
  int places = 0;
  if (*text == '.') {
    // Places past the ninth are counted but not stored, so a stray character after them still
    // yields kNotADecimal.
    for (++text; *text >= '0' && *text <= '9'; ++text, ++places)
      if (places < 9) fraction = fraction * 10 + (*text - '0');
    if (places == 0) return DecimalReading::kNotADecimal;
  }
  if (*text != '\0') return DecimalReading::kNotADecimal;
  if (places > 9) return DecimalReading::kTooManyDecimals;
  for (int p = places; p < 9; ++p) fraction *= 10;
  const std::int64_t magnitude = whole * kNanosPerUnit + fraction;
  nanos = negative ? -magnitude : magnitude;
  return DecimalReading::kRead;
}

bool read_decimal(const char* text, std::int64_t& nanos) {
  // One to nine digits, leading zeros counted.
  int whole_digits = 0;
  std::int64_t value = 0;
  // Ten significant digits saturate at 10^9 and fail the range test; "0000000001" has a small
  // value and fails only by its digit count.
  if (read_decimal_digits(text, kNanosPerUnit, value, whole_digits) != DecimalReading::kRead ||
      whole_digits > 9 || value <= -kNanosPerUnit * kNanosPerUnit ||
      value >= kNanosPerUnit * kNanosPerUnit)
    return false;
  nanos = value;
  return true;
}

std::string decimal_text(Nanos nanos) {
  const bool negative = nanos < 0;
  // The magnitude, unsigned, so that the most negative value is no fault.
  auto magnitude = static_cast<Magnitude>(negative ? -(nanos + 1) : nanos);
  if (negative) magnitude += 1;
  std::string digits;
  // Running to place 9 gives a value below one its leading zero: 500000000 becomes "000000005.0",
  // trimmed to "5.0" and reversed to "0.5".
  for (int place = 0; magnitude > 0 || place <= 9; ++place) {
    if (place == 9) digits += '.';
    digits += static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  }
  // digits holds the value backwards, with the point after 9 digits.
  std::size_t start = digits.find_first_not_of('0');
  if (digits[start] == '.') ++start;
  digits.erase(0, start);
  if (negative) digits += '-';
  return std::string(digits.rbegin(), digits.rend());
}

std::uint8_t exact_level(Nanos density, std::int64_t lower, std::int64_t upper) {
  const Nanos low = static_cast<Nanos>(lower) * kNanosPerUnit;
  const Nanos high = static_cast<Nanos>(upper) * kNanosPerUnit;
  // The no-data bound is tested only below the window, so a window reaching under -16000 maps
  // those densities normally.
  if (density < low)
    return density < static_cast<Nanos>(kNoDataBelow) * kNanosPerUnit ? 255 : 0;
  if (density >= high) return 255;
  // The numerator is not negative here, so the division rounds down: density 1 in 0..2 gives 127.
  return static_cast<std::uint8_t>(255 * (density - low) / (high - low));
}

}  // namespace denwin
