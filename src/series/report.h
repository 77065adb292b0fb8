// What a series run prints, in the order of the names: each file's
// messages on standard error, its -s line on standard output, and at the
// end the line for the whole series; the progress line on a terminal, and
// standard output, whose every write is checked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "density/stats.h"
#include "series/job.h"
#include "series/plan.h"
#include "series/run.h"

namespace denwin::series {

// Standard output of a run: the help, the version and the -s lines.  Each
// write is checked as it is made, and the reason of the first that fails
// is kept for the message at the end, since later calls may leave errno
// saying something else.
class DataOutput {
 public:
  explicit DataOutput(std::FILE* stream) : stream_(stream) {}

#if defined(__GNUC__)
  __attribute__((format(printf, 2, 3)))
#endif
  void print(const char* pattern, ...);

  // Hands what is held to the system now.
  void flush();

  // The errno of the first write that failed, or 0 while none has.
  int failure() const { return failure_; }

  std::FILE* stream() const { return stream_; }

 private:
  // After a call that returned `result` (negative or EOF on failure).
  void check(int result);

  std::FILE* stream_;
  int failure_ = 0;
};

// The progress line on a terminal: drawn once a run has lasted a while,
// redrawn a few times a second with the count of files finished, cleared
// before anything else is written to the terminal and at the end.
class Progress {
 public:
  // Drawn on `err` only when it is a terminal.
  Progress(std::FILE* err, std::size_t total);

  void update(std::size_t finished);
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* err_;
  std::size_t total_;
  bool shown_;
  Clock::time_point start_;
  Clock::time_point drawn_at_;
  int drawn_ = 0;  // characters on the line now
};

// The warning for a file whose length does not fit the slice's size and the
// header count, or nothing (without the program's name).  Its hint, when
// one fits: a square of 256, 512, 768, 1024 or 2048 with the header count
// given, or with 0 or 1 block; else a header count for the size given.
// With `refusal`, the same as the error of --strict, without "warning:".
std::optional<std::string> size_warning(const char* name, std::int64_t length,
                                        const SliceSize& size, std::int16_t header_blocks,
                                        bool refusal = false);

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
  Report(ReportFields fields, const Plan& plan, DataOutput& out, std::FILE* err);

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
  // The -s lines of a file converted, and its part of the series' line.
  void completed(const std::string& shown, const FileResult& result);
  // The flush of folder `index` failed, for `reason`: said once a folder.
  void folder_failed(std::size_t index, int reason);

  const ReportFields fields_;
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
  std::vector<SeriesStats> totals_;  // for each window
  bool all_converted_ = true;
};

}  // namespace denwin::series
