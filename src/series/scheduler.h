// Runs the jobs of a plan on worker threads and hands each result on in
// the order of the jobs, however the threads finish them.
//
// A worker converts a batch of files into their temporaries, then flushes,
// commits and flushes the folders of the whole batch at once, so that the
// disk works on many files together.  Workers run a bounded number of
// files ahead of the first one not yet handed on: memory grows with the
// threads, never with the series.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "series/job.h"
#include "series/plan.h"
#include "series/replacement.h"

namespace denwin::series {

struct Schedule {
  std::size_t threads = 1;
  RunDescription run;
  // What the workers' data sets may hold in decoded pixels at once.
  std::shared_ptr<PixelBudget> budget;
};

// Called with each file's index and result, in the order of the jobs.
using Deliver = std::function<void(std::size_t index, const FileResult& result)>;
// Called a few times a second while the next result is awaited, with the
// count of files finished so far in any order.
using Waiting = std::function<void(std::size_t finished)>;

// What a run stopped by a signal came to, file by file: `finished`, every
// image renamed into place; `failed`, a failure of its own (not the
// stop); the rest not started, or cut short before their images.
struct StopCounts {
  std::size_t finished = 0;
  std::size_t failed = 0;
  std::size_t not_started = 0;
};

// How a run ended: `signal`, the stop signal that ended it early (then
// every temporary is gone and no later image is renamed); `failure`, the
// errno of what kept the run from going on (no memory for any worker, or
// for the report): then too every temporary is gone.  Both 0 after the
// last result.  A file whose job meets an exception (no memory, a refused
// lock) fails with its reason, and the others go on.
struct RunEnding {
  int signal = 0;
  int failure = 0;
  StopCounts stopped;  // after a signal
};

// The plan is shared with the workers, which a signal may leave running
// until the process ends.
RunEnding run_jobs(std::shared_ptr<const Plan> plan, const Schedule& schedule,
                   const Deliver& deliver, const Waiting& waiting);

}  // namespace denwin::series
