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
  JobSettings job;
  ReplacementPolicy replacement;
};

// Called with each file's index and result, in the order of the jobs.
using Deliver = std::function<void(std::size_t index, const FileResult& result)>;
// Called a few times a second while the next result is awaited, with the
// count of files finished so far in any order.
using Waiting = std::function<void(std::size_t finished)>;

// Returns 0 after the last result, or the stop signal that ended the run
// early: then every temporary is gone and no later image is renamed.
// The plan is shared with the workers, which a signal may leave running
// until the process ends.
int run_jobs(std::shared_ptr<const Plan> plan, const Schedule& schedule, const Deliver& deliver,
             const Waiting& waiting);

}  // namespace denwin::series
