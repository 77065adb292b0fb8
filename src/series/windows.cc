#include "series/windows.h"

#include <cstring>

#include "image/image_layout.h"
#include "series/messages.h"
#include "series/quoting.h"

namespace denwin::series {

namespace {

// A window of a centre and a width under the options' function.
WindowRule centred_rule(const SeriesOptions& options, long long centre, long long width) {
  WindowRule rule;
  rule.function = options.function_given ? options.function : WindowFunction::kBounds;
  rule.centre = centre;
  rule.width = width;
  // Today's rule: exactly W wide, an odd W's extra unit above the centre.
  rule.lower = centre - width / 2;
  rule.upper = rule.lower + width;
  rule.no_data = options.no_data;
  rule.invert = options.invert;
  return rule;
}

// The window's index in the set, added if new: one of the same label and
// bounds (a preset called c40w80 is another window than 40,80 unless its
// values are those).
std::size_t window_index(WindowSet& set, RunWindow window) {
  for (std::size_t i = 0; i < set.windows.size(); ++i)
    if (set.windows[i].label == window.label && set.windows[i].rule.lower == window.rule.lower &&
        set.windows[i].rule.upper == window.rule.upper &&
        set.windows[i].file_window == window.file_window)
      return i;
  set.windows.push_back(std::move(window));
  return set.windows.size() - 1;
}

}  // namespace

std::variant<WindowSet, std::string> settle_windows(const SeriesOptions& options,
                                                    const std::vector<Preset>& presets) {
  WindowSet set;
  // A preset's window; false when there is no such preset.
  const auto named = [&](const std::string& name, std::size_t& index) {
    if (const int number = file_window_number(name)) {
      // The data set's own window: its function unless --function is given.
      WindowRule rule = centred_rule(options, 0, 1);
      rule.function = options.function_given ? options.function : WindowFunction::kLinear;
      RunWindow window{number == 1 ? "file" : "file" + std::to_string(number), rule, 1, true};
      window.file_window = number;
      index = window_index(set, window);
      return true;
    }
    const Preset* preset = find_preset(presets, name);
    if (preset == nullptr) return false;
    index = window_index(set, {name, centred_rule(options, preset->centre, preset->width),
                               preset->width, true});
    return true;
  };
  const auto grey = [&](std::string suffix, std::size_t index) {
    set.images.push_back({std::move(suffix), {index}});
  };

  // What each grey image of --window was given as: two that would have
  // one name are refused.
  std::vector<const char*> given;
  const auto numeric = [](const char* value) { return std::strchr(value, ',') != nullptr; };
  for (const char* value : options.windows) {
    std::size_t index = 0;
    std::string suffix;
    if (const char* comma = std::strchr(value, ',')) {
      long long centre = 0, width = 0;
      read_number(std::string(value, comma).c_str(), kDensityMin, kDensityMax, centre);
      read_number(comma + 1, 1, kWidestWindow, width);
      const std::string label = format_text("c%lldw%lld", centre, width);
      index = window_index(set, {label, centred_rule(options, centre, width), width});
      suffix = "." + label;
    } else {
      if (!named(value, index))
        return format_text(kUnknownPreset, "--window", quoted(value).c_str());
      suffix = "." + (set.windows[index].file_window != 0 ? set.windows[index].label
                                                           : std::string(value));
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
      if (set.images[i].suffix != suffix) continue;
      // 40,80 and +40,80; or a preset called c40w80 and 40,80.
      if (numeric(given[i]) && numeric(value))
        return format_text(kSameWindow, "--window", quoted(given[i]).c_str(), quoted(value).c_str());
      return format_text(kSameImageNames, "--window", quoted(given[i]).c_str(),
                         quoted(value).c_str(), (suffix + image_extension(options.format)).c_str());
    }
    // One window however spelled: a preset's name and its centre and
    // width, or two presets of the same values, would write one image twice.
    const WindowRule& rule = set.windows[index].rule;
    for (std::size_t i = 0; i < given.size(); ++i) {
      const RunWindow& other_window = set.windows[set.images[i].channels.front()];
      const WindowRule& other = other_window.rule;
      if (other.lower == rule.lower && other.upper == rule.upper &&
          other_window.file_window == set.windows[index].file_window)
        return format_text(kSameWindow, "--window", quoted(given[i]).c_str(), quoted(value).c_str());
    }
    grey(std::move(suffix), index);
    given.push_back(value);
  }
  if (options.windows.empty() && (options.rgb == nullptr || options.bounds_given)) {
    WindowRule rule;
    long long width = 0;
    if (options.centred) {
      rule = centred_rule(options, options.centre, options.width);
      width = options.width;
    } else {
      rule.lower = options.lower;
      rule.upper = options.upper;
      rule.no_data = options.no_data;
      rule.invert = options.invert;
      width = options.upper - options.lower;
    }
    grey("", window_index(set, {"", rule, width}));
  }
  if (options.rgb != nullptr) {
    ImageWindows colour{".rgb", {}};
    const std::string names = options.rgb;
    for (std::size_t at = 0; at <= names.size();) {
      std::size_t comma = names.find(',', at);
      if (comma == std::string::npos) comma = names.size();
      const std::string name = names.substr(at, comma - at);
      std::size_t index = 0;
      if (!named(name, index)) return format_text(kUnknownPreset, "--rgb", quoted(name).c_str());
      colour.channels.push_back(index);
      at = comma + 1;
    }
    // A preset called rgb, in a format whose grey and colour images share
    // their extension.
    const std::string ending = colour.suffix + image_extension(options.format, true);
    for (std::size_t i = 0; i < given.size(); ++i)
      if (set.images[i].suffix + image_extension(options.format) == ending)
        return format_text(kSameImageNames, "--window", quoted(given[i]).c_str(), "--rgb",
                           ending.c_str());
    set.images.push_back(std::move(colour));
  }
  for (const ImageWindows& image : set.images)
    set.channel_windows.insert(set.channel_windows.end(), image.channels.begin(),
                               image.channels.end());
  return set;
}

}  // namespace denwin::series
