// Fuzzes the command-line reader of denwin-series: the fuzz bytes, split at
// every zero byte, are the argument list.  The result, its message
// included, is checked against a plain model of the command line written
// here: options looked up by name in a table of strings, values judged on
// their digits rather than by arithmetic.  Names and values in messages are
// quoted by the program's own function, whose table is in quoting_test.cc,
// and a --name template is judged by the program's own reader, whose table
// is in name_template_test.cc.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dicom/dicom_reader.h"
#include "image/png_encoder.h"
#include "platform/platform.h"
#include "series/command_line.h"
#include "series/name_template.h"
#include "series/quoting.h"
#include "fuzz_arguments.h"

using fuzz::expect;

namespace {

using denwin::series::Request;

// A window file that is standard input: by a name that stands for it, or
// (the one question for the file system) as the same file.
bool reads_standard_input(const std::string& name) {
  if (name == "/dev/stdin" || name == "/dev/fd/0" || name == "/proc/self/fd/0") return true;
  // A name that `identity_of` cannot identify counts as not being standard input; `file` is read
  // only after the call has reported success.
  denwin::platform::FileIdentity file;
  return denwin::platform::identity_of(name.c_str(), file) &&
         denwin::platform::same_file(
             file, denwin::platform::open_file_identity(denwin::platform::standard_input()));
}

// The defaults are what the parser must report when an option is absent. Choices are kept as the
// words written on the command line, so the entry point can compare them with its own tables of
// names. An `optional` tells an option that was not given from one that was, matching a null
// pointer in the parser's options.
struct Model {
  Request request = Request::kConvert;
  std::string error;
  // 255 is held as 255 * 10^9. The widest value read, 4294967295, becomes about 4.3 * 10^18 in
  // these units, and the bounds computed from an accepted centre and width stay below that in
  // magnitude too, so a 64-bit `long long` holds them all.
  long long lower = 0, upper = 255000000000;  // in units of 10^-9
  long header_blocks = 1, jobs = 0;
  bool show_stats = false, durable = true, nul_separated = false;
  std::optional<std::string> output, files_from, window_file, rgb, function, no_data;
  int width = 256, height = 256;
  std::string sample_format = "s16le", format = "tga";
  long long slope = 1000000000, intercept = 0;
  bool top_origin = false;
  // `windows` and `window_values` grow together, one entry per accepted --window, so index i means
  // the same window in both. The value entry is empty when the window was given by name.
  std::vector<std::string> names, windows;
  // Of each --window: its centre and width in units of 10^-9, for C,W.
  std::vector<std::optional<std::pair<long long, long long>>> window_values;
  bool invert = false, list_windows = false;
  bool first_row_top = false, quiet = false, strict = false, update = false, merge_stats = false;
  int png_level = denwin::kPngDefaultLevel;
  long long shard = 1, shards = 1;
  std::string input = "auto";
  // `presets` and `preset_values` are parallel in the same way: `preset` appends to both or to
  // neither.
  std::vector<std::string> presets;  // NAME=CENTRE,WIDTH as given
  std::vector<std::pair<long long, long long>> preset_values;  // their centres and widths, 10^-9
  std::optional<std::string> name_template;
};

// What an option is: its letter for short use ('\0' for none) and the
// range of its value, when it takes one.
struct Kind {
  char letter;
  bool takes_value;
  // Left empty for an option whose value is a word, a name or a compound; `use` judges those
  // itself and does not look at the range.
  std::string lowest, highest;  // as written in messages
};

// The table decides whether a name exists and how its value is read, while `long_names_in_order`
// serves abbreviations. A new option belongs in both: a name in the table alone could not be
// shortened, and one in the list alone would end as an unknown option.
const std::map<std::string, Kind>& long_options() {
  static const std::map<std::string, Kind> table = {
      {"lower", {'l', true, "-2147483648", "2147483647"}},
      {"upper", {'u', true, "-2147483648", "2147483647"}},
      {"header-blocks", {'h', true, "-32768", "32767"}},
      {"stats", {'s', false, "", ""}},
      {"output", {'o', true, "", ""}},
      {"jobs", {'j', true, "1", "256"}},
      {"centre", {'\0', true, "-2147483648", "2147483647"}},
      {"center", {'\0', true, "-2147483648", "2147483647"}},
      {"width", {'\0', true, "1", "4294967295"}},
      {"size", {'\0', true, "", ""}},
      {"sample-format", {'\0', true, "", ""}},
      {"rescale", {'\0', true, "", ""}},
      {"format", {'\0', true, "", ""}},
      {"png-level", {'\0', true, "0", "12"}},
      {"origin", {'\0', true, "", ""}},
      {"first-row", {'\0', true, "", ""}},
      {"preset", {'\0', true, "", ""}},
      {"quiet", {'q', false, "", ""}},
      {"strict", {'\0', false, "", ""}},
      {"update", {'\0', false, "", ""}},
      {"name", {'\0', true, "", ""}},
      {"files-from", {'\0', true, "", ""}},
      {"null", {'0', false, "", ""}},
      {"no-sync", {'\0', false, "", ""}},
      {"window", {'\0', true, "", ""}},
      {"window-file", {'\0', true, "", ""}},
      {"list-windows", {'\0', false, "", ""}},
      {"rgb", {'\0', true, "", ""}},
      {"function", {'\0', true, "", ""}},
      {"invert", {'\0', false, "", ""}},
      {"no-data", {'\0', true, "", ""}},
      {"shard", {'\0', true, "", ""}},
      {"merge-stats", {'\0', false, "", ""}},
      {"input", {'\0', true, "", ""}},
      {"help", {'\0', false, "", ""}},
      {"version", {'\0', false, "", ""}},
  };
  return table;
}

// The long names in the order the help lists them, each with the option's
// first name: --center is --centre.
const std::vector<std::pair<std::string, std::string>>& long_names_in_order() {
  // The order matters, since it fixes the order of the candidates in an ambiguity message and
  // which spelling an abbreviation resolves to. The map above cannot serve here because it sorts
  // its keys.
  static const std::vector<std::pair<std::string, std::string>> names = {
      {"lower", "lower"},   {"upper", "upper"},   {"header-blocks", "header-blocks"},
      {"stats", "stats"},   {"output", "output"}, {"jobs", "jobs"},
      {"centre", "centre"}, {"center", "centre"}, {"width", "width"},
      {"size", "size"}, {"sample-format", "sample-format"}, {"rescale", "rescale"},
      {"format", "format"}, {"png-level", "png-level"}, {"origin", "origin"},
      {"first-row", "first-row"}, {"preset", "preset"}, {"quiet", "quiet"},
      {"strict", "strict"}, {"update", "update"}, {"name", "name"},
      {"files-from", "files-from"}, {"null", "null"}, {"no-sync", "no-sync"},
      {"window", "window"}, {"window-file", "window-file"}, {"list-windows", "list-windows"},
      {"rgb", "rgb"},       {"function", "function"}, {"invert", "invert"},
      {"no-data", "no-data"}, {"shard", "shard"}, {"merge-stats", "merge-stats"},
      {"input", "input"},
      {"help", "help"},     {"version", "version"},
  };
  return names;
}

// The long name written in full, or the first name in the list that a
// beginning written begins, if every name it begins is one option's
// (--cent: --centre); otherwise "", and `candidates` lists each option it
// begins, by the first name it begins, as "--a, --b or --c".
std::string long_option_named(const std::string& written, std::string& candidates) {
  // A full name wins before beginnings are tried, so --window is accepted although it also begins
  // --window-file.
  if (long_options().count(written)) return written;
  std::vector<std::pair<std::string, std::string>> options;  // first name, name met first
  for (const auto& [name, first] : long_names_in_order()) {
    // An empty name, as in "--=x", begins every name; skipping it leaves `candidates` empty, so
    // the caller reports an unknown option rather than an ambiguous one.
    if (written.empty() || name.compare(0, written.size(), written) != 0) continue;
    // Two spellings of one option count once. "cent" begins both centre and center, which share a
    // first name, so one entry is left and "centre" is returned; "cente" meets only "center" and
    // returns that spelling.
    bool seen = false;
    for (const auto& o : options) seen = seen || o.first == first;
    if (!seen) options.emplace_back(first, name);
  }
  if (options.size() == 1) return options[0].second;
  // For "w" this gives "--width, --window or --window-file". With two or more options the text
  // contains " or ", which `model` looks for to tell an ambiguous name from an unknown one; with
  // none it stays empty.
  for (std::size_t i = 0; i < options.size(); ++i)
    candidates += (i == 0 ? "" : i + 1 == options.size() ? " or " : ", ") +
                  ("--" + options[i].second);
  return "";
}

// The long name of a letter, or "".
std::string name_of_letter(char letter) {
  // '\0' marks an option without a letter, so without this test a zero letter would match the
  // first such entry of the table.
  if (letter == '\0') return "";
  for (const auto& [name, kind] : long_options())
    if (kind.letter == letter) return name;
  return "";
}

// a <= b for decimal texts of any length, each an optional "-" and digits
// without leading zeros.
bool not_above(const std::string& a, const std::string& b) {
  // Both texts must be non-empty and canonical, with no "-0", because the sign is taken from the
  // first character and lengths are compared as magnitudes.
  const bool a_negative = a[0] == '-', b_negative = b[0] == '-';
  if (a_negative != b_negative) return a_negative;
  const std::string da = a_negative ? a.substr(1) : a, db = b_negative ? b.substr(1) : b;
  // Without leading zeros the longer text is the larger number, and texts of equal length compare
  // as numbers do: "9" is below "10" by its length, "32767" below "32768" by its characters.
  const bool magnitude_not_above =
      da.size() != db.size() ? da.size() < db.size() : da <= db;
  const bool magnitude_not_below =
      da.size() != db.size() ? da.size() > db.size() : da >= db;
  // Between two negative numbers the order of magnitudes turns round: -32769 is below -32768
  // because 32769 is the larger magnitude.
  return a_negative ? magnitude_not_below : magnitude_not_above;
}

// The value as a canonical decimal text, when it is a number in range.
std::optional<long> number(const std::string& text, const Kind& kind) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits = text.substr(i);
  // A lone sign, a second sign, blanks and trailing characters are all refused here, so "+", "+-5"
  // and "5x" are not numbers.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // For a text of zeros `find_first_not_of` returns npos and the whole text is erased, which is
  // why the next step puts one "0" back.
  digits.erase(0, digits.find_first_not_of('0'));
  if (digits.empty()) digits = "0";
  // "-0" becomes "0", so a negative zero compares like zero: it is allowed for --header-blocks and
  // --png-level and refused for --jobs, whose range starts at 1.
  const std::string canonical = (negative && digits != "0" ? "-" : "") + digits;
  // The range is judged on the text before `std::stol` runs, so a value of any length is refused
  // here instead of overflowing the conversion.
  if (!not_above(kind.lowest, canonical) || !not_above(canonical, kind.highest))
    return std::nullopt;
  return std::stol(canonical);
}

