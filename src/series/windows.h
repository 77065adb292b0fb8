// The windows of a run and the images each slice writes through them,
// settled once from the options and the presets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "density/window_function.h"
#include "series/command_line.h"
#include "series/presets.h"

namespace denwin::series {

// One window, mapped once for each slice however many images use it.
struct RunWindow {
  std::string label;  // a preset's name, "cCwW", or "" for -l/-u and --centre/--width
  WindowRule rule;
  std::int64_t width;  // in units of 10^-9, for the contrast warning
  bool named = false; // a preset, chosen by its name: no contrast warning
  // --window=file:N: the N-th window of each data set, its rule made for
  // each file (the no-data rule, --invert and any --function kept from
  // this one); 0: the window of `rule`.
  int file_window = 0;
};

// One image of each slice: BASE SUFFIX EXT.
struct ImageWindows {
  std::string suffix;                 // "", ".NAME", ".cCwW" or ".rgb"
  std::vector<std::size_t> channels;  // windows: one grey, or red, green and blue
};

struct WindowSet {
  std::vector<RunWindow> windows;  // each once, in the order first given
  std::vector<ImageWindows> images;   // the grey images in the order given, then the colour one
  // The windows whose output extremes -s reports, in order: each channel
  // of each image.
  std::vector<std::size_t> channel_windows;
};

// The windows of the options: --window and --rgb by the presets' names or
// as CENTRE,WIDTH, else the window of -l/-u or --centre/--width, whose
// image keeps the name BASE.EXT; a usage error (without the program's
// name) for a name that no preset has.  `format` gives the images'
// extensions, by which two of them may clash.
std::variant<WindowSet, std::string> settle_windows(const WindowOptions& options,
                                                    ImageFormat format,
                                                    const std::vector<Preset>& presets);

}  // namespace denwin::series
