#include "series/scheduler.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace denwin::series {

namespace {

// Workers run at most this many files per thread ahead of the first file
// not yet handed on.  Far enough that one slow file does not hold the
// others up; a result held is a few dozen bytes.
constexpr std::size_t kFilesAheadPerThread = 128;

// A worker flushes and commits this many files together, at most: each
// holds a descriptor for each of its images until then.
constexpr std::size_t kMostInBatch = 32;

// Descriptors: those the process holds besides the workers' (standard
// streams, a list of names), and those of a worker converting a file (the
// input, a folder being flushed, and for each image its temporary).
constexpr std::size_t kDescriptorsKept = 16;
std::size_t descriptors_per_worker(std::size_t images) { return 2 + images; }

// As many threads as asked for and the descriptors allow, each with room
// for at least one file waiting in its batch.
std::size_t threads_allowed(std::size_t asked, std::size_t limit, std::size_t images) {
  const std::size_t spare = limit > kDescriptorsKept ? limit - kDescriptorsKept : 0;
  return std::clamp<std::size_t>(spare / (descriptors_per_worker(images) + images), 1,
                                 std::max<std::size_t>(asked, 1));
}

// The files a worker holds before flushing them together, each with a
// descriptor for each image: none to wait for without durability.
std::size_t batch_allowed(bool durable, std::size_t threads, std::size_t limit,
                          std::size_t images) {
  if (!durable) return 1;
  const std::size_t spare = limit > kDescriptorsKept ? limit - kDescriptorsKept : 0;
  const std::size_t each = spare / threads;
  const std::size_t working = descriptors_per_worker(images);
  return std::clamp<std::size_t>(each > working ? (each - working) / images : 1, 1, kMostInBatch);
}

// The descriptors the process may still open beside the plan's receiving
// folders, each held open for the whole run.
std::size_t open_file_room(const Plan& plan) {
  const std::size_t limit = platform::open_file_limit();
  return limit - std::min(limit, plan.receiving.size() * platform::files_per_open_folder());
}

// A converted file whose temporaries await their flush and commit.
struct HeldFile {
  std::size_t index;
  FileResult result;
  std::vector<Temporary> temporaries;  // one for each image
  std::size_t renamed = 0;             // images put in place, in their order
};

// What one thread reuses from file to file.
struct Worker {
  Worker(const RunDescription& run, PixelBudget* budget, std::uint32_t seed)
      : converter(run, budget), replacer(run.replacement, seed) {}
  JobWorkspace converter;
  ImageReplacer replacer;
};

// Shared by the delivering thread and the workers.  Held by every worker,
// so that a worker left running when a signal ends the run never outlives
// it.
struct SharedRun {
  SharedRun(std::shared_ptr<const Plan> given, const Schedule& settings, std::size_t threads)
      : kept(std::move(given)),
        plan(*kept),
        schedule(settings),
        count(plan.jobs.size()),
        ahead(kFilesAheadPerThread * threads),
        batch(batch_allowed(settings.run.replacement.durable, threads, open_file_room(plan),
                            std::max<std::size_t>(1, settings.run.images.size()))),
        results(ahead),
        done(ahead, false) {}

  const std::shared_ptr<const Plan> kept;
  const Plan& plan;
  const Schedule schedule;
  const std::size_t count;
  const std::size_t ahead;  // files claimed and not yet handed on, at most
  const std::size_t batch;  // files flushed and committed together, at most

