// Named windows: the built-in table, and the presets of a --window-file,
// one "name centre width" a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "series/values.h"

namespace denwin::series {

struct Preset {
  std::string name;
  long long centre;
  long long width;
  std::string source;  // where the values come from
};

// The built-in table, in the order --list-windows prints it.
std::vector<Preset> built_in_presets();

// The preset of that name, or none.
const Preset* find_preset(const std::vector<Preset>& presets, const std::string& name);

// Adds the presets of a window file's text to `presets`: one "name centre
// width" a line, separated by blanks; blank lines and lines that begin
// with "#" skipped.  A built-in name is overridden, its source saying so;
// the file's source is `shown`.  The refusal, "FILE:LINE: why" (without
// the program's name), for anything else.
std::optional<std::string> add_window_lines(const std::string& text, const std::string& shown,
                                            std::vector<Preset>& presets);

// A window file's bounds: no line longer, no file longer.
constexpr std::size_t kLongestWindowLine = 4096;
constexpr std::size_t kLongestWindowFile = std::size_t{16} << 20;

// The same, for the file named `file`, read a piece at a time: a NUL byte,
// a line longer than kLongestWindowLine bytes or a file longer than
// kLongestWindowFile bytes is refused as soon as it is read.
std::optional<std::string> read_window_file(const char* file, std::vector<Preset>& presets);

// The lines of --list-windows: name, centre, width and source, tab-separated.
std::string preset_listing(const std::vector<Preset>& presets);

}  // namespace denwin::series
