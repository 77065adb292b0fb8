// One job of a series: an input converted into its image's temporary.
#pragma once

#include <cstdint>

#include "density/stats.h"
#include "density/window.h"
#include "image/slice_reader.h"
#include "image/targa_writer.h"
#include "series/plan.h"
#include "series/replacement.h"

namespace denwin::series {

enum class FileOutcome { kCompleted, kOpenFailed, kReadFailed, kWriteFailed, kStopped };

// What became of one file, for the report.
struct FileResult {
  FileOutcome outcome = FileOutcome::kCompleted;
  int reason = 0;      // errno of the failure
  bool sized = false;  // a regular file, `size` bytes long
  std::int64_t size = 0;
  DensityStats stats;
  // The flush of the image's folder after its rename failed, for this
  // file and the others of its batch there: errno, or 0.
  int folder_reason = 0;
};

struct JobSettings {
  DensityWindow window;
  std::int16_t header_blocks;
};

// What a worker reuses from job to job.
struct Converter {
  SliceReader reader;
  TargaWriter writer;
};

// Opens the input, skips its header, creates the temporary and converts
// into it.  When the result is kCompleted, `temporary` is written whole and
// waits for its flush and commit; otherwise it is gone.
FileResult convert_job(const Job& job, const JobSettings& settings, Converter& converter,
                       Replacing& replacing, Temporary& temporary);

}  // namespace denwin::series
