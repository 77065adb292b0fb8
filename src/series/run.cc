#include "series/run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "convert/convert.h"
#include "series/messages.h"
#include "series/name_list.h"
#include "series/plan.h"
#include "series/quoting.h"
#include "series/text.h"

namespace denwin::series {

namespace {

// The extremes of a file start at the far ends of their ranges, so that
// they end as the true extremes.
constexpr DensityStats kTrueStart{32767, -32768, 255, 0};

// Workers run at most this many files per thread ahead of the printer.
constexpr std::size_t kFilesAheadPerThread = 4;

using Clock = std::chrono::steady_clock;

enum class Outcome { kConverted, kOpenFailed, kReadFailed, kWriteFailed, kStopped };

struct FileResult {
  Outcome outcome = Outcome::kConverted;
  int reason = 0;      // errno of the failure
  bool sized = false;  // a regular file, `size` bytes long
  std::int64_t size = 0;
  DensityStats stats;
};

// The temporary file a worker is writing, so that a stop can remove it.
// The worker and the stopping thread take turns under `lock`.
struct TemporarySlot {
  std::mutex lock;
  std::string name;     // empty: none
  bool closed = false;  // the run is stopping: no new temporary, no rename
};

// What one thread reuses from file to file.
struct Worker {
  SliceReader reader;
  TargaWriter writer;
  TemporarySlot temporary;
  std::minstd_rand random;
};

// Shared by the printer and the workers.  Held by every worker, so that a
// worker left running when a signal ends the run never outlives it.
struct Series {
  Series(const SeriesOptions& given, std::size_t threads)
      : options(given),
        window(make_density_window(given.lower, given.upper)),
        count(given.names.size()),
        ahead(kFilesAheadPerThread * threads),
        results(ahead),
        done(ahead, false) {}

  const SeriesOptions options;
  const DensityWindow window;
  const std::size_t count;
  const std::size_t ahead;  // files claimed and not yet printed, at most

