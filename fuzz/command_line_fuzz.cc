// Fuzzes the command-line reader: the fuzz bytes, split at every zero byte,
// are the argument list.  The result is checked against a plain model of
// the command line written here, on whole strings, with the value's range
// judged on its digits rather than by arithmetic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "fuzz_arguments.h"

using fuzz::expect;

namespace {

struct Model {
  bool usable = true;
  std::string input, output;
  long lower = 0, upper = 255, header_blocks = 1;
  bool show_stats = false;
};

// The value after the option letter, or false when it is out of range.
bool model_value(const std::string& arg, long& value) {
  std::size_t i = 2;
  while (i < arg.size() && (arg[i] == ' ' || arg[i] == '\t')) ++i;
  bool negative = false;
  if (i < arg.size() && (arg[i] == '+' || arg[i] == '-')) negative = arg[i++] == '-';
  std::string digits;
  while (i < arg.size() && arg[i] >= '0' && arg[i] <= '9') digits += arg[i++];
  digits.erase(0, digits.find_first_not_of('0'));
  const std::string limit = negative ? "32768" : "32767";
  if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
    return false;
  value = digits.empty() ? 0 : std::stol(digits);
  if (negative) value = -value;
  return true;
}

Model unusable() {
  Model m;
  m.usable = false;
  return m;
}

Model model(const std::vector<std::string>& args) {
  Model m;
  for (const std::string& arg : args) {
    if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) {
      (m.input.empty() ? m.input : m.output) = arg;
      continue;
    }
    char letter = arg.size() > 1 ? arg[1] : '\0';
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter + 32);
    long* target = letter == 'h' ? &m.header_blocks
                   : letter == 'l' ? &m.lower
                   : letter == 'u' ? &m.upper
                                   : nullptr;
    if (letter == 's')
      m.show_stats = true;
    else if (target == nullptr || !model_value(arg, *target))
      return unusable();
  }
  if (m.input.empty() || m.output.empty()) return unusable();
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = fuzz::split_arguments(data, size);
  const std::vector<const char*> texts = fuzz::texts_of(args);

  const auto options = denwin::parse_command_line(static_cast<int>(texts.size()), texts.data());
  const Model expected = model(args);
  expect(options.has_value() == expected.usable);
  if (options) {
    expect(expected.input == options->input_name);
    expect(expected.output == options->output_name);
    expect(expected.lower == options->lower);
    expect(expected.upper == options->upper);
    expect(expected.header_blocks == options->header_blocks);
    expect(expected.show_stats == options->show_stats);
  }
  return 0;
}
