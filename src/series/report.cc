/*
 * Turns the results of files into messages on standard error and statistics lines on the data
 * output, and gathers what the end of the run needs. Report::file takes one result at a time,
 * prints its size warning and outcome, and hands a completed file on to the -s lines and the
 * series' running extremes. finish() prints those extremes and gives the verdict, so it comes
 * after the last file. Messages clear the progress line first, because both share one stream.
 * Failed writes of the data output stay in DataOutput and do not enter the verdict.
 */
#include "series/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "image/geometry.h"
#include "platform/platform.h"
#include "series/messages.h"
#include "series/quoting.h"

namespace denwin::series {

namespace {

constexpr auto kFirstDraw = std::chrono::milliseconds(500);
constexpr auto kRedraw = std::chrono::milliseconds(200);

std::int64_t header_bytes(std::int64_t blocks) {
  return std::max<std::int64_t>(blocks, 0) * kHeaderBlockBytes;
}

}  // namespace

void DataOutput::print(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  // Cleared first, so that a reason found by check() comes from this call and not from an earlier
  // one.
  errno = 0;
  const int result = std::vfprintf(stream_, pattern, args);
  va_end(args);
  check(result);
}

void DataOutput::flush() {
  errno = 0;
  check(std::fflush(stream_));
}

// The stream's error flag is tested beside the result, since it stays set after a failed write
// even when a later call succeeds. Once failure_ is set, further calls change nothing.
void DataOutput::check(int result) {
  if (failure_ != 0 || (result >= 0 && !std::ferror(stream_))) return;
  // A stream can fail without a reason from the system: a write that took
  // nothing.
  failure_ = errno != 0 ? errno : EIO;
}

Progress::Progress(std::FILE* err, std::size_t total)
    : err_(err), total_(total), shown_(platform::is_terminal(err)), start_(Clock::now()) {}

void Progress::update(std::size_t finished) {
  if (!shown_) return;
  const Clock::time_point now = Clock::now();
  // The first test keeps the line out of runs shorter than half a second, and keeps the divisor
  // below at 0.5 or more.
  if (now - start_ < kFirstDraw || now - drawn_at_ < kRedraw) return;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  clear();
  drawn_ = std::fprintf(err_, "%zu/%zu slices, %.0f slices/s", finished, total_,
                        static_cast<double>(finished) / seconds);
  std::fflush(err_);
  drawn_at_ = now;
}

// Carriage returns around drawn_ spaces blank the line and leave the cursor at its start: the 26
// characters of "12/100 slices, 24 slices/s" take 26 spaces. A negative count, from a failed
// fprintf, leaves nothing to clear.
void Progress::clear() {
  if (drawn_ <= 0) return;
  std::fprintf(err_, "\r%*s\r", drawn_, "");
  std::fflush(err_);
  drawn_ = 0;
}

std::optional<std::string> size_warning(const char* name, std::int64_t length,
                                        const SliceSize& size, std::int16_t header_blocks,
                                        bool refusal) {
  const std::int64_t expected = expected_length(size, header_blocks);
  if (length == expected) return std::nullopt;
  const std::string size_given =
      size == SliceSize{} ? "" : format_text(kSizeGiven, size.width, size.height);
  std::string warning = format_text(refusal ? kSizeRefusal : kSizeWarning, name, static_cast<long long>(length),
                                    static_cast<long long>(expected), size_given.c_str(),
                                    header_blocks);
  // The header count given is tried first, then 0 and 1, each with the sides in ascending order,
  // and the first fit wins. A given 0 or 1 comes round twice without effect, since its lengths
  // have already failed to match.
  for (const int blocks : {static_cast<int>(header_blocks), 0, 1}) {
    for (const int side : {256, 512, 768, 1024, 2048}) {
      const SliceSize square{side, side};
      // The size given is passed over, as a wrong header count for it is left to the hint after
      // the loops.
      if (square == size || header_bytes(blocks) + square.sample_bytes() != length) continue;
      if (header_bytes(blocks) == header_bytes(header_blocks))
        return warning + format_text(kSquareWouldFit, side);
      return warning + format_text(kSquareAndHeaderWouldFit, side, blocks);
    }
  }
  // What remains beside the samples must be whole blocks: three blocks over suggest a count of 3,
  // nothing over suggests 0. A file shorter than the samples gets no hint, nor does a count too
  // large for the 16 bits of header_blocks.
  const std::int64_t spare = length - size.sample_bytes();
  if (spare >= 0 && spare % kHeaderBlockBytes == 0 && spare / kHeaderBlockBytes <= INT16_MAX)
    warning += format_text(kSizeWouldFit, static_cast<long long>(spare / kHeaderBlockBytes));
  return warning;
}

std::pair<std::string, std::string> density_range(const DensityStats& stats,
                                                  SampleFormat format, const Rescale& rescale) {
  std::string low = decimal_text(density_nanos(rescale, stored_value(stats.input_min, format)));
  std::string high = decimal_text(density_nanos(rescale, stored_value(stats.input_max, format)));
  // A negative slope reverses the order: with a slope of -1, the stored extremes 10 and 20 give
  // the higher density first.
  if (rescale.slope < 0) std::swap(low, high);
  return {low, high};
}

void add_to_series(SeriesStats& series, const DensityStats& file) {
  // The first file is copied whole, so that the starting values of a default DensityStats never
  // count as extremes.
  if (!series.any) {
    series.any = true;
    series.stats = file;
    return;
  }
  series.stats.input_min = std::min(series.stats.input_min, file.input_min);
  series.stats.input_max = std::max(series.stats.input_max, file.input_max);
  series.stats.output_min = std::min(series.stats.output_min, file.output_min);
  series.stats.output_max = std::max(series.stats.output_max, file.output_max);
}

std::string stats_line(const std::string& name, const std::string& low, const std::string& high,
                       const std::vector<DensityStats>& by_window,
                       const std::vector<std::size_t>& reported) {
  std::string line = format_text(kStatsStart, name.c_str(), low.c_str(), high.c_str());
  // The entries of reported are indices into by_window, so {0, 2} prints the levels of the first
  // and third windows; each must be below by_window.size().
  for (const std::size_t window : reported)
    line += format_text(kStatsWindow, by_window[window].output_min, by_window[window].output_max);
  return line + "\n";
}

void say(std::FILE* err, const std::string& message) {
  std::fprintf(err, "%s: %s\n", kProgram, message.c_str());
}

// The plan and the data output are held by reference and must outlive the report. folder_failed_
// shares its indices with plan.folders.
Report::Report(ReportFields fields, const Plan& plan, DataOutput& out, std::FILE* err)
    : fields_(std::move(fields)),
      plan_(plan),
      out_(out),
      err_(err),
      progress_(err, plan.jobs.size()),
      out_on_terminal_(platform::same_terminal(out.stream(), err)),
      folder_failed_(plan.folders.size(), false) {}

void Report::say(const std::string& message) {
  progress_.clear();
  series::say(err_, message);
}

void Report::file(std::size_t index, const FileResult& result) {
  const InputDescription& input = fields_.input;
  const Job& job = plan_.jobs[index];
  const std::string shown = shown_name(job.input);
  const char* name = shown.c_str();
  const bool refused = result.outcome == FileOutcome::kSizeRefused;
  // A data set describes itself, so only raw slices are measured against the size given. A refusal
  // is said even under quiet, being the only message its outcome gets.
  if (result.sized && !result.data_set && (refused || !fields_.quiet))
    if (const auto warning =
            size_warning(name, result.size, input.size, input.header_blocks, refused))
      say(*warning);
  switch (result.outcome) {
    case FileOutcome::kSizeRefused:
      all_converted_ = false;
      break;
    case FileOutcome::kCompleted:
      completed(shown, result);
      break;
    case FileOutcome::kOpenFailed:
      say(format_text(kCannotOpen, name, std::strerror(result.reason)));
      all_converted_ = false;
      break;
    case FileOutcome::kReadFailed:
      say(format_text(kCannotRead, name, std::strerror(result.reason)));
      all_converted_ = false;
      break;
    case FileOutcome::kWriteFailed:
      // The index counts in frame_images when that list is filled, else in the images of the job,
      // so the list is chosen before it is indexed.
      say(format_text(kCannotWrite, name,
                      shown_name(result.frame_images.empty()
                                          ? images_of(job, result.data_set)[result.image]
                                                             : result.frame_images[result.image])
                          .c_str(),
                      std::strerror(result.reason)));
      all_converted_ = false;
      break;
    case FileOutcome::kStopped:
      all_converted_ = false;
      break;
    case FileOutcome::kRefused:
      say(format_text(kDicomRefused, name, result.refusal.c_str()));
      all_converted_ = false;
      break;
  }
  // Handled apart from the outcome, since a completed file can still carry the failed flush of a
  // folder.
  if (result.folder_reason != 0) folder_failed(result.failed_folder, result.folder_reason);
}

void Report::completed(const std::string& shown, const FileResult& result) {
  const InputDescription& input = fields_.input;
  // One line for each source of pictures: the file, or each frame of a
  // data set of several, as NAME#N.
  std::vector<FileResult::Frame> sources = result.frames;
  if (sources.empty())
    sources.push_back({result.stats, result.densities_known, result.lowest, result.highest});
  for (std::size_t f = 0; f < sources.size(); ++f) {
    FileResult::Frame& source = sources[f];
    // The densities' extremes: a data set's own, else from the lane values.
    if (!result.data_set) {
      // The input extremes describe the file's samples, whichever the window, so the first entry
      // serves; stats must not be empty here.
      const DensityStats& lanes = source.stats.front();
      source.densities_known = true;
      source.lowest =
          density_nanos(input.rescale, stored_value(lanes.input_min, input.sample_format));
      source.highest =
          density_nanos(input.rescale, stored_value(lanes.input_max, input.sample_format));
      if (input.rescale.slope < 0) std::swap(source.lowest, source.highest);
    }
    if (fields_.show_stats) {
      // Needed only when both streams reach one terminal; the flush after printing then puts the
      // line out before progress is drawn again.
      if (out_on_terminal_) progress_.clear();
      const std::string low = source.densities_known ? decimal_text(source.lowest) : "-";
      const std::string high = source.densities_known ? decimal_text(source.highest) : "-";
      const std::string label =
          result.frames.empty() ? shown : shown + "#" + std::to_string(f + 1);
      out_.print("%s", stats_line(label, low, high, source.stats, fields_.channel_windows).c_str());
      if (out_on_terminal_) out_.flush();
    }
    if (source.densities_known) {
      densities_.lowest =
          densities_.any ? std::min(densities_.lowest, source.lowest) : source.lowest;
      densities_.highest =
          densities_.any ? std::max(densities_.highest, source.highest) : source.highest;
      densities_.any = true;
    }
    totals_.resize(source.stats.size());
    for (std::size_t w = 0; w < source.stats.size(); ++w)
      add_to_series(totals_[w], source.stats[w]);
  }
}

void Report::folder_failed(std::size_t index, int reason) {
  all_converted_ = false;
  if (folder_failed_[index]) return;
  folder_failed_[index] = true;
  // The folder as the images' names spell it, without its last separator.
  std::string folder = plan_.folders[index];
  // An empty name is the current folder. "out/" becomes "out", while "/" alone is kept, since
  // dropping its only character would leave nothing.
  if (folder.empty()) folder = ".";
  if (folder.size() > 1 && platform::folder_length(folder.c_str()) == folder.size())
    folder.pop_back();
  say(format_text(kCannotFlushFolder, shown_name(folder).c_str(), std::strerror(reason)));
}

bool Report::finish() {
  progress_.clear();
  // With no completed file there are no extremes to give, so the series line is left out.
  if (fields_.show_stats && !totals_.empty() && totals_.front().any) {
    std::vector<DensityStats> by_window;
    for (const SeriesStats& window : totals_) by_window.push_back(window.stats);
    const std::string low = densities_.any ? decimal_text(densities_.lowest) : "-";
    const std::string high = densities_.any ? decimal_text(densities_.highest) : "-";
    out_.print("%s", stats_line("", low, high, by_window, fields_.channel_windows).c_str());
  }
  return all_converted_;
}

}  // namespace denwin::series