  std::mutex lock;
  std::condition_variable ready;  // the file awaited is done
  std::condition_variable space;  // the delivering thread has moved on
  std::size_t next = 0;           // the next file to claim
  std::size_t delivered = 0;      // files handed on; the next one is awaited
  std::size_t finished = 0;       // files done, in any order
  std::size_t failed = 0;         // files that failed but for a stop
  bool stopping = false;
  bool delivery_converts = false;   // the system gave no thread: the delivering one converts
  std::vector<FileResult> results;       // file i at i % ahead
  std::vector<bool> done;
  std::vector<std::unique_ptr<Worker>> workers;
};

// A failure of the file's own, which a stop's counts call failed.
bool counts_as_failed(FileOutcome outcome) {
  return outcome != FileOutcome::kCompleted && outcome != FileOutcome::kStopped;
}

// Whether the delivering thread, waiting for the file it hands on next,
// is to be woken now that a file has been handed in: when that file is
// done and the report may say something of a file handed in, the last
// file is done, or the files done and not handed on fill half of the room
// the workers may run ahead.  Otherwise it hands on what is done when its
// wait runs out: the workers of a long series of files that convert
// without a word wake it a few times, not once a file.  Under the lock.
bool wake_delivery(const SharedRun& series, bool said) {
  if (!series.done[series.delivered % series.ahead]) return false;
  return said || series.finished == series.count ||
         series.finished - series.delivered >= series.ahead / 2;
}

// Whether the report may say something of the file: its -s line, its
// failure, a folder not flushed, or a raw slice's length that is not the
// slice's.
bool to_say(const RunDescription& run, const FileResult& result) {
  return run.report.show_stats || result.outcome != FileOutcome::kCompleted ||
         result.folder_reason != 0 ||
         (result.sized && !result.data_set &&
          result.size != expected_length(run.input.size, run.input.header_blocks));
}

// Takes in file `index`'s result, moved, under the lock; whether the
// report may say something of it.
bool take_in(SharedRun& series, std::size_t index, FileResult& result) {
  if (counts_as_failed(result.outcome)) ++series.failed;
  const bool said = to_say(series.schedule.run, result);
  series.results[index % series.ahead] = std::move(result);
  series.done[index % series.ahead] = true;
  ++series.finished;
  return said;
}

// Hands the files' results on, moved: nothing is allocated, so that a
// worker out of memory can still hand on its failures.
void publish(SharedRun& series, std::vector<HeldFile>& files) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(series.lock);
    bool said = false;
    for (HeldFile& file : files) said = take_in(series, file.index, file.result) || said;
    wake = wake_delivery(series, said);
  }
  if (wake) series.ready.notify_one();
}

void publish_one(SharedRun& series, std::size_t index, FileResult& result) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(series.lock);
    wake = wake_delivery(series, take_in(series, index, result));
  }
  if (wake) series.ready.notify_one();
}

// The errno that an exception from a job stands for: the system had no
// memory, or refused a thread or a lock.
int reason_of(const std::exception& failure) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&failure))
    if (system->code().category() == std::generic_category() ||
        system->code().category() == std::system_category())
      return system->code().value() != 0 ? system->code().value() : EAGAIN;
  return ENOMEM;
}

// Marks the file failed at image `image`, and abandons its temporaries
// from `from` on but that one, which its failing step has abandoned.
void fail_file(ImageReplacer& replacing, HeldFile& file, std::size_t image, std::size_t from,
               FileOutcome outcome, int reason) {
  file.result.outcome = outcome;
  file.result.reason = reason;
  file.result.image = image;
  for (std::size_t i = from; i < file.temporaries.size(); ++i)
    if (i != image) replacing.abandon(file.temporaries[i]);
}

