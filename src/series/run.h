// The description of a series run, made once from its command line and
// its settled windows: what its inputs are, how their images are named,
// the windows it maps through, the images it writes of each slice, how
// they replace what was there, and what its report prints.  The workers
// convert by it; the plan takes its naming and its images' endings, the
// report its own fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/sample_mapping.h"
#include "density/rescale.h"
#include "density/window_function.h"
#include "image/geometry.h"
#include "image/image_layout.h"
#include "series/command_line.h"
#include "series/plan.h"
#include "series/replacement.h"
#include "series/windows.h"

namespace denwin::series {

// What the inputs are and how a raw slice is laid out.
struct InputDescription {
  // Which inputs are data sets (DICOM); every other is a raw slice.
  InputKind kind = InputKind::kAuto;
  SliceSize size;
  SampleFormat sample_format = SampleFormat::kS16le;
  Rescale rescale;
  std::int16_t header_blocks = 1;
  // Under --strict, the only length a regular file may have; -1: any.
  std::int64_t required_size = -1;
  // For data sets, whose own windows and padding the run resolves:
  // --function also for their windows, and the colour of their padding.
  bool function_given = false;
  NoData padding = NoData::kBlack;
};

// One window of the run, its rule and what comes of it for a data set:
// the N-th of its own windows (--window=file:N), or 0 for `rule` itself.
struct WindowDescription {
  WindowRule rule;
  int file_window = 0;
};

// One image of each slice: its ending (".brain.tga"), its layout, and the
// windows of its channels (one grey, or red, green and blue).
struct ImageDescription {
  std::string ending;
  ImageLayout layout;
  std::vector<std::size_t> channels;
};

// The layout of an image whose pixels take these windows as channels:
// three make a colour image, one a grey image (is_colour()).
ImageLayout layout_of_channels(ImageLayout layout, const std::vector<std::size_t>& channels);

// What the report prints and checks beside each file's result.
struct ReportFields {
  bool show_stats = false;  // -s
  bool quiet = false;       // -q
  // The inputs, for the size warning and a raw slice's densities.
  InputDescription input;
  // The windows whose output extremes the -s lines give, in order: each
  // channel of each image.
  std::vector<std::size_t> channel_windows;
};

struct RunDescription {
  InputDescription input;
  Naming naming;  // how the plan names the images
  std::vector<WindowDescription> windows;  // each once, in the order first given
  // Each window's mapping of a raw slice's samples, in the order of
  // `windows`, ready before any worker starts.
  std::vector<SampleMapping> mappings;
  std::vector<ImageDescription> images;  // the grey images, then the colour one
  // --name: the images' names are a template's, and a frame's number goes
  // before each one's extension instead of after its base name.
  bool templated_names = false;
  ReplacementPolicy replacement;  // its durability and new files' permissions
  ReportFields report;
};

// The length a raw slice of this size and header count has.
std::int64_t expected_length(const SliceSize& size, std::int16_t header_blocks);

// The run that the options and their windows describe.
RunDescription describe_run(const SeriesOptions& options, const WindowSet& windows);

}  // namespace denwin::series