// A side of --size: digits only, 1 to 16384 once leading zeros are gone.
std::optional<int> side(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // `std::min` turns npos into the text's size, so "000" yields an empty text, refused below as a
  // side of 0, where `substr` would otherwise throw.
  const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
  // The length test comes first and keeps `std::stol` to five digits. "00016384" passes as 16384,
  // while "16385" fails on its value and "100000" on its length.
  if (digits.empty() || digits.size() > 5 || std::stol(digits) > 16384) return std::nullopt;
  return static_cast<int>(std::stol(digits));
}

// A decimal of --rescale, in units of 10^-9: a sign, one to nine digits,
// leading zeros counted, and a point with one to nine digits.
std::optional<long long> decimal(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t point = text.find('.', i);
  std::string whole = text.substr(i, point == std::string::npos ? std::string::npos : point - i);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  // Digits are required before the point, so ".5" is refused, and the next test refuses "1." for
  // having none after it.
  if (whole.empty() || whole.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  if (point != std::string::npos &&
      (fraction.empty() || fraction.size() > 9 ||
       fraction.find_first_not_of("0123456789") != std::string::npos))
    return std::nullopt;
  // The length is taken with leading zeros still in place: "0000000001" has ten digits and is
  // refused although its value is 1. `window_value` differs here, as it drops leading zeros first.
  if (whole.size() > 9) return std::nullopt;
  // Padding on the right turns the fraction into billionths: "1.5" gives "500000000" and so
  // 1500000000. The sign is applied to the sum at the end, which makes "-0.5" come out as
  // -500000000.
  fraction.resize(9, '0');
  const long long nanos = std::stoll("0" + whole) * 1000000000LL + std::stoll(fraction);
  return negative ? -nanos : nanos;
}

// A density or a width: an optional sign, digits, and optionally a point
// and digits, judged on its digits: more than nine after the point are too
// many, and the value is compared with the range's ends digit by digit.
enum class Value { kRead, kNotANumber, kTooManyDecimals };

// Zero has an empty `whole` and nine zeros as `fraction`, whatever its sign. Since both parts are
// normalised, two values can be compared as text without any conversion.
struct Digits {
  bool negative = false;
  std::string whole, fraction;  // without leading zeros; nine digits
};

// a <= b.
bool not_above(const Digits& a, const Digits& b) {
  // The sign of a zero is ignored, so "-0" and "0" are equal and neither counts as negative.
  const bool a_zero = a.whole.empty() && a.fraction == "000000000";
  const bool b_zero = b.whole.empty() && b.fraction == "000000000";
  const bool a_negative = a.negative && !a_zero, b_negative = b.negative && !b_zero;
  if (a_negative != b_negative) return a_negative;
  const auto magnitude_below = [](const Digits& x, const Digits& y) {
    // The whole parts are compared by length and then by characters; the fractions need characters
    // only, because they all have nine digits.
    if (x.whole.size() != y.whole.size()) return x.whole.size() < y.whole.size();
    if (x.whole != y.whole) return x.whole < y.whole;
    return x.fraction < y.fraction;
  };
  // "Not above" is the opposite of "b below a" for positive values. For negative ones the roles
  // swap, so -2147483648.5 is found to be below -2147483648.
  return a_negative ? !magnitude_below(a, b) : !magnitude_below(b, a);
}

// Turns an end of a range, as written in the option table, into `Digits`. The text must be
// non-empty, without leading zeros, and not "0", whose digit would stay in `whole` where
// `window_value` leaves it empty.
Digits whole_digits(const std::string& text) {
  Digits d;
  d.negative = text[0] == '-';
  d.whole = d.negative ? text.substr(1) : text;
  d.fraction = "000000000";
  return d;
}

// `nanos` is written only when the result is `kRead`. The checks run from form to decimals to
// range, and the order shows in the messages: 99999999999.1234567890 is refused for its ten
// decimals, not for its size.
Value window_value(const std::string& text, const std::string& lowest, const std::string& highest,
                   long long& nanos) {
  Digits d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
  const std::size_t point = text.find('.', i);
  const std::string whole = text.substr(i, point == std::string::npos ? std::string::npos : point - i);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  if (whole.empty() || whole.find_first_not_of("0123456789") != std::string::npos)
    return Value::kNotANumber;
  if (point != std::string::npos &&
      (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string::npos))
    return Value::kNotANumber;
  if (fraction.size() > 9) return Value::kTooManyDecimals;
  // Leading zeros go before the comparison, so any number of them is accepted. A whole part of
  // zeros becomes empty, as `not_above` expects, with `std::min` keeping `substr` within the text.
  d.whole = whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
  d.fraction = fraction + std::string(9 - fraction.size(), '0');
  // The fraction takes part in the comparison: 2147483647 is accepted as an upper bound, but
  // 2147483647.5 is above the end and refused. Passing this test also bounds the number of digits
  // given to `std::stoll` below.
  if (!not_above(whole_digits(lowest), d) || !not_above(d, whole_digits(highest)))
    return Value::kNotANumber;
  // The added "0" gives `std::stoll` a digit to read when `whole` is empty, as it is for "0.5",
  // which yields 500000000.
  const long long magnitude = std::stoll("0" + d.whole) * 1000000000LL + std::stoll(d.fraction);
  nanos = d.negative ? -magnitude : magnitude;
  return Value::kRead;
}

// The shortest decimal of a value in units of 10^-9.
std::string decimal_of(long long nanos) {
  // The magnitude is formed in unsigned arithmetic, so even the smallest `long long` could be
  // negated without overflow.
  const unsigned long long magnitude =
      nanos < 0 ? 0ULL - static_cast<unsigned long long>(nanos) : static_cast<unsigned long long>(nanos);
  std::string fraction = std::to_string(magnitude % 1000000000ULL);
  // The remainder loses its leading zeros when printed, and they have to come back before the
  // trailing ones are cut: 500000 billionths become "000500000" and then "0005". With nothing but
  // zeros the erase starts at 0 and empties the text, so no point is written.
  fraction = std::string(9 - fraction.size(), '0') + fraction;
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return (nanos < 0 ? "-" : "") + std::to_string(magnitude / 1000000000ULL) +
         (fraction.empty() ? "" : "." + fraction);
}

// What is known while the arguments are read. The flags record that an option was given, which its
// value cannot show: "-u 255" equals the default and still conflicts with --window. `model` uses
// them for the checks between options once all arguments are read.
struct State {
  Model m;
  bool done = false;
  bool bounds = false, has_centre = false, has_width = false, has_origin = false;
  bool has_png_level = false;
  long long centre = 0, width = 0;  // in units of 10^-9
  std::string other;  // the first option but --merge-stats, as shown
};

// Setting `done` ends the loops in `model`, so the first refusal in the order of the arguments is
// the one reported.
void error(State& s, const std::string& message) {
  s.m.request = Request::kUsageError;
  s.m.error = message;
  s.done = true;
}

// Used for the checks after the last argument, where `model` returns at once with the refusal.
Model refused(State& s, const std::string& message) {
  error(s, message);
  return s.m;
}

bool is_name(const std::string& text) {
  // A text of digits alone is a name too, so --window=40 is taken as the preset "40" and not as a
  // centre with its width missing.
  return !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") ==
                              std::string::npos;
}

// A data set's own window: "file", or "file:N" with N from 1 to 9999
// written without a leading zero.
bool is_file_window(const std::string& text) {
  if (text == "file") return true;
  const std::string n = text.compare(0, 5, "file:") == 0 ? text.substr(5) : "";
  // "file:12" passes; "file:", "file:0", "file:012" and "file:10000" do not.
  return !n.empty() && n.size() <= 4 && n[0] != '0' &&
         n.find_first_not_of("0123456789") == std::string::npos;
}

// The bounds of a window of centre c and width w, in units of 10^-9: from
// c less the whole units of half the width, to that and the width.
std::pair<long long, long long> bounds_of(long long c, long long w) {
  // The integer division drops any part of half the width below one whole unit. For centre 40 and
  // width 400 the bounds are -160 and 240; for width 3.5 half is 1.75, one unit is taken off, and
  // the bounds are 39 and 42.5.
  const long long lower = c - w / 2000000000LL * 1000000000LL;
  return {lower, lower + w};
}

bool within_densities(long long lower, long long upper) {
  return lower >= -2147483648000000000LL && upper <= 2147483647000000000LL;
}

// Whether a window of centre c and width w lies within the densities, and
// the message that says it does not.
std::optional<std::string> beyond(long long c, long long w) {
  // A centre and a width may each be in range and still not fit together: centre 2147483647 with
  // width 2 runs from 2147483646 to 2147483648, one above the highest density.
  const auto [lower, upper] = bounds_of(c, w);
  if (within_densities(lower, upper)) return std::nullopt;
  return "the window " + decimal_of(c) + "," + decimal_of(w) + ", from " + decimal_of(lower) +
         " to " + decimal_of(upper) + ", goes beyond -2147483648 to 2147483647";
}

// The centre and width of a --window or --preset: the refusal, after
// "OPTION: ", when they are no window.
std::optional<std::string> centre_and_width(const std::string& centre, const std::string& width,
                                            const std::string& not_a_window, long long& c,
                                            long long& w) {
  // Each row ties a part to its range and, by reference, to the caller's variable. The centre
  // comes first, so its fault is the one reported when both parts are bad.
  const struct {
    const char* part;
    const std::string& text;
    const char *lowest, *highest;
    long long& value;
  } parts[] = {{"centre", centre, "-2147483648", "2147483647", c},
               {"width", width, "1", "4294967295", w}};
  for (const auto& part : parts) {
    const Value read = window_value(part.text, part.lowest, part.highest, part.value);
    if (read == Value::kNotANumber) return not_a_window;
    if (read == Value::kTooManyDecimals)
      return std::string("the ") + part.part + " " + denwin::series::quoted(part.text) +
             " has more than 9 digits after the point";
  }
  // Reached when both values have been read, since the bounds depend on the two together.
  return beyond(c, w);
}

// --preset=NAME=CENTRE,WIDTH.
void preset(State& s, const std::string& value) {
  const std::size_t equals = value.find('=');
  const std::string name = value.substr(0, equals);
  // The comma is looked for after the equals sign. Without an equals sign this stays npos, and the
  // test below refuses the value.
  const std::size_t comma = equals == std::string::npos ? equals : value.find(',', equals);
  const std::string not_a_preset =
      denwin::series::quoted(value) +
      " is not NAME=CENTRE,WIDTH with NAME of lower-case letters, digits and -, CENTRE from "
      "-2147483648 to 2147483647 and WIDTH from 1 to 4294967295";
  if (!is_name(name) || comma == std::string::npos) return error(s, "--preset: " + not_a_preset);
  long long c = 0, w = 0;
  if (const auto why = centre_and_width(value.substr(equals + 1, comma - equals - 1),
                                        value.substr(comma + 1), not_a_preset, c, w))
    return error(s, "--preset: " + *why);
  // Reserves "file" and "file" followed by digits, such as "file2"; "files" and "file-2" remain
  // free. The test follows the reading of the window, so a bad centre or width is reported before
  // a reserved name.
  if (name.compare(0, 4, "file") == 0 && name.find_first_not_of("0123456789", 4) == std::string::npos)
    return error(s, "--preset: " + denwin::series::quoted(name) +
                        " is the name of a DICOM data set's own window (--window=file)");
  // Only the part before the equals sign is compared, so a repeated name is refused even when its
  // window is the same.
  for (const std::string& earlier : s.m.presets)
    if (earlier.substr(0, earlier.find('=')) == name)
      return error(s, "--preset: " + name + " is defined twice");
  s.m.presets.push_back(value);
  s.m.preset_values.emplace_back(c, w);
}

// --shard=K/N: N from 1 to 10^9, K from 1 to N.
void shard(State& s, const std::string& value) {
  const std::size_t slash = value.find('/');
  const Kind shards{'\0', true, "1", "1000000000"};
  // N is read first because it is the top of K's range: in "3/2" the 2 is valid, K must then lie
  // within 1 to 2, and the value is refused.
  const auto n = slash == std::string::npos ? std::nullopt : number(value.substr(slash + 1), shards);
  const Kind one_to_n{'\0', true, "1", n ? std::to_string(*n) : "1"};
  const auto k = n ? number(value.substr(0, slash), one_to_n) : std::nullopt;
  if (!n || !k)
    return error(s, "--shard: " + denwin::series::quoted(value) +
                        " is not K/N with N from 1 to 1000000000 and K from 1 to N");
  s.m.shard = *k, s.m.shards = *n;
}

// --window=NAME or CENTRE,WIDTH.
void window(State& s, const std::string& value) {
  std::optional<std::pair<long long, long long>> values;
  // A value that has the form of a name is kept without asking whether such a preset exists.
  // Anything else has to be CENTRE,WIDTH.
  if (!is_name(value) && !is_file_window(value)) {
    const std::size_t comma = value.find(',');
    const std::string not_a_window =
        denwin::series::quoted(value) +
        " is neither a preset's name (lower-case letters, digits and -) nor CENTRE,WIDTH with "
        "CENTRE from -2147483648 to 2147483647 and WIDTH from 1 to 4294967295";
    if (comma == std::string::npos) return error(s, "--window: " + not_a_window);
    long long c = 0, w = 0;
    if (const auto why =
            centre_and_width(value.substr(0, comma), value.substr(comma + 1), not_a_window, c, w))
      return error(s, "--window: " + *why);
    values = std::make_pair(c, w);
  }
  // Repeats are found by their text, not their window, so "40,400" and "40,400.0" may both be
  // given.
  for (const std::string& earlier : s.m.windows)
    if (earlier == value)
      return error(s, "--window: " + denwin::series::quoted(value) + " is given twice");
  s.m.windows.push_back(value);
  s.m.window_values.push_back(values);
}

// -l, -u, --centre and --width: a density or a width.
void window_option(State& s, const std::string& name, const std::string& shown, const Kind& kind,
                   const std::string& value) {
  long long nanos = 0;
  switch (window_value(value, kind.lowest, kind.highest, nanos)) {
    case Value::kNotANumber:
      return error(s, shown + ": " + denwin::series::quoted(value) + " is not a number from " +
                          kind.lowest + " to " + kind.highest);
    case Value::kTooManyDecimals:
      return error(s, shown + ": " + denwin::series::quoted(value) +
                          " has more than 9 digits after the point");
    case Value::kRead:
      break;
  }
  // Giving the same option again replaces the earlier value. The order of the bounds is not
  // checked here, because the other one may still follow.
  if (name == "lower") s.m.lower = nanos, s.bounds = true;
  if (name == "upper") s.m.upper = nanos, s.bounds = true;
  if (name == "centre" || name == "center") s.centre = nanos, s.has_centre = true;
  if (name == "width") s.width = nanos, s.has_width = true;
}

// Applies one option to the state. `value` is null for an option that takes none and must point to
// a text for the others, which `model` ensures from the table. `shown` is the option's spelling in
// messages, such as "-o" or "--output".
void use(State& s, const std::string& name, const std::string& shown, const Kind& kind,
         const std::string* value) {
  // Help and version end the reading at once: faults in later arguments are not seen, while an
  // earlier fault has already stopped the loop.
  if (name == "help" || name == "version") {
    s.m.request = name == "help" ? Request::kHelp : Request::kVersion;
    s.done = true;
    return;
  }
  // Only the first such option is kept, in the spelling to be shown, for the refusal of
  // combinations with --merge-stats.
  if (name != "merge-stats" && s.other.empty()) s.other = shown;
  if (name == "stats") {
    s.m.show_stats = true;
    return;
  }
  if (name == "output") {
    // An empty value can arrive through "--output=" or as an empty argument after -o, so it has to
    // be refused explicitly.
    if (value->empty())
      error(s, shown + ": the output folder's name is empty");
    else
      s.m.output = *value;
    return;
  }
  if (name == "files-from") {
    if (value->empty())
      error(s, shown + ": the list's name is empty");
    else
      s.m.files_from = *value;
    return;
  }
  if (name == "null") {
    s.m.nul_separated = true;
    return;
  }
  if (name == "no-sync") {
    s.m.durable = false;
    return;
  }
  if (name == "window") {
    window(s, *value);
    return;
  }
  if (name == "window-file") {
    if (value->empty())
      error(s, shown + ": the window file's name is empty");
    else
      s.m.window_file = *value;
    return;
  }
  if (name == "list-windows") {
    s.m.list_windows = true;
    return;
  }
  if (name == "rgb") {
    const auto channel = [](const std::string& n) { return is_name(n) || is_file_window(n); };
    // Without a comma `first` is npos, `first + 1` wraps to 0, and the second search finds nothing
    // either. The value must hold exactly two commas, with a preset name or a data set's own
    // window in each place, as in "lung,bone,file:2".
    const std::size_t first = value->find(','), second = value->find(',', first + 1);
    const bool three = first != std::string::npos && second != std::string::npos &&
                       value->find(',', second + 1) == std::string::npos &&
                       channel(value->substr(0, first)) &&
                       channel(value->substr(first + 1, second - first - 1)) &&
                       channel(value->substr(second + 1));
    if (!three)
      error(s, "--rgb: " + denwin::series::quoted(*value) +
                   " is not three preset names, NAME,NAME,NAME");
    else
      s.m.rgb = *value;
    return;
  }
  if (name == "function") {
    if (*value != "linear" && *value != "linear-exact" && *value != "sigmoid")
      error(s, "--function: " + denwin::series::quoted(*value) +
                   " is not linear, linear-exact or sigmoid");
    else
      s.m.function = *value;
    return;
  }
  if (name == "invert") {
    s.m.invert = true;
    return;
  }
  if (name == "quiet" || name == "strict" || name == "update" || name == "merge-stats") {
    (name == "quiet" ? s.m.quiet : name == "strict" ? s.m.strict
     : name == "update" ? s.m.update : s.m.merge_stats) = true;
    return;
  }
  if (name == "preset") {
    preset(s, *value);
    return;
  }
  if (name == "name") {
    // The parse yields either a refusal, held as a string, or a usable template. Only the text is
    // kept, since that is what is compared later.
    const auto parsed = denwin::series::NameTemplate::parse(*value);
    if (const auto* refusal = std::get_if<std::string>(&parsed))
      error(s, "--name: " + denwin::series::quoted(*value) + ": " + *refusal);
    else
      s.m.name_template = *value;
    return;
  }
  if (name == "shard") {
    shard(s, *value);
    return;
  }
  if (name == "first-row") {
    if (*value != "top" && *value != "bottom")
      error(s, "--first-row: " + denwin::series::quoted(*value) +
                   " is not a row's place: top or bottom");
    else
      s.m.first_row_top = *value == "top";
    return;
  }
  if (name == "input") {
    if (*value != "auto" && *value != "raw" && *value != "dicom")
      error(s, "--input: " + denwin::series::quoted(*value) + " is not auto, raw or dicom");
    else if (*value == "dicom" && !denwin::dicom::supported())
      error(s, "--input: " + denwin::series::quoted(*value) +
                   ": this build of denwin-series reads no DICOM data sets");
    else
      s.m.input = *value;
    return;
  }
  if (name == "no-data") {
    if (*value != "white" && *value != "black" && *value != "density")
      error(s, "--no-data: " + denwin::series::quoted(*value) +
                   " is not white, black or density");
    else
      s.m.no_data = *value;
    return;
  }
  const std::string quoted = denwin::series::quoted(*value);
  if (name == "size") {
    // Without an "x" the whole text is one side used for both: "512" means 512x512. In "512x256x2"
    // the second part is "256x2", which `side` refuses.
    const std::size_t x = value->find('x');
    const auto w = side(value->substr(0, x));
    const auto h = x == std::string::npos ? w : side(value->substr(x + 1));
    if (!w || !h)
      error(s, shown + ": " + quoted + " is not WxH or N, each side from 1 to 16384");
    else
      s.m.width = *w, s.m.height = *h;
    return;
  }
  if (name == "sample-format") {
    if (*value == "s16le" || *value == "s16be" || *value == "u16le" || *value == "u16be")
      s.m.sample_format = *value;
    else
      error(s, shown + ": " + quoted +
                   " is not a sample format: s16le, s16be, u16le or u16be");
    return;
  }
  if (name == "rescale") {
    // Only the first comma separates, so a further one ends up in the intercept's text and makes
    // `decimal` refuse it.
    const std::size_t comma = value->find(',');
    const auto slope = comma == std::string::npos ? std::nullopt : decimal(value->substr(0, comma));
    const auto intercept =
        comma == std::string::npos ? std::nullopt : decimal(value->substr(comma + 1));
    if (!slope || !intercept)
      error(s, shown + ": " + quoted +
                   " is not SLOPE,INTERCEPT, two decimals of at most 9 digits before the point "
                   "and 9 after");
    else if (*slope == 0)
      error(s, shown + ": " + quoted + ": the slope cannot be 0");
    else
      s.m.slope = *slope, s.m.intercept = *intercept;
    return;
  }
  if (name == "format") {
    if (*value != "tga" && *value != "png" && *value != "pgm")
      error(s, shown + ": " + quoted + " is not an image format: tga, png or pgm");
    else if (*value == "png" && !denwin::png_encoder_available())
      error(s, shown + ": " + quoted + ": this build of denwin-series writes no PNG images");
    else
      s.m.format = *value;
    return;
  }
  if (name == "origin") {
    if (*value != "top" && *value != "bottom")
      error(s, shown + ": " + quoted + " is not an origin: top or bottom");
    else
      s.m.top_origin = *value == "top", s.has_origin = true;
    return;
  }
  if (name == "lower" || name == "upper" || name == "centre" || name == "center" ||
      name == "width")
    return window_option(s, name, shown, kind, *value);
  // The options left at this point, --header-blocks, --jobs and --png-level, are whole numbers
  // judged against the table's range.
  const auto n = number(*value, kind);
  if (!n) {
    error(s, shown + ": " + denwin::series::quoted(*value) + " is not a number from " +
                 kind.lowest + " to " + kind.highest);
    return;
  }
  if (name == "header-blocks") s.m.header_blocks = *n;
  if (name == "jobs") s.m.jobs = *n;
  if (name == "png-level") s.m.png_level = static_cast<int>(*n), s.has_png_level = true;
}

// Reads the arguments in order and then checks how the options fit together. The order of those
// later checks is part of the model: when several apply, the first decides the expected message,
// so moving one changes what the parser is held to.
Model model(const std::vector<std::string>& args) {
  State s;
  bool names_only = false;
  for (std::size_t i = 0; i < args.size() && !s.done; ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are names. Names may stand between options, and after "--"
    // everything is a name.
    if (names_only || arg.size() < 2 || arg[0] != '-') {
      s.m.names.push_back(arg);
    } else if (arg == "--") {
      names_only = true;
    } else if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      // The first equals sign separates, so "--output=a=b" has the value "a=b".
      const std::string written = arg.substr(2, equals == std::string::npos ? std::string::npos
                                                                            : equals - 2);
      std::string candidates;
      const std::string name = long_option_named(written, candidates);
      const auto found = long_options().find(name);
      if (found == long_options().end()) {
        const std::string shown = denwin::series::shown_name("--" + written);
        if (candidates.find(" or ") != std::string::npos)
          error(s, shown + ": ambiguous option: could be " + candidates);
        else
          error(s, shown + ": unknown option");
      } else if (!found->second.takes_value) {
        // An equals sign is refused even with nothing after it, as in "--quiet=".
        if (equals != std::string::npos)
          error(s, "--" + name + ": takes no value");
        else
          use(s, name, "--" + name, found->second, nullptr);
      } else if (equals != std::string::npos) {
        const std::string value = arg.substr(equals + 1);
        use(s, name, "--" + name, found->second, &value);
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, so "--output -s" names a folder "-s".
        // Advancing `i` keeps it from being read again as an option or a name.
        use(s, name, "--" + name, found->second, &args[++i]);
      } else {
        error(s, "--" + name + ": missing value");
      }
    } else {
      // Letters without a value can share one argument, and the first that takes a value uses up
      // the rest: "-sl-100" is -s and then -l with "-100".
      for (std::size_t at = 1; at < arg.size() && !s.done; ++at) {
        const std::string shown = std::string("-") + arg[at];
        const std::string name = name_of_letter(arg[at]);
        if (name.empty()) {
          error(s, denwin::series::shown_name(shown) + ": unknown option");
          break;
        }
        const Kind& kind = long_options().at(name);
        if (!kind.takes_value) {
          use(s, name, shown, kind, nullptr);
          continue;
        }
        if (at + 1 < arg.size()) {
          // No equals sign is removed here, so "-l=5" has the value "=5", which is not a number.
          const std::string value = arg.substr(at + 1);
          use(s, name, shown, kind, &value);
        } else if (i + 1 < args.size()) {
          use(s, name, shown, kind, &args[++i]);
        } else {
          error(s, shown + ": missing value");
        }
        break;
      }
    }
  }
  // After an error, help or version the checks between options are skipped; the state may describe
  // just the first part of the arguments.
  if (s.done) return s.m;
  // A merge takes FILE names only.
  if (s.m.merge_stats && s.m.files_from)
    return refused(s, "--merge-stats reads the shards' -s lines from FILE names, not from "
                      "--files-from");
  // The --files-from test above has to come first: that option is recorded in `other` as well and
  // would otherwise get this general message.
  if (s.m.merge_stats && !s.other.empty())
    return refused(s, "--merge-stats cannot be combined with " + s.other);
  if (s.m.merge_stats && s.m.names.empty()) return refused(s, "no FILE given");
  if (s.m.merge_stats) {
    s.m.request = Request::kMergeStats;
    return s.m;
  }
  const bool centred = s.has_centre || s.has_width;
  if (!s.m.windows.empty() && (s.bounds || centred))
    return refused(s, "--window cannot be combined with -l, -u, --centre or --width");
  if (s.m.function && s.bounds)
    return refused(s, "--function needs a window given by its centre and width: not -l or -u");
  // A window given by name or by --rgb is enough here; -l and -u have been ruled out just above.
  if (s.m.function && !centred && s.m.windows.empty() && !s.m.rgb)
    return refused(s,
                   "--function needs a window given by its centre and width: --window, --rgb or "
                   "--centre and --width");
  if (centred) {
    // The three tests run from conflict to missing half, and past them both the centre and the
    // width are known to be set.
    if (s.bounds) return refused(s, "--centre and --width cannot be combined with -l or -u");
    if (!s.has_width) return refused(s, "--centre needs --width");
    if (!s.has_centre) return refused(s, "--width needs --centre");
    const auto [lower, upper] = bounds_of(s.centre, s.width);
    if (!within_densities(lower, upper))
      return refused(s, "--centre " + decimal_of(s.centre) + " --width " + decimal_of(s.width) +
                            ": the window " + decimal_of(lower) + " to " + decimal_of(upper) +
                            " goes beyond -2147483648 to 2147483647");
    s.m.lower = lower;
    s.m.upper = upper;
  }
  // This also catches one bound set against the other's default: "-l 300" alone leaves the upper
  // bound at 255 and is refused. A window from --centre and --width is at least 1 wide and passes.
  if (s.m.upper <= s.m.lower)
    return refused(s, "the window " + decimal_of(s.m.lower) + " to " + decimal_of(s.m.upper) +
                          " is empty: -u must be above -l");
  if (s.has_origin && s.m.format != "tga")
    return refused(s, "--origin is for Targa images only (--format=tga)");
  if (s.has_png_level && s.m.format != "png")
    return refused(s, "--png-level is for PNG images only (--format=png)");
  // Listing needs no input, so it returns before the tests on FILE names and --files-from; faults
  // in the window or the format have been reported by then.
  if (s.m.list_windows) {
    s.m.request = Request::kListWindows;
    return s.m;
  }
  if (s.m.files_from && !s.m.names.empty())
    return refused(s, "FILE names cannot be combined with --files-from");
  if (!s.m.files_from && s.m.nul_separated) return refused(s, "-0 needs --files-from");
  if (!s.m.files_from && s.m.names.empty()) return refused(s, "no FILE given");
  // The file system is asked last, and only when the list is read from "-" and a window file was
  // named.
  if (s.m.files_from == "-" && s.m.window_file && reads_standard_input(*s.m.window_file))
    return refused(s, "--window-file " + denwin::series::shown_name(*s.m.window_file) +
                          " and --files-from - cannot both read standard input");
  return s.m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = fuzz::split_arguments(data, size);
  // These pointers lead into `args`, which therefore has to stay alive and unchanged through the
  // comparisons below.
  const std::vector<const char*> texts = fuzz::texts_of(args);

  const denwin::series::CommandLine command =
      denwin::series::parse_series_command_line(static_cast<int>(texts.size()), texts.data());
  const Model expected = model(args);
  expect(command.request == expected.request);
  // Messages are compared for usage errors alone, and there they must agree to the character.
  if (command.request == Request::kUsageError) expect(command.error == expected.error);
  const denwin::series::SeriesOptions& o = command.options;
  // For a listing the window file is the one option compared.
  if (command.request == Request::kListWindows) {
    expect((o.window_file != nullptr) == expected.window_file.has_value());
    if (o.window_file) expect(*expected.window_file == o.window_file);
  }
  if (command.request != Request::kConvert) return 0;
  // The counts are compared before the loop, so indexing the model's two lists with the parser's
  // count stays within them.
  expect(o.windows.size() == expected.windows.size());
  for (std::size_t i = 0; i < o.windows.size(); ++i) {
    const denwin::series::WindowChoice& choice = o.windows[i];
    expect(expected.windows[i] == choice.given);
    const auto& values = expected.window_values[i];
    expect(choice.centred == values.has_value());
    if (values) expect(choice.window.centre == values->first && choice.window.width == values->second);
  }
  expect((o.rgb != nullptr) == expected.rgb.has_value());
  if (o.rgb) expect(*expected.rgb == o.rgb);
  expect((o.window_file != nullptr) == expected.window_file.has_value());
  if (o.window_file) expect(*expected.window_file == o.window_file);
  using denwin::WindowFunction;
  // Without --function the parser must report `kBounds`. The last branch can only mean
  // linear-exact, since the model accepts three words and the other two are tested before it.
  const WindowFunction function =
      !expected.function                ? WindowFunction::kBounds
      : *expected.function == "linear"  ? WindowFunction::kLinear
      : *expected.function == "sigmoid" ? WindowFunction::kSigmoid
                                        : WindowFunction::kLinearExact;
  expect(o.function_given == expected.function.has_value() && o.function == function);
  using denwin::NoData;
  const NoData no_data = !expected.no_data               ? NoData::kWhite
                         : *expected.no_data == "black"   ? NoData::kBlack
                         : *expected.no_data == "density" ? NoData::kDensity
                                                          : NoData::kWhite;
  expect(o.no_data == no_data);
  expect(o.invert == expected.invert);
  expect(o.lower == expected.lower && o.upper == expected.upper);
  expect(o.header_blocks == expected.header_blocks);
  expect(o.show_stats == expected.show_stats);
  expect(o.jobs == expected.jobs);
  expect(o.durable == expected.durable);
  expect(o.nul_separated == expected.nul_separated);
  expect((o.files_from != nullptr) == expected.files_from.has_value());
  if (o.files_from) expect(*expected.files_from == o.files_from);
  expect((o.output_folder != nullptr) == expected.output.has_value());
  if (o.output_folder) expect(*expected.output == o.output_folder);
  expect(o.size.width == expected.width && o.size.height == expected.height);
  // The parser's enum value is the index, so the words must stand in the order of the enumerators;
  // the same holds for `kFormats` and `kInputs` below.
  static const char* const kSampleFormats[] = {"s16le", "s16be", "u16le", "u16be"};
  expect(expected.sample_format == kSampleFormats[static_cast<int>(o.sample_format)]);
  expect(o.rescale.slope == expected.slope && o.rescale.intercept == expected.intercept);
  static const char* const kFormats[] = {"tga", "png", "pgm"};
  expect(expected.format == kFormats[static_cast<int>(o.format)]);
  expect(o.top_origin == expected.top_origin);
  expect(o.first_row_top == expected.first_row_top);
  expect(o.quiet == expected.quiet && o.strict == expected.strict && o.update == expected.update);
  expect(o.png_level == expected.png_level);
  expect(o.shard == expected.shard && o.shards == expected.shards);
  static const char* const kInputs[] = {"auto", "raw", "dicom"};
  expect(expected.input == kInputs[static_cast<int>(o.input)]);
  expect((o.name_template != nullptr) == expected.name_template.has_value());
  if (o.name_template) expect(*expected.name_template == o.name_template);
  expect(o.presets.size() == expected.presets.size());
  for (std::size_t i = 0; i < o.presets.size() && i < expected.presets.size(); ++i) {
    // The model keeps NAME=CENTRE,WIDTH whole; the part before the equals sign is compared with
    // the parser's name, and the window with the values read from the rest.
    const std::string& given = expected.presets[i];
    expect(o.presets[i].name == given.substr(0, given.find('=')));
    expect(o.presets[i].window.centre == expected.preset_values[i].first);
    expect(o.presets[i].window.width == expected.preset_values[i].second);
  }
  expect(o.names.size() == expected.names.size());
  for (std::size_t i = 0; i < o.names.size(); ++i) expect(expected.names[i] == o.names[i]);
  return 0;
}
