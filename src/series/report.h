// What a series run prints, in the order of the names: each file's
// messages on standard error, its -s line on standard output, and at the
// end the line for the whole series.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>
#include <utility>
#include <vector>

#include "density/stats.h"
#include "series/command_line.h"
#include "series/output.h"
#include "series/plan.h"
#include "series/progress.h"
#include "series/result.h"

namespace denwin::series {

// The warning for a file whose length does not fit the slice's size and the
// header count, or nothing (without the program's name).  Its hint, when
// one fits: a square of 256, 512, 768, 1024 or 2048 with the header count
// given, or with 0 or 1 block; else a header count for the size given.
// With `refusal`, the same as the error of --strict, without "warning:".
std::optional<std::string> size_warning(const char* name, std::int64_t length,
                                        const SliceSize& size, std::int16_t header_blocks,
                                        bool refusal = false);

// The length a file of this size and header count has.
std::int64_t expected_length(const SliceSize& size, std::int16_t header_blocks);

// The extremes of the densities read, from those of the lane values, as
// exact decimals: the lowest first, whatever the slope's sign.
std::pair<std::string, std::string> density_range(const DensityStats& stats,
                                                  SampleFormat format, const Rescale& rescale);

// The true extremes of the series so far, across its converted files.
struct SeriesStats {
  bool any = false;
  DensityStats stats;
};
void add_to_series(SeriesStats& series, const DensityStats& file);

// A -s line: the name, the densities `low` and `high`, then the output
// extremes of each window in `reported`, tab-separated.
std::string stats_line(const std::string& name, const std::string& low, const std::string& high,
                       const std::vector<DensityStats>& by_window,
                       const std::vector<std::size_t>& reported);

// One message line on `err`: "denwin-series: " and the message.
void say(std::FILE* err, const std::string& message);

class Report {
 public:
  // `reported`: the windows whose output extremes the -s lines give.
  Report(const SeriesOptions& options, const Plan& plan, std::vector<std::size_t> reported,
         DataOutput& out, std::FILE* err);

  // A message line, once the progress line is out of the way.
  void say(const std::string& message);

  // What file `index` came to.
  void file(std::size_t index, const FileResult& result);

  // While the next file is awaited.
  void waiting(std::size_t finished) { progress_.update(finished); }

  // The series line (-s) and the end of the progress line; true when every
  // file converted and every folder was flushed.
  bool finish();

  // The end of the progress line alone, when a signal ends the run.
  void interrupted() { progress_.clear(); }

 private:
  const SeriesOptions& options_;
  const Plan& plan_;
  DataOutput& out_;
  std::FILE* err_;
  Progress progress_;
  bool out_on_terminal_;  // standard output is the terminal of the progress line
  std::vector<bool> folder_failed_;  // said once a folder
  // The extremes of the series' densities after the rescale.
  struct {
    bool any = false;
    Nanos lowest = 0, highest = 0;
  } densities_;
  std::vector<std::size_t> reported_;
  std::vector<SeriesStats> totals_;  // for each window
  bool all_converted_ = true;
};

}  // namespace denwin::series
