// One job of a series: an input converted into the temporaries of its
// images, one for each image of each slice.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "convert/convert.h"
#include "density/stats.h"
#include "image/image_writer.h"
#include "image/slice_reader.h"
#include "series/plan.h"
#include "series/replacement.h"
#include "series/result.h"

namespace denwin::series {

struct JobSettings {
  std::vector<SampleMapping> mappings;  // each window of the run
  // The mappings of each image's channels, in the order of Job::images.
  std::vector<std::vector<std::size_t>> images;
  std::int16_t header_blocks;
  ImageLayout layout;
  // Under --strict, the only length a regular file may have; -1: any.
  std::int64_t required_size = -1;
};

// What a worker reuses from job to job.
struct Converter {
  explicit Converter(const JobSettings& settings);
  SliceReader reader;
  std::vector<std::unique_ptr<ImageWriter>> writers;  // for each image
};

// Opens the input, skips its header, creates a temporary for each image
// and converts into them.  When the result is kCompleted, every one of
// `temporaries` is written whole and waits for its flush and commit;
// otherwise they are all gone.
// The temporaries are made in `folder`, the images' folder as the plan
// opened it.
FileResult convert_job(const Job& job, const platform::Folder& folder, const JobSettings& settings,
                       Converter& converter, Replacing& replacing,
                       std::vector<Temporary>& temporaries);

}  // namespace denwin::series