// Flushes the batch's temporaries, puts each in its image's place, then
// flushes each folder that received one, and hands the results on.  A
// file one of whose images cannot be flushed keeps every earlier image; a
// failed rename keeps the earlier images from that one on.
void commit_batch(SharedRun& series, Worker& worker, std::vector<HeldFile>& batch) {
  ImageReplacer& replacing = worker.replacer;
  for (HeldFile& file : batch)
    for (std::size_t k = 0; k < file.temporaries.size(); ++k) {
      int reason = 0;
      if (replacing.flush(file.temporaries[k], reason) == Step::kFailed) {
        fail_file(replacing, file, k, 0, FileOutcome::kWriteFailed, reason);
        break;
      }
    }
  // Each folder that received an image, with the first file and image
  // renamed there.
  struct Received {
    std::size_t folder, file, image;
  };
  std::vector<Received> folders;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    HeldFile& file = batch[i];
    if (file.result.outcome != FileOutcome::kCompleted) continue;
    for (std::size_t k = 0; k < file.temporaries.size(); ++k) {
      int reason = 0;
      const Step step =
          replacing.commit(file.temporaries[k], reason, k + 1 == file.temporaries.size());
      if (step != Step::kDone) {
        fail_file(replacing, file, k, k,
                  step == Step::kStopped ? FileOutcome::kStopped : FileOutcome::kWriteFailed,
                  reason);
        break;
      }
      ++file.renamed;
    }
    const Job& job = series.plan.jobs[file.index];
    const std::size_t renamed =
        file.result.outcome == FileOutcome::kCompleted ? job.images.size() : file.result.image;
    for (std::size_t k = 0; k < renamed; ++k) {
      const std::size_t folder = image_folder(job, k);
      const bool seen = std::any_of(folders.begin(), folders.end(),
                                    [&](const Received& other) { return other.folder == folder; });
      if (!seen) folders.push_back({folder, i, k});
    }
  }
  for (const Received& received : folders) {
    FileResult& result = batch[received.file].result;
    const std::string& image = images_of(series.plan.jobs[batch[received.file].index],
                                         result.data_set)[received.image];
    if (!flush_folder(series.schedule.run.replacement, series.plan.receiving[received.folder],
                      image.substr(platform::folder_length(image.c_str()))) &&
        result.folder_reason == 0) {
      result.folder_reason = errno != 0 ? errno : EIO;
      result.failed_folder = received.folder;
    }
  }
  publish(series, batch);
  batch.clear();
}

// Converts file `index` into its temporary: kept in `batch` when it
// converted, handed on at once when it failed.
void convert_into_batch(SharedRun& series, Worker& worker, std::size_t index,
                        std::vector<HeldFile>& batch) {
  ImageReplacer& replacing = worker.replacer;
  HeldFile file{index, {}, {}};
  const Job& job = series.plan.jobs[index];
  file.result = convert_job(job, series.plan.receiving, series.schedule.run,
                            worker.converter, replacing, file.temporaries);
  // The batch has room for it: the push allocates nothing.
  if (file.result.outcome == FileOutcome::kCompleted)
    batch.push_back(std::move(file));
  else
    publish_one(series, index, file.result);
}

// After an exception in a worker's job (no memory, a refused lock): the
// files it holds that are not yet in place and the file it claimed fail
// with that reason, at their first image not renamed, and every temporary
// of theirs is closed and removed.  A file whose images were all renamed
// is converted; one that failed in its own step keeps that failure.
void fail_held(SharedRun& series, std::vector<HeldFile>& batch, std::size_t claimed,
               bool claimed_held, int reason) noexcept {
  for (HeldFile& file : batch) {
    const bool in_place = file.renamed == file.temporaries.size();
    file.temporaries.clear();  // each temporary discards itself
    if (file.result.outcome != FileOutcome::kCompleted || in_place) continue;
    file.result.outcome = FileOutcome::kWriteFailed;
    file.result.reason = reason;
    file.result.image = file.renamed;
  }
  publish(series, batch);
  batch.clear();
  if (claimed_held) {
    FileResult failed;
    failed.outcome = FileOutcome::kWriteFailed;
    failed.reason = reason;
    publish_one(series, claimed, failed);
  }
}

