/*
 * Strict checks of option values, with no state between them: a wrong character fails the whole
 * text instead of ending the number early.
 */
#include "series/values.h"

namespace denwin::series {

bool read_number(const char* text, long long lowest, long long highest, long long& value) {
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (*text == '\0') return false;
  // Saturates past every range asked for, however many digits follow.
  constexpr long long kBeyond = 100000000000LL;
  long long magnitude = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    // magnitude is at most 100000000000 here, so ten times it plus 9 cannot overflow.
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > kBeyond) magnitude = kBeyond;
  }
  value = negative ? -magnitude : magnitude;
  return value >= lowest && value <= highest;
}

bool window_fits(long long centre, long long width) {
  // For a centre of 40 and a width of 401, 401 / 2 gives 200, so the window runs from -160 to 241.
  const long long lower = centre - width / 2;
  return lower >= kDensityMin && lower + width <= kDensityMax;
}

bool is_preset_name(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

int file_window_number(const std::string& value) {
  if (value == "file") return 1;
  // Five characters of prefix, then one to four digits: file:0 and file:012 fail on the leading
  // zero, file:10000 on its length.
  if (value.compare(0, 5, "file:") != 0 || value.size() < 6 || value.size() > 9 || value[5] == '0')
    return 0;
  int number = 0;
  for (std::size_t i = 5; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return 0;
    number = number * 10 + (value[i] - '0');
  }
  return number;
}

bool is_reserved_preset_name(const std::string& name) {
  if (name.compare(0, 4, "file") != 0) return false;
  for (std::size_t i = 4; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace denwin::series
