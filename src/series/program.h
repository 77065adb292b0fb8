// denwin-series after its name: the command line read, then the help, the
// version or the usage error printed, or the series planned, converted and
// reported.
#pragma once

#include <cstdio>

#include "convert/exit_status.h"
#include "series/command_line.h"
#include "series/output.h"

namespace denwin::series {

// Each job whose image holds its top row first keeps the whole picture
// until the image is written: the jobs in flight are so many that their
// pictures take at most this much memory, and at least one.  With the
// readers', writers' and encoders' buffers, a run stays below 1 GiB.
constexpr std::size_t kPicturesInFlight = std::size_t{768} << 20;

// The jobs that may run at once when each keeps `picture` bytes of the
// pictures of its images (ImageLayout::picture_bytes, three times that for
// a colour image).
std::size_t most_jobs_for(std::size_t picture);
// The same for one image of this layout a job.
std::size_t most_jobs_for(const ImageLayout& layout);

// Besides kExitSuccess and kExitFailure.
constexpr int kExitUsage = 2;  // nothing was read or written

// How a run ends: with a status, or by the stop signal it received, which
// the program then ends by.
struct SeriesEnding {
  int status = kExitSuccess;
  int signal = 0;
};

// Converts the series.  Messages go to `err`, -s lines to `out`.
SeriesEnding run_series(const SeriesOptions& options, DataOutput& out, std::FILE* err);

SeriesEnding run_program(int count, const char* const* args, std::FILE* out, std::FILE* err);

}  // namespace denwin::series