void run_worker(std::shared_ptr<SharedRun> series, Worker* worker) {
  std::vector<HeldFile> batch;
  std::size_t index = 0;
  bool claimed = false;  // file `index` is this worker's and not handed on
  // Without room for a whole batch, a batch of one.
  for (const std::size_t room : {series->batch, std::size_t{1}}) {
    try {
      batch.reserve(room);
      break;
    } catch (const std::exception&) {
    }
  }
  for (;;) {
    claimed = false;
    {
      std::unique_lock<std::mutex> hold(series->lock);
      for (;;) {
        const bool stopped = series->stopping || platform::stop_signal() != 0;
        if (!stopped && series->next < series->count &&
            series->next < series->delivered + series->ahead) {
          index = series->next++;
          claimed = true;
          break;
        }
        // What is held is committed before waiting, or at the end.
        if (!batch.empty()) break;
        if (stopped || series->next >= series->count) return;
        series->space.wait(hold);
      }
    }
    // An exception anywhere in a job fails the files held, with its
    // reason: the worker goes on with the next.
    try {
      if (!claimed) {
        commit_batch(*series, *worker, batch);
        continue;
      }
      // An input that may keep the worker waiting (a pipe, a device) does
      // not hold up the files converted before it.
      if (!batch.empty() && series->plan.jobs[index].kind != platform::FileKind::kRegular)
        commit_batch(*series, *worker, batch);
      // A batch without room commits what it holds first.
      if (!batch.empty() && batch.size() == batch.capacity()) commit_batch(*series, *worker, batch);
      convert_into_batch(*series, *worker, index, batch);
      claimed = false;  // in the batch, or handed on
      if (batch.size() >= series->batch) commit_batch(*series, *worker, batch);
    } catch (const std::exception& failure) {
      fail_held(*series, batch, index, claimed, reason_of(failure));
    }
  }
}

// Converts file `index`, the next one, in the delivering thread, when the
// system gave no thread to do it.
void convert_here(SharedRun& series, std::size_t index) {
  Worker& worker = *series.workers.front();
  {
    std::lock_guard<std::mutex> hold(series.lock);
    series.next = index + 1;
  }
  std::vector<HeldFile> batch;
  bool claimed = true;
  try {
    batch.reserve(1);
    convert_into_batch(series, worker, index, batch);
    claimed = false;
    if (!batch.empty()) commit_batch(series, worker, batch);
  } catch (const std::exception& failure) {
    fail_held(series, batch, index, claimed, reason_of(failure));
  }
}

// Removes every temporary and lets no worker create or rename another.
void stop(SharedRun& series) {
  {
    std::lock_guard<std::mutex> hold(series.lock);
    series.stopping = true;
  }
  series.space.notify_all();
  for (const auto& worker : series.workers) worker->replacer.hook().stop();
}

// After stop(): no worker puts an image in place any more.
void count_stop(SharedRun& series, StopCounts* counts) {
  if (counts == nullptr) return;
  std::size_t in_place = 0;
  for (const auto& worker : series.workers) in_place += worker->replacer.hook().files_in_place();
  std::lock_guard<std::mutex> hold(series.lock);
  counts->finished = in_place;
  counts->failed = series.failed;
  counts->not_started = series.count - std::min(series.count, in_place + series.failed);
}

// Hands each file's result on in order as the workers finish them;
// returns at the end, or when a signal stops the run.
int deliver_in_order(SharedRun& series, const Deliver& deliver, const Waiting& waiting,
                     StopCounts* counts) {
  for (std::size_t index = 0; index < series.count; ++index) {
    if (series.delivery_converts && platform::stop_signal() == 0) convert_here(series, index);
    FileResult result;
    {
      std::unique_lock<std::mutex> hold(series.lock);
      const std::size_t slot = index % series.ahead;
      // After a signal nothing more is handed on once a file has been: the
      // signal may have cut its line short on a pipe that nobody reads.
      bool stopped = platform::stop_signal() != 0;
      while (!stopped && !series.done[slot]) {
        series.ready.wait_for(hold, std::chrono::milliseconds(50));
        if (series.done[slot]) break;
        stopped = platform::stop_signal() != 0;
        const std::size_t finished = series.finished;
        hold.unlock();
        waiting(finished);
        hold.lock();
      }
      if (stopped) {
        hold.unlock();
        stop(series);
        count_stop(series, counts);
        return platform::stop_signal();
      }
      result = series.results[slot];
      series.done[slot] = false;
      series.delivered = index + 1;
    }
    series.space.notify_all();
    deliver(index, result);
    std::size_t finished;
    {
      std::lock_guard<std::mutex> hold(series.lock);
      finished = series.finished;
    }
    waiting(finished);
  }
  const int signal_number = platform::stop_signal();
  if (signal_number != 0) {
    stop(series);
    count_stop(series, counts);
  }
  return signal_number;
}

