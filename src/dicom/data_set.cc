// What the data set reader shares with a build that reads none: the
// marker and the decimal strings.
#include <algorithm>
#include <cstring>

#include "dicom/dicom_reader.h"

namespace denwin::dicom {

namespace {

// Appends to `digits` rather than replacing it, so that the two sides of a point join into one
// run; the text's terminating null ends the loop.
bool read_digits(const char*& p, std::string& digits) {
  const char* start = p;
  while (*p >= '0' && *p <= '9') digits += *p++;
  return p != start;
}

}  // namespace

bool has_marker(const std::uint8_t* bytes, std::size_t size) {
  // The size is tested first, so memcmp never reads past a short buffer.
  return size >= kMarkerEnd && std::memcmp(bytes + 128, "DICM", 4) == 0;
}

// `nanos` is written only when the result is true.
bool read_decimal_string(const std::string& text, std::int64_t& nanos) {
  const char* p = text.c_str();
  while (*p == ' ') ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  std::string digits;  // every digit, the point dropped
  const bool before = read_digits(p, digits);
  int scale = 0;       // digits after the point
  if (*p == '.') {
    ++p;
    const std::size_t had = digits.size();
    const bool after = read_digits(p, digits);
    // "5." and ".5" pass, a lone "." does not.
    if (!before && !after) return false;
    scale = static_cast<int>(digits.size() - had);
  } else if (!before) {
    return false;
  }
  long exponent = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    const bool minus = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    std::string exponent_digits;
    if (!read_digits(p, exponent_digits)) return false;
    for (char c : exponent_digits) {
      exponent = exponent * 10 + (c - '0');
      // Checked at each digit, so a long exponent is refused before it can overflow.
      if (exponent > 1000) return false;
    }
    if (minus) exponent = -exponent;
  }
  while (*p == ' ') ++p;
  if (*p != '\0') return false;
  // value = digits * 10^(exponent - scale); in nanos, 10^(exponent - scale + 9).
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  // For "1.50e1" the digits are 150 and the power 1 - 2 + 9 = 8, giving 15000000000.
  long power = exponent - scale + 9;
  while (power < 0 && !digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++power;
  }
  // Zero at any exponent ends here, before the range checks.
  if (digits.empty()) {
    nanos = 0;
    return true;
  }
  if (power < 0) return false;  // finer than 10^-9
  // At most 18 digits in all, which the 64-bit loops below hold without overflow.
  if (static_cast<long>(digits.size()) + power > 18) return false;
  std::int64_t value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  for (long i = 0; i < power; ++i) value *= 10;
  if (value >= std::int64_t{1000000000} * kNanosPerUnit) return false;
  nanos = negative ? -value : value;
  return true;
}

// Samples are 16-bit words in the host's order, even from 8-bit pixels, so the host decides and
// not the file.
SampleFormat DataSet::format() const {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return is_signed ? SampleFormat::kS16be : SampleFormat::kU16be;
#else
  return is_signed ? SampleFormat::kS16le : SampleFormat::kU16le;
#endif
}

}  // namespace denwin::dicom
