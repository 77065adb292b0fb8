#include "series/program.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include "density/rescale.h"
#include "platform/platform.h"
#include "series/messages.h"
#include "series/name_list.h"
#include "series/plan.h"
#include "series/presets.h"
#include "series/windows.h"
#include "series/report.h"
#include "series/run.h"
#include "series/scheduler.h"
#include "series/shard.h"
#include "series/update.h"

namespace denwin::series {

std::size_t kept_for_image(const ImageLayout& layout) { return ImageWriter::kept_bytes(layout); }

// Rounds down, but never below one job, so a job that keeps more than the whole bound can still
// run. A job that keeps nothing gets kMostJobs, which also avoids dividing by zero. With 256 MiB
// and a small buffer a job, 800 MiB gives 3.
std::size_t most_jobs_for(std::size_t kept) {
  return kept == 0 ? kMostJobs : std::max<std::size_t>(1, kKeptInFlight / kept);
}

std::size_t most_jobs_for(const ImageLayout& layout) { return most_jobs_for(kept_for_image(layout)); }

namespace {

// A list or a window file that cannot be read refuses the run, unless a
// stop signal cut its reading short (a FIFO that nobody writes holds the
// open or the read): then the run ends by that signal, saying nothing.
SeriesEnding refused(std::FILE* err, const std::string& refusal) {
  // Asked before anything is printed, since an interrupted read also arrives here as a refusal.
  if (const int signal_number = platform::stop_signal()) return {kExitFailure, signal_number};
  say(err, refusal);
  return {kExitUsage, 0};
}

// The shards' -s lines in `names`, merged on `out`, all or nothing.
SeriesEnding merge_stats_files(const std::vector<const char*>& names, DataOutput& out,
                               std::FILE* err) {
  std::vector<ShardStats> shards;
  for (const char* name : names) {
    shards.push_back({name, {}});
    if (const auto refusal = read_stats_file(name, shards.back().text)) {
      say(err, *refusal);
      return {kExitFailure, 0};
    }
  }
  std::string refusal;
  const auto merged = merge_stats(shards, refusal);
  if (!merged) {
    say(err, refusal);
    return {kExitFailure, 0};
  }
  out.print("%s", merged->c_str());
  return {kExitSuccess, 0};
}

// The built-in presets, then those of the window file, then those of
// --preset, each overriding an earlier one of its name.
std::optional<std::string> run_presets(const SeriesOptions& options, std::vector<Preset>& presets) {
  presets = built_in_presets();
  if (options.window_file != nullptr)
    if (auto refusal = read_window_file(options.window_file, presets)) return refusal;
  for (const Preset& given : options.presets) {
    const auto same = std::find_if(presets.begin(), presets.end(),
                                   [&](const Preset& preset) { return preset.name == given.name; });
    if (same == presets.end())
      presets.push_back(given);
    else
      *same = given;
  }
  return std::nullopt;
}

// A window too narrow for full contrast, unless a preset chosen by its
// name, knowing its width.
void warn_of_narrow_windows(const WindowSet& windows, Report& report) {
  for (const RunWindow& window : windows.windows) {
    if (window.width >= kFullContrastWidth * kNanosPerUnit || window.named) continue;
    const std::string width = decimal_text(window.width);
    report.say(window.label.empty()
                   ? format_text(kNarrowWindow, width.c_str())
                   : format_text(kNarrowWindowOf, window.label.c_str(), width.c_str()));
  }
}

// A run that a signal or a failure ended before its last file.
SeriesEnding cut_short(const RunEnding& ran, Report& report, std::FILE* err) {
  if (ran.signal == 0) {
    cannot_go_on(err, ran.failure);
    return {kExitFailure, 0};
  }
  report.interrupted();
  // What --update would do next; said only when it cannot wait for a
  // standard error that nobody reads.
  const StopCounts& stopped = ran.stopped;
  if (platform::writable_now(err))
    say(err, format_text(kStopCounts, static_cast<long long>(stopped.finished),
                         static_cast<long long>(stopped.failed),
                         static_cast<long long>(stopped.not_started)));
  return {kExitFailure, ran.signal};
}

// The series, its names read from `list` where not given.
SeriesEnding convert_series(const SeriesOptions& options, std::unique_ptr<NameList> list,
                            DataOutput& out, std::FILE* err) {
  SeriesEnding ending;
  // No memory for the plan or the report: the run fails, saying so,
  // instead of aborting.
  try {
    ending = run_series(options, out, err);
  } catch (const std::bad_alloc&) {
    cannot_go_on(err, ENOMEM);
    ending = {kExitFailure, 0};
  }
  // Workers that a signal leaves running may read the names until the
  // process ends.
  if (ending.signal != 0) static_cast<void>(list.release());
  return ending;
}

}  // namespace

void cannot_go_on(std::FILE* err, int reason) {
  // Written without allocating: there may be no memory for more.
  std::fputs(kProgram, err);
  std::fputs(": ", err);
  std::fputs(kCannotGoOn, err);
  std::fputs(std::strerror(reason), err);
  std::fputs("\n", err);
}

SeriesEnding run_series(const SeriesOptions& options, DataOutput& out, std::FILE* err) {
  std::vector<Preset> presets;
  if (const auto refusal = run_presets(options, presets)) return refused(err, *refusal);
  const auto settled = settle_windows(options, options.format, presets);
  if (const auto* refusal = std::get_if<std::string>(&settled)) {
    say(err, *refusal);
    std::fputs(kTryHelp, err);
    return {kExitUsage, 0};
  }
  const WindowSet& windows = std::get<WindowSet>(settled);
  RunDescription run = describe_run(options, windows);
  std::vector<std::string> endings;
  std::size_t kept_bytes = 0;  // what a job keeps for its images
  for (const ImageDescription& image : run.images) {
    endings.push_back(image.ending);
    kept_bytes += kept_for_image(image.layout);
  }

  const std::size_t jobs =
      options.jobs > 0 ? static_cast<std::size_t>(options.jobs) : platform::available_cores();
  Plan whole = make_plan(options.names, run.naming, endings, {options.shard, options.shards}, jobs);
  for (const std::string& refusal : whole.refusals) say(err, refusal);
  if (!whole.refusals.empty()) return {kExitUsage, 0};
  keep_share(whole, options.shard, options.shards);
  const std::size_t share = whole.jobs.size();
  const std::size_t skipped = options.update ? drop_up_to_date(whole) : 0;
  make_subfolders(whole, run.replacement.durable);
  const auto plan = std::make_shared<const Plan>(std::move(whole));

  Report report(run.report, *plan, out, err);
  Schedule schedule{jobs, std::move(run), std::make_shared<PixelBudget>(kPixelsInFlight)};
  schedule.threads = std::min(
      {schedule.threads, static_cast<std::size_t>(kMostJobs), most_jobs_for(kept_bytes)});
  if (!options.quiet) warn_of_narrow_windows(windows, report);
  const RunEnding ran = run_jobs(
      plan, schedule, [&](std::size_t index, const FileResult& result) { report.file(index, result); },
      [&](std::size_t finished) { report.waiting(finished); });
  if (ran.signal != 0 || ran.failure != 0) return cut_short(ran, report, err);
  const bool converted = report.finish();
  if (skipped > 0 && !options.quiet)
    report.say(format_text(kSkipped, static_cast<long long>(skipped), static_cast<long long>(share)));
  return {converted ? kExitSuccess : kExitFailure, 0};
}

SeriesEnding run_program(int count, const char* const* args, std::FILE* out_stream,
                         std::FILE* err) {
  const CommandLine command = parse_series_command_line(count, args);
  DataOutput out(out_stream);
  SeriesEnding ending;
  switch (command.request) {
    case Request::kHelp:
      out.print("%s", kHelp);
      break;
    case Request::kVersion:
      out.print("%s %s\n", kProgram, DENWIN_VERSION);
      break;
    case Request::kListWindows: {
      std::vector<Preset> presets;
      if (const auto refusal = run_presets(command.options, presets))
        return refused(err, *refusal);
      out.print("%s", preset_listing(presets).c_str());
      break;
    }
    case Request::kMergeStats:
      try {
        ending = merge_stats_files(command.options.names, out, err);
      } catch (const std::bad_alloc&) {
        say(err, format_text(kCannotMerge, std::strerror(ENOMEM)));
        ending = {kExitFailure, 0};
      }
      break;
    case Request::kUsageError:
      say(err, command.error);
      std::fputs(kTryHelp, err);
      return {kExitUsage, 0};
    case Request::kConvert: {
      SeriesOptions options = command.options;
      auto list = std::make_unique<NameList>();
      if (options.files_from != nullptr)
        if (const auto refusal =
                read_name_list(options.files_from, options.nul_separated, *list, options.names))
          return refused(err, *refusal);
      ending = convert_series(options, std::move(list), out, err);
      break;
    }
  }
  // After a signal, the -s lines still held go out only if that cannot
  // wait: a full pipe would hold the run up for good.
  if (ending.signal != 0 && (out.failure() != 0 || !platform::writable_now(out_stream)))
    return ending;
  out.flush();
  if (out.failure() != 0) {
    say(err, format_text(kCannotWriteOutput, std::strerror(out.failure())));
    if (ending.status == kExitSuccess) ending.status = kExitFailure;
  }
  return ending;
}

}  // namespace denwin::series
