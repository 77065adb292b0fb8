/*
 * Turns text into shell words that hold no raw control byte. quoted() walks the bytes once and
 * switches between plain '...' and $'...' parts, the flag telling which one is open; shown_name()
 * calls it just for names with a control byte.
 */
#include "series/quoting.h"

#include <algorithm>

namespace denwin::series {

namespace {

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 0x01 && byte <= 0x1F) || byte == 0x7F;
}

// The escape of a control byte inside $'...'.
std::string escape(char c) {
  switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
  }
  const auto byte = static_cast<unsigned char>(c);
  // Three octal digits, high to low: 0x1B is 27, so 0, 3 and 3 give \033.
  return {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
          static_cast<char>('0' + (byte & 7))};
}

}  // namespace

std::string quoted(const std::string& text) {
  std::string result = "'";
  bool escaping = false;  // inside a $'...' part
  for (const char c : text) {
    if (is_control(c)) {
      if (!escaping) result += "'$'";
      escaping = true;
      result += escape(c);
      continue;
    }
    if (c == '\'') {
      result += "'\\''";  // ends either part, and opens a plain one
    } else {
      // Closes the $'...' part and opens a plain one for this byte.
      if (escaping) result += "''";
      result += c;
    }
    escaping = false;
  }
  return result + "'";
}

std::string shown_name(const std::string& name) {
  return std::any_of(name.begin(), name.end(), is_control) ? quoted(name) : name;
}

}  // namespace denwin::series