// Each worker's buffers: as many workers as the memory allows, up to
// `threads`; the reason why not all, or 0.
int add_workers(SharedRun& series, std::size_t threads) {
  std::random_device entropy;
  const auto seed =
      static_cast<std::uint32_t>(entropy()) ^
      static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      series.workers.push_back(std::make_unique<Worker>(
          series.schedule.run, series.schedule.budget.get(),
          seed + static_cast<std::uint32_t>(i) * 7919u));
    } catch (const std::exception& failure) {
      return reason_of(failure);
    }
  }
  return 0;
}

// A thread for each worker, as many as the system gives.  The stop
// signals come to this thread alone, so that they cut short a message or
// -s line that a full pipe holds up.
std::vector<std::thread> start_workers(const std::shared_ptr<SharedRun>& series) {
  std::vector<std::thread> running;
  platform::hold_stop_signals(true);
  try {
    running.reserve(series->workers.size());
    for (const auto& worker : series->workers)
      running.emplace_back(run_worker, series, worker.get());
  } catch (const std::exception&) {
    // The system allows no more threads, or has no memory for one: those
    // started do the work, or this thread alone.
  }
  platform::hold_stop_signals(false);
  return running;
}

}  // namespace

RunEnding run_jobs(std::shared_ptr<const Plan> plan, const Schedule& schedule,
                   const Deliver& deliver, const Waiting& waiting) {
  const std::size_t images = std::max<std::size_t>(1, schedule.run.images.size());
  const std::size_t asked = std::min(schedule.threads, plan->jobs.size());
  // A run with many images a slice needs more descriptors than a soft limit
  // often allows: it takes what its threads and full batches would use, as
  // far as the hard limit lets it, and fits its threads to what it got.
  // The plan's open folders are held besides.
  platform::raise_open_file_limit(kDescriptorsKept +
                                  plan->receiving.size() * platform::files_per_open_folder() +
                                  asked * (descriptors_per_worker(images) + kMostInBatch * images));
  const std::size_t threads = threads_allowed(asked, open_file_room(*plan), images);
  std::shared_ptr<SharedRun> series;
  try {
    series = std::make_shared<SharedRun>(std::move(plan), schedule, threads);
    series->workers.reserve(threads);
  } catch (const std::exception& failure) {
    return {0, reason_of(failure), {}};
  }

  const int refused = add_workers(*series, threads);
  if (series->workers.empty()) return {0, refused != 0 ? refused : ENOMEM, {}};
  std::vector<std::thread> running = start_workers(series);
  series->delivery_converts = running.empty();
  // The buffers of workers that got no thread go back, for the jobs.
  series->workers.resize(std::max<std::size_t>(running.size(), 1));

  RunEnding ending;
  try {
    ending.signal = deliver_in_order(*series, deliver, waiting, &ending.stopped);
  } catch (const std::exception& failure) {
    // Nothing more can be reported: every temporary goes, and the workers
    // end with the file they hold.
    ending.failure = reason_of(failure);
    stop(*series);
  }
  // After a stop a worker may still wait on a pipe; the signal ends it.
  for (std::thread& thread : running) {
    if (ending.signal != 0)
      thread.detach();
    else
      thread.join();
  }
  return ending;
}

}  // namespace denwin::series
