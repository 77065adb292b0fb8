// A series run: every slice converted by worker threads, each image
// written to a temporary file and renamed into place, the messages and -s
// lines printed in the order of the names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "density/stats.h"
#include "series/command_line.h"

namespace denwin::series {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // some file failed; each is named
constexpr int kExitUsage = 2;    // nothing was read or written

// How a run ends: with a status, or by the stop signal it received, which
// the program then ends by.
struct SeriesEnding {
  int status = kExitSuccess;
  int signal = 0;
};

// The warning for a file whose size does not fit the header count, or
// nothing (without the program's name).
std::optional<std::string> size_warning(const char* name, std::int64_t size,
                                        std::int16_t header_blocks);

// The true extremes of the series so far, across its converted files.
struct SeriesStats {
  bool any = false;
  DensityStats stats;
};
void add_to_series(SeriesStats& series, const DensityStats& file);

// Converts the series.  Messages go to `err`, -s lines to `out`.
SeriesEnding run_series(const SeriesOptions& options, std::FILE* out, std::FILE* err);

// The whole program after its name: reads the command line, then prints
// the help, the version or the usage error, or runs the series.
SeriesEnding run_program(int count, const char* const* args, std::FILE* out, std::FILE* err);

}  // namespace denwin::series
