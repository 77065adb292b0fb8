#include "series/windows.h"

#include <cstring>
#include <optional>

#include "density/rescale.h"
#include "image/image_layout.h"
#include "series/messages.h"
#include "series/quoting.h"

namespace denwin::series {

namespace {

// A window of a centre and a width, in units of 10^-9, under the options'
// function.
WindowRule window_of(const WindowOptions& options, const CentredWindow& window) {
  WindowRule rule = centred_rule(
      options.function_given ? options.function : WindowFunction::kBounds, window.centre,
      window.width);
  rule.no_data = options.no_data;
  rule.invert = options.invert;
  return rule;
}

bool same_bounds(const WindowRule& a, const WindowRule& b) {
  return a.lower == b.lower && a.lower_part == b.lower_part && a.upper == b.upper &&
         a.upper_part == b.upper_part;
}

// The window's index in the set, added if new: one of the same label and
// bounds (a preset called c40w80 is another window than 40,80 unless its
// values are those).
std::size_t window_index(WindowSet& set, RunWindow window) {
  for (std::size_t i = 0; i < set.windows.size(); ++i)
    if (set.windows[i].label == window.label && same_bounds(set.windows[i].rule, window.rule) &&
        set.windows[i].file_window == window.file_window)
      return i;
  set.windows.push_back(std::move(window));
  return set.windows.size() - 1;
}

// The window a preset's name or a data set's own window names, its index
// in `index`; false when there is no such preset.
bool named_window(const WindowOptions& options, const std::vector<Preset>& presets,
                  const std::string& name, WindowSet& set, std::size_t& index) {
  if (const int number = file_window_number(name)) {
    // The data set's own window: its function unless --function is given.
    WindowRule rule = window_of(options, {0, kNanosPerUnit});
    rule.function = options.function_given ? options.function : WindowFunction::kLinear;
    RunWindow window{number == 1 ? "file" : "file" + std::to_string(number), rule,
                     kNanosPerUnit, true};
    window.file_window = number;
    index = window_index(set, window);
    return true;
  }
  const Preset* preset = find_preset(presets, name);
  if (preset == nullptr) return false;
  index = window_index(set, {name, window_of(options, preset->window), preset->window.width, true});
  return true;
}

// The grey images of --window, in the order given: two that would have
// one name, or one window however spelled, are refused.
std::optional<std::string> add_grey_windows(const WindowOptions& options, ImageFormat format,
                                            const std::vector<Preset>& presets, WindowSet& set) {
  for (std::size_t given = 0; given < options.windows.size(); ++given) {
    const WindowChoice& choice = options.windows[given];
    std::size_t index = 0;
    std::string suffix;
    if (choice.centred) {
      const std::string label = "c" + decimal_text(choice.window.centre) + "w" +
                                decimal_text(choice.window.width);
      index = window_index(set, {label, window_of(options, choice.window), choice.window.width});
      suffix = "." + label;
    } else {
      if (!named_window(options, presets, choice.given, set, index))
        return format_text(kUnknownPreset, "--window", quoted(choice.given).c_str());
      suffix = "." + (choice.file_window != 0 ? set.windows[index].label
                                              : std::string(choice.given));
    }
    for (std::size_t i = 0; i < given; ++i) {
      if (set.images[i].suffix != suffix) continue;
      // 40,80 and +40,80 or 40.0,80; or a preset called c40w80 and 40,80.
      const WindowChoice& earlier = options.windows[i];
      if (earlier.centred && choice.centred)
        return format_text(kSameWindow, "--window", quoted(earlier.given).c_str(),
                           quoted(choice.given).c_str());
      return format_text(kSameImageNames, "--window", quoted(earlier.given).c_str(),
                         quoted(choice.given).c_str(),
                         (suffix + image_extension(format)).c_str());
    }
    // One window however spelled: a preset's name and its centre and
    // width, or two presets of the same values, would write one image twice.
    const RunWindow& window = set.windows[index];
    for (std::size_t i = 0; i < given; ++i) {
      const RunWindow& other = set.windows[set.images[i].channels.front()];
      if (same_bounds(other.rule, window.rule) && other.file_window == window.file_window)
        return format_text(kSameWindow, "--window", quoted(options.windows[i].given).c_str(),
                           quoted(choice.given).c_str());
    }
    set.images.push_back({std::move(suffix), {index}});
  }
  return std::nullopt;
}

// --rgb: the colour image of three presets.
std::optional<std::string> add_colour_window(const WindowOptions& options, ImageFormat format,
                                             const std::vector<Preset>& presets,
                                             WindowSet& set) {
  ImageWindows colour{".rgb", {}};
  const std::string names = options.rgb;
  for (std::size_t at = 0; at <= names.size();) {
    std::size_t comma = names.find(',', at);
    if (comma == std::string::npos) comma = names.size();
    const std::string name = names.substr(at, comma - at);
    std::size_t index = 0;
    if (!named_window(options, presets, name, set, index))
      return format_text(kUnknownPreset, "--rgb", quoted(name).c_str());
    colour.channels.push_back(index);
    at = comma + 1;
  }
  // A preset called rgb, in a format whose grey and colour images share
  // their extension.
  const std::string ending = colour.suffix + image_extension(format, true);
  for (std::size_t i = 0; i < options.windows.size(); ++i)
    if (set.images[i].suffix + image_extension(format) == ending)
      return format_text(kSameImageNames, "--window", quoted(options.windows[i].given).c_str(),
                         "--rgb", ending.c_str());
  set.images.push_back(std::move(colour));
  return std::nullopt;
}

}  // namespace

std::variant<WindowSet, std::string> settle_windows(const WindowOptions& options,
                                                    ImageFormat format,
                                                    const std::vector<Preset>& presets) {
  WindowSet set;
  if (auto refusal = add_grey_windows(options, format, presets, set)) return *refusal;
  if (options.windows.empty() && (options.rgb == nullptr || options.bounds_given)) {
    // -l and -u, or --centre and --width: the image BASE.EXT.
    WindowRule rule;
    std::int64_t width = options.upper - options.lower;
    if (options.centred) {
      rule = window_of(options, options.centred_window);
      width = options.centred_window.width;
    } else {
      rule = bounds_rule(options.lower, options.upper);
      rule.no_data = options.no_data;
      rule.invert = options.invert;
    }
    set.images.push_back({"", {window_index(set, {"", rule, width})}});
  }
  if (options.rgb != nullptr)
    if (auto refusal = add_colour_window(options, format, presets, set)) return *refusal;
  for (const ImageWindows& image : set.images)
    set.channel_windows.insert(set.channel_windows.end(), image.channels.begin(),
                               image.channels.end());
  return set;
}

}  // namespace denwin::series
