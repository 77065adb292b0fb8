// The command line of denwin-series, read in the getopt style:
//
//   denwin-series [-l LOWER] [-u UPPER] [-h BLOCKS] [-s] [-q] [-o FOLDER]
//                 [-j JOBS] [--centre C --width W] [--window W]...
//                 [--rgb R,G,B] [--function F] [--invert] [--no-data RULE]
//                 [--window-file FILE] [--preset NAME=C,W]... [--list-windows]
//                 [--input auto|raw|dicom] [--size WxH] [--sample-format F]
//                 [--rescale SLOPE,INTERCEPT] [--first-row top|bottom]
//                 [--strict] [--format tga|png|pgm] [--png-level N]
//                 [--origin top|bottom] [--name TEMPLATE] [--update]
//                 [--no-sync] [--shard K/N] FILE...
//   denwin-series [OPTION]... --files-from=LIST [-0]
//   denwin-series --merge-stats FILE...
//
// A value is glued to its letter or is the next argument (-l-160, -l -160),
// and a long option takes it after "=" or as the next argument.  A long
// option may be shortened to any prefix that begins no other.  Letters
// without values bundle (-sj4).  Options and names may come in any order;
// "--" makes every later argument a name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "density/rescale.h"
#include "image/geometry.h"
#include "image/image_layout.h"
#include "density/window_function.h"
#include "series/presets.h"

namespace denwin::series {

// Which inputs are read as data sets (DICOM): under kAuto, those with the
// marker at bytes 128 to 131; every other input is a raw slice.
enum class InputKind { kAuto, kRaw, kDicom };

// A --window as given: a preset's name, a data set's own window, or a
// centre and a width.
struct WindowChoice {
  const char* given = nullptr;  // as written: the preset's name, "file:N" or "C,W"
  int file_window = 0;          // file:N: N (file: 1); else 0
  bool centred = false;         // C,W: the window below
  CentredWindow window;
};

// The options that choose the windows and how they map a density.
struct WindowOptions {
  // The window on densities, after the rescale, in units of 10^-9: -l and
  // -u, or the bounds of --centre and --width.
  std::int64_t lower = 0;
  std::int64_t upper = 255 * kNanosPerUnit;
  bool bounds_given = false;          // -l, -u, --centre or --width
  bool centred = false;               // --centre and --width
  CentredWindow centred_window;       // of --centre and --width
  // --window, in the order given.
  std::vector<WindowChoice> windows;
  const char* rgb = nullptr;          // --rgb: three preset names, or none
  bool function_given = false;
  WindowFunction function = WindowFunction::kBounds;
  bool invert = false;
  NoData no_data = NoData::kWhite;
};

struct SeriesOptions : WindowOptions {
  std::int16_t header_blocks = 1;
  SliceSize size;
  SampleFormat sample_format = SampleFormat::kS16le;
  Rescale rescale;
  ImageFormat format = ImageFormat::kTarga;
  int png_level = kPngDefaultLevel;  // --png-level
  bool top_origin = false;  // --origin=top, for Targa images
  // --first-row=top: a raw slice's first row is the picture's top row.
  bool first_row_top = false;
  bool show_stats = false;
  const char* output_folder = nullptr;  // none: each image beside its input
  int jobs = 0;                         // 0: one thread per core available
  bool durable = true;                  // --no-sync: false
  std::vector<const char*> names;       // point into the argument list
  // The names are read from this file instead ("-": standard input), one
  // a line or, with -0, separated by NUL bytes.
  const char* files_from = nullptr;
  bool nul_separated = false;
  const char* window_file = nullptr;  // --window-file
  // --preset=NAME=C,W, in the order given: presets that override the
  // built-in ones and the window file's.
  std::vector<Preset> presets;
  bool quiet = false;   // -q: no warning
  bool strict = false;  // --strict: a file whose size does not fit fails
  // --update: an input whose images are all newer than it is skipped.
  bool update = false;
  // --name: each image's path under its folder, as a template of fields.
  const char* name_template = nullptr;
  // --shard=K/N: of the names, only those at the places p (from 1, in the
  // order of the names) with (p - 1) mod N = K - 1 are converted; the plan
  // and its checks still cover every name.
  long long shard = 1;
  long long shards = 1;
  bool no_data_given = false;  // --no-data: also for data sets, whose own default is black
  InputKind input = InputKind::kAuto;
};

constexpr long long kMostShards = 1000000000;

constexpr int kMostJobs = 256;

enum class Request { kConvert, kListWindows, kMergeStats, kHelp, kVersion, kUsageError };

struct CommandLine {
  Request request = Request::kConvert;
  SeriesOptions options;  // complete for kConvert; for kMergeStats its names
  std::string error;      // for kUsageError: the message, without the program's name
};

// Reads the arguments that follow the program's name.  Every value is
// read strictly: an optional sign and decimal digits, nothing else, within
// the option's range; a density or a width may have a point and one to
// nine digits after it.  The window must not be empty or reversed, --origin
// is for Targa images only, PNG needs a build with PNG, and
// either names or --files-from must be given, not both.
CommandLine parse_series_command_line(int count, const char* const* args);


}  // namespace denwin::series
