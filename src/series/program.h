// denwin-series after its name: the command line read, then the help, the
// version or the usage error printed, or the series planned, converted and
// reported.
#pragma once

#include <cstdio>

#include "series/command_line.h"
#include "series/report.h"

namespace denwin::series {

// Each job keeps, for each of its images, a writer's buffer, where the
// image holds its top row first the whole picture until it is written, and
// for PNG the room of the compressed file, which the picture's rows (each
// with its filter byte) are compressed into at once, or at level 1 the
// room of one piece of the stream (png_encoding_bytes): the jobs in flight
// are so many that what they keep takes at most this much memory, and at
// least one.  With the readers' buffers and the compressors' state, a run
// stays below 1 GiB unless one job alone keeps more.
constexpr std::size_t kKeptInFlight = std::size_t{800} << 20;
// The most bytes that the jobs in flight hold for the decoded pixel data
// of data sets (DICOM), four a sample while a job decodes: a frame of
// 16384 x 16384 fits.
constexpr std::size_t kPixelsInFlight = std::size_t{1100} << 20;

// What a job keeps for one image of this layout (ImageWriter::kept_bytes).
std::size_t kept_for_image(const ImageLayout& layout);

// The jobs that may run at once when each keeps `kept` bytes.
std::size_t most_jobs_for(std::size_t kept);
// The same for one image of this layout a job.
std::size_t most_jobs_for(const ImageLayout& layout);

// The program's exit statuses.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // some work failed; its messages say which
constexpr int kExitUsage = 2;    // nothing was read or written

// How a run ends: with a status, or by the stop signal it received, which
// the program then ends by.
struct SeriesEnding {
  int status = kExitSuccess;
  int signal = 0;
};

// Says that the run cannot go on for `reason` (an errno value), without
// allocating.
void cannot_go_on(std::FILE* err, int reason);

// Converts the series.  Messages go to `err`, -s lines to `out`.
SeriesEnding run_series(const SeriesOptions& options, DataOutput& out, std::FILE* err);

SeriesEnding run_program(int count, const char* const* args, std::FILE* out, std::FILE* err);

}  // namespace denwin::series
