/*
 * Turns the text of windows into numbers and keeps the list of presets. Both add_window_lines and
 * read_window_file feed bytes to a WindowLines, which cuts them into lines, checks each name and
 * its two values, and writes the preset straight into the caller's vector. A refusal travels back
 * as text, with std::nullopt for success, and stops the reading; presets from the lines before it
 * stay in the vector. Centres and widths are held as whole numbers of 10^-9, so decimals stay
 * exact.
 */
#include "series/presets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "density/rescale.h"
#include "density/window_function.h"
#include "platform/platform.h"
#include "series/messages.h"
#include "series/name_list.h"
#include "series/quoting.h"

namespace denwin::series {

namespace {

constexpr const char* kRadiopaedia = "Radiopaedia";
// Bytes asked for in one read. A line may be split anywhere between two reads, which WindowLines
// allows for.
constexpr std::size_t kWindowFileChunk = std::size_t{1} << 16;

// A CR is not a blank, so a stray one stays in its word and shows up, quoted, in the refusal.
bool blank(char c) { return c == ' ' || c == '\t'; }

// The words of a line, split at blanks.
std::vector<std::string> words_of(const std::string& line) {
  // Runs of blanks make no empty words, and a line of blanks alone gives an empty list; add_line
  // relies on this when it looks at the first character of the first word.
  std::vector<std::string> words;
  for (std::size_t at = 0; at < line.size();) {
    if (blank(line[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < line.size() && !blank(line[end])) ++end;
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// Asks the built-in table and not the caller's list, which may lack the built-in presets or
// already hold other values under their names.
bool is_built_in(const std::string& name) {
  static const std::vector<Preset> table = built_in_presets();
  for (const Preset& preset : table)
    if (preset.name == name) return true;
  return false;
}

}  // namespace

ValueReading read_window_value(const char* text, long long lowest, long long highest,
                               std::int64_t& nanos) {
  // The whole part saturates past every range asked for, within what 64
  // bits hold in units of 10^-9.
  constexpr std::int64_t kBeyond = 5000000000LL;
  int whole_digits = 0;
  switch (read_decimal_digits(text, kBeyond, nanos, whole_digits)) {
    case DecimalReading::kRead:
      break;
    case DecimalReading::kTooManyDecimals:
      return ValueReading::kTooManyDecimals;
    case DecimalReading::kNotADecimal:
      return ValueReading::kNotANumber;
  }
  // 4294967295, the widest limit in use, is below the 5000000000 at which the whole part stops, so
  // a number with too many digits fails here and does not wrap. Limits passed in must stay below
  // that bound as well. The value is already in nanos when it is refused, so callers must look at
  // the result first.
  if (nanos < lowest * kNanosPerUnit || nanos > highest * kNanosPerUnit)
    return ValueReading::kNotANumber;
  return ValueReading::kRead;
}

std::optional<std::string> read_centred_window(const std::string& centre,
                                               const std::string& width,
                                               const NotANumber& not_a_number,
                                               CentredWindow& window) {
  // Each row refers to a field of the caller's window, so the values are stored as they are read,
  // and a refusal can leave the window partly filled. The centre comes first and is the one named
  // when both are bad.
  const struct {
    const char* part;
    const std::string& text;
    long long lowest, highest;
    std::int64_t& value;
  } values[] = {{"centre", centre, kDensityMin, kDensityMax, window.centre},
                {"width", width, 1, kWidestWindow, window.width}};
  for (const auto& value : values) {
    switch (read_window_value(value.text.c_str(), value.lowest, value.highest, value.value)) {
      case ValueReading::kRead:
        break;
      case ValueReading::kNotANumber:
        // The caller words this message, because the same values are read from more than one
        // place.
        return not_a_number(value.part, value.text, value.lowest, value.highest);
      case ValueReading::kTooManyDecimals:
        return format_text(kTooManyDecimalsOf, value.part, quoted(value.text).c_str());
    }
  }
  // Both numbers can be in range while the window is not: centre 2147483647 with width 2 runs from
  // 2147483646 to 2147483648, one past the highest density.
  const WindowSpan span = centred_span(window.centre, window.width);
  if (span.lower < kDensityMin * kNanosPerUnit || span.upper > kDensityMax * kNanosPerUnit)
    return format_text(kPresetBeyond, decimal_text(window.centre).c_str(),
                       decimal_text(window.width).c_str(), decimal_text(span.lower).c_str(),
                       decimal_text(span.upper).c_str(), kDensityMin, kDensityMax);
  return std::nullopt;
}

bool is_preset_name(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

int file_window_number(const std::string& value) {
  if (value == "file") return 1;
  // Six to nine characters leave one to four digits after "file:", so the number cannot pass 9999
  // or overflow. A first digit of 0 is refused, which rules out file:0 and gives each window a
  // single spelling. The length is tested before value[5] is looked at.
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
  // Nothing after "file" also counts as only digits, so "file" itself is reserved, while file-2
  // and files are free.
  return name.compare(0, 4, "file") == 0 &&
         name.find_first_not_of("0123456789", 4) == std::string::npos;
}

std::vector<Preset> built_in_presets() {
  // The table is written in whole units and scaled here, so brain's centre of 40 is stored as 40 x
  // 10^9.
  const auto preset = [](const char* name, std::int64_t centre, std::int64_t width) {
    return Preset{name, {centre * kNanosPerUnit, width * kNanosPerUnit}, kRadiopaedia};
  };
  return {
      preset("brain", 40, 80),         preset("subdural", 100, 254),
      preset("stroke", 32, 8),         preset("brain-bone", 600, 2800),
      preset("brain-soft", 40, 375),   preset("lung", -600, 1500),
      preset("mediastinum", 50, 350),  preset("abdomen", 50, 400),
      preset("liver", 30, 150),        preset("spine-soft", 50, 250),
      preset("bone", 400, 1800),       preset("soft-tissue", 40, 400),
  };
}

// The pointer leads into the caller's vector and is no longer valid once presets are added and the
// vector grows.
const Preset* find_preset(const std::vector<Preset>& presets, const std::string& name) {
  for (const Preset& preset : presets)
    if (preset.name == name) return &preset;
  return nullptr;
}

namespace {

// A window file's text, taken a piece at a time as it is read: each line
// is checked once its line break arrives, a NUL byte or a line too long as
// soon as it comes, so that no file, however long, is held whole.
class WindowLines {
 public:
  // Keeps references to both arguments, which must outlive it. try_emplace keeps the first place
  // of a name, the same one find_preset would return. The presets already there are marked as not
  // from this file, so the file may override each of them once.
  WindowLines(const std::string& shown, std::vector<Preset>& presets)
      : shown_(shown), presets_(presets) {
    for (std::size_t i = 0; i < presets_.size(); ++i) places_.try_emplace(presets_[i].name, i);
    from_file_.resize(presets_.size());
  }

  // Takes the next bytes; the refusal of the first bad line among them.
  std::optional<std::string> take(const char* bytes, std::size_t size) {
    const char* const end = bytes + size;
    for (const char* at = bytes; at < end;) {
      const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
      const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
      const auto length = static_cast<std::size_t>(stop - at);
      // Looked for before the words are split, because they are passed on as C strings and a NUL
      // would hide whatever follows it.
      if (std::memchr(at, '\0', length) != nullptr) return refuse(kWindowLineNul);
      // This test keeps line_ within the bound, so the subtraction cannot wrap. With 4000 bytes
      // held, 96 more are taken and 97 are refused; a CR before the line break counts too.
      if (length > kLongestWindowLine - line_.size())
        return refuse(format_text(kWindowLineLong, static_cast<long long>(kLongestWindowLine)));
      // The piece is joined to the line before the CR is looked for, so a CR and LF that arrive in
      // separate pieces still end the line together.
      line_.append(at, length);
      // The start of an unfinished line waits in line_ for the next call or for finish().
      if (found == nullptr) break;
      // A CR LF ends a line as an LF does.
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      if (auto refusal = end_line()) return refusal;
      at = stop + 1;
    }
    return std::nullopt;
  }

  // After the last byte: the last line, if it has no line break.
  std::optional<std::string> finish() {
    // An empty line_ means that the text was empty or ended in a line break. A CR at the very end
    // is not dropped here, since no LF follows it, and it makes the last word bad.
    if (line_.empty()) return std::nullopt;
    return end_line();
  }

 private:
  std::string refuse(const std::string& why) const {
    // line_number_ counts the lines already ended, so the one in hand is the next.
    return format_text(kWindowFileLine, shown_.c_str(), line_number_ + 1, why.c_str());
  }

  std::optional<std::string> end_line() {
    // The line is added before the count goes up, or its refusal would name the line after it.
    auto refusal = add_line();
    ++line_number_;
    line_.clear();
    return refusal;
  }

  std::optional<std::string> add_line() {
    const std::vector<std::string> words = words_of(line_);
    // A "#" starts a comment only as the first character of the first word; after the values it is
    // one word too many.
    if (words.empty() || words.front()[0] == '#') return std::nullopt;
    if (words.size() != 3) return refuse(kWindowLineShape);
    const std::string& name = words[0];
    if (!is_preset_name(name)) return refuse(format_text(kBadPresetName, quoted(name).c_str()));
    if (is_reserved_preset_name(name))
      return refuse(format_text(kReservedPresetName, quoted(name).c_str()));
    CentredWindow window;
    const auto not_a_number = [](const char* part, const std::string& text, long long lowest,
                                 long long highest) {
      return format_text(kBadPresetNumber, part, quoted(text).c_str(), lowest, highest);
    };
    if (auto refusal = read_centred_window(words[1], words[2], not_a_number, window))
      return refuse(*refusal);
    // Reached only when the name and both values are good, so a bad line leaves no empty preset
    // behind. A new name gets the next free place, and a known one keeps the place it has.
    const auto [place, added] = places_.try_emplace(name, presets_.size());
    if (added) {
      // from_file_ grows together with presets_, so one index serves both.
      presets_.emplace_back();
      from_file_.push_back(false);
    }
    const std::size_t at = place->second;
    // Overriding a preset from before the file is allowed, defining a name twice within it is not;
    // the first definition is left as it was.
    if (from_file_[at]) return refuse(format_text(kPresetTwice, name.c_str()));
    std::string source = shown_;
    if (is_built_in(name)) source += kOverridesBuiltIn;
    // Written over the old entry, so an overridden preset keeps its position in the listing.
    presets_[at] = {name, window, std::move(source)};
    from_file_[at] = true;
    return std::nullopt;
  }

  const std::string& shown_;
  std::vector<Preset>& presets_;
  std::unordered_map<std::string, std::size_t> places_;  // each name's place in presets_
  std::vector<bool> from_file_;  // for each preset: whether this file has defined it
  std::string line_;            // the line begun, without its line break
  long long line_number_ = 0;   // of the lines ended
};

}  // namespace

std::optional<std::string> add_window_lines(const std::string& text, const std::string& shown,
                                            std::vector<Preset>& presets) {
  // The text arrives in one piece and passes the same line checks as a file, but
  // kLongestWindowFile is not applied to it.
  WindowLines lines(shown, presets);
  if (auto refusal = lines.take(text.data(), text.size())) return refusal;
  return lines.finish();
}

std::optional<std::string> read_window_file(const char* file, std::vector<Preset>& presets) {
  const bool standard = std::strcmp(file, "-") == 0;
  const std::string shown = standard ? kStandardInput : shown_name(file);
  if (auto refusal = closed_standard_input(file, shown)) return refusal;
  platform::Handle handle = platform::standard_input();
  // Nothing has been opened when this fails, so it may return directly. Past this point the loop
  // is left through its end, so that the handle is closed.
  if (!standard && !platform::open_to_read(file, handle))
    return format_text(kCannotOpen, shown.c_str(), std::strerror(errno));
  WindowLines lines(shown, presets);
  std::optional<std::string> refusal;
  std::unique_ptr<char[]> chunk = std::make_unique<char[]>(kWindowFileChunk);
  for (std::size_t total = 0; !refusal;) {
    const long n = platform::read_some_or_stop(handle, chunk.get(), kWindowFileChunk);
    if (n < 0) {
      refusal = format_text(kCannotRead, shown.c_str(), std::strerror(errno));
      break;
    }
    if (n == 0) {
      // Only the end of the input shows that a last line without a line break is complete.
      refusal = lines.finish();
      break;
    }
    // The bytes within the bound are taken first, so that a bad line
    // before it is the one named.
    const std::size_t within = std::min(static_cast<std::size_t>(n), kLongestWindowFile - total);
    refusal = lines.take(chunk.get(), within);
    total += within;
    if (!refusal && within < static_cast<std::size_t>(n))
      refusal = format_text(kWindowFileLong, shown.c_str(),
                            static_cast<long long>(kLongestWindowFile));
  }
  // Standard input was not opened here and is left open. The refusal's text is already made, so
  // closing cannot change the error it reports.
  if (!standard) platform::close_file(handle);
  return refusal;
}

std::string preset_listing(const std::vector<Preset>& presets) {
  std::string listing;
  for (const Preset& preset : presets)
    listing += format_text(kPresetLine, preset.name.c_str(),
                           decimal_text(preset.window.centre).c_str(),
                           decimal_text(preset.window.width).c_str(), preset.source.c_str());
  return listing;
}

}  // namespace denwin::series
