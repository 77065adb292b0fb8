// One job of a series: an input converted into its image's temporary.
#pragma once

#include <cstdint>

#include "convert/sample_mapping.h"
#include "density/stats.h"
#include "image/image_writer.h"
#include "image/slice_reader.h"
#include "series/plan.h"
#include "series/replacement.h"
#include "series/result.h"

namespace denwin::series {

struct JobSettings {
  SampleMapping mapping;
  std::int16_t header_blocks;
  ImageLayout layout;
};

// What a worker reuses from job to job.
struct Converter {
  explicit Converter(const JobSettings& settings)
      : reader(settings.layout.size), writer(settings.layout) {}
  SliceReader reader;
  ImageWriter writer;
};

// Opens the input, skips its header, creates the temporary and converts
// into it.  When the result is kCompleted, `temporary` is written whole and
// waits for its flush and commit; otherwise it is gone.
FileResult convert_job(const Job& job, const JobSettings& settings, Converter& converter,
                       Replacing& replacing, Temporary& temporary);

}  // namespace denwin::series
