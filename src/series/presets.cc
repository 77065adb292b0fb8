#include "series/presets.h"

#include <cerrno>
#include <cstring>

#include "image/slice_reader.h"
#include "platform/platform.h"
#include "series/values.h"
#include "series/messages.h"
#include "series/quoting.h"
#include "series/text.h"

namespace denwin::series {

namespace {

constexpr const char* kRadiopaedia = "Radiopaedia";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The words of a line, split at blanks.
std::vector<std::string> words_of(const std::string& line) {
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

bool is_built_in(const std::string& name) {
  for (const Preset& preset : built_in_presets())
    if (preset.name == name) return true;
  return false;
}

}  // namespace

std::vector<Preset> built_in_presets() {
  return {
      {"brain", 40, 80, kRadiopaedia},         {"subdural", 100, 254, kRadiopaedia},
      {"stroke", 32, 8, kRadiopaedia},         {"brain-bone", 600, 2800, kRadiopaedia},
      {"brain-soft", 40, 375, kRadiopaedia},   {"lung", -600, 1500, kRadiopaedia},
      {"mediastinum", 50, 350, kRadiopaedia},  {"abdomen", 50, 400, kRadiopaedia},
      {"liver", 30, 150, kRadiopaedia},        {"spine-soft", 50, 250, kRadiopaedia},
      {"bone", 400, 1800, kRadiopaedia},       {"soft-tissue", 40, 400, kRadiopaedia},
  };
}

const Preset* find_preset(const std::vector<Preset>& presets, const std::string& name) {
  for (const Preset& preset : presets)
    if (preset.name == name) return &preset;
  return nullptr;
}

std::optional<std::string> add_window_lines(const std::string& text, const std::string& shown,
                                            std::vector<Preset>& presets) {
  std::vector<std::string> defined;  // by this file, so far
  long long line_number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    const auto refuse = [&](const std::string& why) {
      return format_text(kWindowFileLine, shown.c_str(), line_number, why.c_str());
    };
    if (line.find('\0') != std::string::npos) return refuse(kWindowLineNul);
    const std::vector<std::string> words = words_of(line);
    if (words.empty() || words.front()[0] == '#') continue;
    if (words.size() != 3) return refuse(kWindowLineShape);
    const std::string& name = words[0];
    if (!is_preset_name(name)) return refuse(format_text(kBadPresetName, quoted(name).c_str()));
    long long centre = 0, width = 0;
    if (!read_number(words[1].c_str(), kDensityMin, kDensityMax, centre))
      return refuse(format_text(kBadPresetNumber, "centre", quoted(words[1]).c_str(), kDensityMin,
                                kDensityMax));
    if (!read_number(words[2].c_str(), 1, kWidestWindow, width))
      return refuse(format_text(kBadPresetNumber, "width", quoted(words[2]).c_str(), 1LL,
                                kWidestWindow));
    if (!window_fits(centre, width))
      return refuse(format_text(kPresetBeyond, centre, width, centre - width / 2,
                                centre - width / 2 + width, kDensityMin, kDensityMax));
    for (const std::string& earlier : defined)
      if (earlier == name) return refuse(format_text(kPresetTwice, name.c_str()));
    defined.push_back(name);
    std::string source = shown;
    if (is_built_in(name)) source += kOverridesBuiltIn;
    Preset preset{name, centre, width, source};
    bool replaced = false;
    for (Preset& existing : presets)
      if (existing.name == name) {
        existing = preset;
        replaced = true;
      }
    if (!replaced) presets.push_back(std::move(preset));
  }
  return std::nullopt;
}

std::optional<std::string> read_window_file(const char* file, std::vector<Preset>& presets) {
  const std::string shown = shown_name(file);
  platform::Handle handle = platform::kNoHandle;
  if (!open_to_read(file, handle))
    return format_text(kCannotOpen, shown.c_str(), std::strerror(errno));
  std::string text;
  char chunk[4096];
  for (;;) {
    const long n = platform::read_some(handle, chunk, sizeof chunk);
    if (n < 0) {
      const int reason = errno;
      platform::close_file(handle);
      return format_text(kCannotRead, shown.c_str(), std::strerror(reason));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  platform::close_file(handle);
  return add_window_lines(text, shown, presets);
}

std::string preset_listing(const std::vector<Preset>& presets) {
  std::string listing;
  for (const Preset& preset : presets)
    listing += format_text(kPresetLine, preset.name.c_str(), preset.centre, preset.width,
                           preset.source.c_str());
  return listing;
}

}  // namespace denwin::series
