// Windows by value and by name: a window's centre and width as the command
// line and window files write them, the built-in presets, and the presets
// of a --window-file, one "name centre width" a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace denwin::series {

// The densities a window may span and the widest window, in whole units.
constexpr long long kDensityMin = -2147483648LL;
constexpr long long kDensityMax = 2147483647LL;
constexpr long long kWidestWindow = 4294967295LL;

// A window's centre and width, each in units of 10^-9 (density/rescale.h).
struct CentredWindow {
  std::int64_t centre = 0;
  std::int64_t width = 0;
};

enum class ValueReading { kRead, kNotANumber, kTooManyDecimals };

// A density or a width: an optional sign, one digit or more, then
// optionally a point and one to nine digits, within lowest..highest whole
// units; in units of 10^-9.  Digits after the point past the ninth are
// kTooManyDecimals, anything else not so written or beyond the range
// kNotANumber.
ValueReading read_window_value(const char* text, long long lowest, long long highest,
                               std::int64_t& nanos);

// A value that read_window_value refuses as kNotANumber: the message
// that says so, of the part ("centre" or "width"), its text and its range.
using NotANumber = std::function<std::string(const char* part, const std::string& text,
                                             long long lowest, long long highest)>;

// A window's centre and width from their texts, each as read_window_value
// reads it; the refusal, without the option's name, when a value is not
// read or when the window of centred_span (density/window_function.h)
// goes beyond the densities.
std::optional<std::string> read_centred_window(const std::string& centre,
                                               const std::string& width,
                                               const NotANumber& not_a_number,
                                               CentredWindow& window);

// Whether a preset may not be called `name`: "file" and "fileN", the
// names of the images of a data set's own windows.
bool is_reserved_preset_name(const std::string& name);

// Lower-case letters, digits and "-", at least one.
bool is_preset_name(const std::string& name);

// --window=file, the data set's first window (1), or file:N, its N-th
// (N from 1 to 9999); 0 for any other value.
int file_window_number(const std::string& value);

struct Preset {
  std::string name;
  CentredWindow window;
  std::string source;  // where the values come from
};

// The built-in table, in the order --list-windows prints it.
std::vector<Preset> built_in_presets();

// The preset of that name, or none.
const Preset* find_preset(const std::vector<Preset>& presets, const std::string& name);

// Adds the presets of a window file's text to `presets`: one "name centre
// width" a line, separated by blanks, the values as read_window_value
// reads them; blank lines and lines that begin with "#" skipped.  A
// built-in name is overridden, its source saying so;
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
