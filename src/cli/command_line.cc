#include "cli/command_line.h"

#include "platform/platform.h"

namespace denwin {

namespace {

// Reads an option value: blanks and tabs, an optional sign, then decimal
// digits up to the first other character.  No digits read as 0.  Fails when
// the number lies outside the 16-bit range, however many digits it has.
bool read_value(const char* text, std::int16_t& value) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Saturates just past the largest magnitude a 16-bit value can take.
  constexpr long kBeyond = 32769;
  long magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > kBeyond) magnitude = kBeyond;
  }
  const long number = negative ? -magnitude : magnitude;
  if (number < INT16_MIN || number > INT16_MAX) return false;
  value = static_cast<std::int16_t>(number);
  return true;
}

}  // namespace

std::optional<ConversionOptions> parse_command_line(int count,
                                                    const char* const* args) {
  ConversionOptions options;
  for (int i = 0; i < count; ++i) {
    const char* arg = args[i];
    if (arg[0] != '-' && arg[0] != '/') {
      if (options.input_name[0] == '\0')
        options.input_name = arg;
      else
        options.output_name = arg;
      continue;
    }
    switch (platform::ascii_lower(arg[1])) {
      case 'h':
        if (!read_value(arg + 2, options.header_blocks)) return std::nullopt;
        break;
      case 'l':
        if (!read_value(arg + 2, options.lower)) return std::nullopt;
        break;
      case 'u':
        if (!read_value(arg + 2, options.upper)) return std::nullopt;
        break;
      case 's':
        options.show_stats = true;
        break;
      default:
        return std::nullopt;
    }
  }
  if (options.input_name[0] == '\0' || options.output_name[0] == '\0')
    return std::nullopt;
  return options;
}

}  // namespace denwin