  std::mutex lock;
  std::condition_variable ready;  // the file the printer awaits is done
  std::condition_variable space;  // the printer has moved on
  std::size_t next = 0;           // the next file to claim
  std::size_t printed = 0;        // files printed; the printer awaits this one
  bool stopping = false;
  bool printer_converts = false;  // the system gave no thread: the printer converts
  std::vector<FileResult> results;  // file i at i % ahead
  std::vector<bool> done;
  std::vector<std::unique_ptr<Worker>> workers;
};

// Creates the image's temporary file under a fresh random suffix.
bool create_temporary(const std::string& image, std::minstd_rand& random, std::string& name,
                      platform::Handle& handle) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  bool short_form = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix(6, ' ');
    for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
    name = temporary_name(image, suffix, short_form);
    if (platform::create_exclusive(name.c_str(), handle)) return true;
    if (errno == ENAMETOOLONG && !short_form) {
      short_form = true;  // the image's name may still fit
      continue;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

FileResult failed(Outcome outcome, int reason, FileResult result = {}) {
  result.outcome = outcome;
  result.reason = reason;
  return result;
}

// Open, skip the header, create the temporary, convert, rename.
FileResult convert_one(const Series& series, Worker& worker, const char* input) {
  FileResult result;
  SliceReader& reader = worker.reader;
  TargaWriter& writer = worker.writer;
  TemporarySlot& slot = worker.temporary;
  if (!reader.open(input)) return failed(Outcome::kOpenFailed, errno);
  result.sized = platform::regular_file_size(reader.handle, result.size);
  if (!reader.skip_header(series.options.header_blocks)) {
    const int reason = errno;
    reader.close();
    return failed(Outcome::kReadFailed, reason, result);
  }

  const std::string image = image_name(input, series.options.output_folder);
  std::string temporary;
  platform::Handle handle = platform::kNoHandle;
  {
    std::lock_guard<std::mutex> hold(slot.lock);
    if (slot.closed || !create_temporary(image, worker.random, temporary, handle)) {
      const int reason = errno;
      reader.close();
      return failed(slot.closed ? Outcome::kStopped : Outcome::kWriteFailed, reason, result);
    }
    slot.name = temporary;
  }
  writer.adopt(handle);
  const ConversionOutcome conversion = convert_slice(reader, series.window, writer, kTrueStart);
  const int reason = errno;
  result.stats = conversion.stats;

  std::lock_guard<std::mutex> hold(slot.lock);
  if (conversion.result != ConversionResult::kCompleted) {
    reader.close();
    writer.discard();
    if (!slot.closed) platform::remove_file(temporary.c_str());
    slot.name.clear();
    return failed(conversion.result == ConversionResult::kReadFailed ? Outcome::kReadFailed
                                                                     : Outcome::kWriteFailed,
                  reason, result);
  }
  // A stop has removed the temporary already.
  if (slot.closed) return failed(Outcome::kStopped, 0, result);
  slot.name.clear();
  if (!platform::rename_replacing(temporary.c_str(), image.c_str())) {
    const int rename_reason = errno;
    platform::remove_file(temporary.c_str());
    return failed(Outcome::kWriteFailed, rename_reason, result);
  }
  return result;
}

void work(std::shared_ptr<Series> series, Worker* worker) {
  for (;;) {
    std::size_t index;
    {
      std::unique_lock<std::mutex> hold(series->lock);
      series->space.wait(hold, [&] {
        return series->stopping || series->next >= series->count ||
               series->next < series->printed + series->ahead;
      });
      if (series->stopping || series->next >= series->count || platform::stop_signal() != 0)
        return;
      index = series->next++;
    }
    const FileResult result = convert_one(*series, *worker, series->options.names[index]);
    std::lock_guard<std::mutex> hold(series->lock);
    series->results[index % series->ahead] = result;
    series->done[index % series->ahead] = true;
    if (index == series->printed) series->ready.notify_one();
  }
}

// Converts file `index`, the next one, in the printer's thread, when the
// system gave no thread to do it.
void convert_here(Series& series, std::size_t index) {
  const FileResult result =
      convert_one(series, *series.workers.front(), series.options.names[index]);
  std::lock_guard<std::mutex> hold(series.lock);
  series.next = index + 1;
  series.results[index % series.ahead] = result;
  series.done[index % series.ahead] = true;
}

// Removes every temporary file and lets no worker create or rename another.
void stop(Series& series) {
  {
    std::lock_guard<std::mutex> hold(series.lock);
    series.stopping = true;
  }
  series.space.notify_all();
  for (const auto& worker : series.workers) {
    TemporarySlot& slot = worker->temporary;
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.closed = true;
    if (!slot.name.empty()) platform::remove_file(slot.name.c_str());
    slot.name.clear();
  }
}

// The progress line on a terminal: drawn once a run has lasted a while,
// redrawn a few times a second, cleared before any message and at the end.
class Progress {
 public:
  Progress(std::FILE* err, std::size_t total)
      : err_(err), total_(total), shown_(platform::is_terminal(err)), start_(Clock::now()) {}

  void update(std::size_t done) {
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < kFirstDraw || now - drawn_at_ < kRedraw) return;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    clear();
    drawn_ = std::fprintf(err_, "%zu/%zu slices, %.0f slices/s", done, total_, done / seconds);
    std::fflush(err_);
    drawn_at_ = now;
  }

  void clear() {
    if (drawn_ <= 0) return;
    std::fprintf(err_, "\r%*s\r", drawn_, "");
    std::fflush(err_);
    drawn_ = 0;
  }

 private:
  static constexpr auto kFirstDraw = std::chrono::milliseconds(500);
  static constexpr auto kRedraw = std::chrono::milliseconds(200);
  std::FILE* err_;
  std::size_t total_;
  bool shown_;
  Clock::time_point start_;
  Clock::time_point drawn_at_;
  int drawn_ = 0;  // characters on the line now
};

// One message line on standard error.
void say(std::FILE* err, const std::string& message) {
  std::fprintf(err, "%s: %s\n", kProgram, message.c_str());
}

// The same, once the progress line is out of the way.
void say(std::FILE* err, Progress& progress, const std::string& message) {
  progress.clear();
  say(err, message);
}

// Prints what file `index` came to; true when it converted.
bool report(const Series& series, std::size_t index, const FileResult& result, std::FILE* out,
            std::FILE* err, Progress& progress, SeriesStats& totals) {
  const std::string shown = shown_name(series.options.names[index]);
  const char* name = shown.c_str();
  if (result.sized)
    if (const auto warning = size_warning(name, result.size, series.options.header_blocks))
      say(err, progress, *warning);
  switch (result.outcome) {
    case Outcome::kConverted:
      if (series.options.show_stats)
        std::fprintf(out, kFileStats, name, result.stats.input_min, result.stats.input_max,
                     result.stats.output_min, result.stats.output_max);
      add_to_series(totals, result.stats);
      return true;
    case Outcome::kOpenFailed:
      say(err, progress, format_text(kCannotOpen, name, std::strerror(result.reason)));
      return false;
    case Outcome::kReadFailed:
      say(err, progress, format_text(kCannotRead, name, std::strerror(result.reason)));
      return false;
    case Outcome::kWriteFailed:
      say(err, progress,
          format_text(kCannotWrite, name,
                      shown_name(image_name(series.options.names[index],
                                            series.options.output_folder)).c_str(),
                      std::strerror(result.reason)));
      return false;
    case Outcome::kStopped:
      return false;
  }
  return false;
}

// Prints each file's messages and -s line in the order of the names, as
// the workers finish them; returns at the end or when a signal stops the
// run.
SeriesEnding print_results(Series& series, std::FILE* out, std::FILE* err) {
  Progress progress(err, series.count);
  SeriesStats totals;
  bool all_converted = true;
  for (std::size_t index = 0; index < series.count; ++index) {
    if (series.printer_converts && platform::stop_signal() == 0) convert_here(series, index);
    FileResult result;
    {
      std::unique_lock<std::mutex> hold(series.lock);
      const std::size_t slot = index % series.ahead;
      // After a signal nothing more is printed once a file has been: the
      // signal may have cut its line short on a pipe that nobody reads.
      bool stopped = platform::stop_signal() != 0;
      while (!stopped && !series.done[slot]) {
        series.ready.wait_for(hold, std::chrono::milliseconds(50));
        if (series.done[slot]) break;
        stopped = platform::stop_signal() != 0;
        hold.unlock();
        progress.update(index);
        hold.lock();
      }
      if (stopped) {
        hold.unlock();
        stop(series);
        progress.clear();
        return {kExitFailure, platform::stop_signal()};
      }
      result = series.results[slot];
      series.done[slot] = false;
      series.printed = index + 1;
    }
    series.space.notify_all();
    if (!report(series, index, result, out, err, progress, totals)) all_converted = false;
    progress.update(index + 1);
  }
  progress.clear();
  if (series.options.show_stats && totals.any)
    std::fprintf(out, kSeriesStats, totals.stats.input_min, totals.stats.input_max,
                 totals.stats.output_min, totals.stats.output_max);
  return {all_converted ? kExitSuccess : kExitFailure, platform::stop_signal()};
}

}  // namespace

std::optional<std::string> size_warning(const char* name, std::int64_t size,
                                        std::int16_t header_blocks) {
  const std::int64_t header = std::max<std::int64_t>(header_blocks, 0) * kHeaderBlockBytes;
  const std::int64_t expected = header + kSliceBytes;
  if (size == expected) return std::nullopt;
  std::string warning = format_text(kSizeWarning, name, static_cast<long long>(size),
                                    static_cast<long long>(expected), header_blocks);
  const std::int64_t spare = size - kSliceBytes;
  if (spare >= 0 && spare % kHeaderBlockBytes == 0 && spare / kHeaderBlockBytes <= INT16_MAX)
    warning += format_text(kSizeWouldFit, static_cast<long long>(spare / kHeaderBlockBytes));
  return warning;
}

void add_to_series(SeriesStats& series, const DensityStats& file) {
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

SeriesEnding run_series(const SeriesOptions& options, std::FILE* out, std::FILE* err) {
  const std::vector<std::string> refusals = check_images(options);
  for (const std::string& refusal : refusals) say(err, refusal);
  if (!refusals.empty()) return {kExitUsage, 0};

  const std::size_t jobs = options.jobs > 0 ? static_cast<std::size_t>(options.jobs)
                                            : platform::available_cores();
  const std::size_t threads =
      std::min({jobs, options.names.size(), static_cast<std::size_t>(kMostJobs)});
  const auto series = std::make_shared<Series>(options, threads);
  if (series->window.width < kFullContrastWidth)
    say(err, format_text(kPoorContrast, series->window.width));

  std::random_device entropy;
  const auto seed = static_cast<std::uint32_t>(entropy()) ^
                    static_cast<std::uint32_t>(Clock::now().time_since_epoch().count());
  std::vector<std::thread> threads_running;
  for (std::size_t i = 0; i < threads; ++i) {
    series->workers.push_back(std::make_unique<Worker>());
    series->workers.back()->random.seed(seed + static_cast<std::uint32_t>(i) * 7919u);
  }
  // The stop signals come to this thread alone, so that they cut short a
  // message or -s line that a full pipe holds up.
  platform::hold_stop_signals(true);
  for (const auto& worker : series->workers) {
    try {
      threads_running.emplace_back(work, series, worker.get());
    } catch (const std::system_error&) {
      break;  // the system allows no more: those started do the work
    }
  }
  platform::hold_stop_signals(false);
  series->printer_converts = threads_running.empty();

  const SeriesEnding ending = print_results(*series, out, err);
  // After a stop a worker may still wait on a pipe; the signal ends it.
  for (std::thread& thread : threads_running) {
    if (ending.signal != 0)
      thread.detach();
    else
      thread.join();
  }
  return ending;
}

SeriesEnding run_program(int count, const char* const* args, std::FILE* out, std::FILE* err) {
  const CommandLine command = parse_series_command_line(count, args);
  SeriesEnding ending;
  switch (command.request) {
    case Request::kHelp:
      std::fputs(kHelp, out);
      break;
    case Request::kVersion:
      std::fprintf(out, "%s %s\n", kProgram, DENWIN_VERSION);
      break;
    case Request::kUsageError:
      say(err, command.error);
      std::fputs(kTryHelp, err);
      return {kExitUsage, 0};
    case Request::kConvert: {
      SeriesOptions options = command.options;
      NameList list;
      if (options.files_from != nullptr)
        if (const auto refusal =
                read_name_list(options.files_from, options.nul_separated, list, options.names)) {
          say(err, *refusal);
          return {kExitUsage, 0};
        }
      ending = run_series(options, out, err);
      break;
    }
  }
  // After a signal, the -s lines still held go out only if that cannot
  // wait: a full pipe would hold the run up for good.
  if (ending.signal != 0 && (std::ferror(out) || !platform::writable_now(out))) return ending;
  if (std::fflush(out) != 0 || std::ferror(out)) {
    say(err, format_text(kCannotWriteOutput, std::strerror(errno)));
    if (ending.status == kExitSuccess) ending.status = kExitFailure;
  }
  return ending;
}

}  // namespace denwin::series
