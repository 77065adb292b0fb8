// One job of a series: an input converted into the temporaries of its
// images, one for each image of each slice.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "convert/convert.h"
#include "density/stats.h"
#include "dicom/dicom_reader.h"
#include "image/image_writer.h"
#include "image/slice_reader.h"
#include "series/plan.h"
#include "series/replacement.h"
#include "series/result.h"

namespace denwin::series {

// The bytes that the jobs in flight may hold for decoded pixel data, shared
// by the workers: a job waits until its data set fits beside the others'.
class PixelBudget {
 public:
  explicit PixelBudget(std::size_t total) : total_(total) {}
  // False, at once, for more than the whole budget.
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes);

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  const std::size_t total_;
  std::size_t taken_ = 0;
};

struct JobSettings {
  std::vector<SampleMapping> mappings;  // each window of the run
  // The mappings of each image's channels, in the order of Job::images.
  std::vector<std::vector<std::size_t>> images;
  std::int16_t header_blocks;
  ImageLayout layout;
  // Under --strict, the only length a regular file may have; -1: any.
  std::int64_t required_size = -1;
  // Which inputs are data sets, and what their own mappings are made of:
  // each window's rule, and the colour of their padding.
  InputKind input = InputKind::kRaw;
  std::vector<WindowRule> rules;
  // For each window: the data set's window it is (--window=file:N), or 0.
  std::vector<int> file_windows;
  bool function_given = false;  // --function: also for the data sets' own windows
  // --name: the images' names are a template's, and a frame's number goes
  // before each one's extension instead of after its base name.
  bool templated_names = false;
  NoData padding = NoData::kBlack;
  std::shared_ptr<PixelBudget> budget;
};

// What a data set's mappings depend on besides the run's windows.
struct DataSetKey {
  SampleFormat format;
  Rescale rescale;
  ImageTraits traits;
  std::vector<WindowRule> rules;  // each window's, the data set's own windows resolved
  // The windows that are the data set's VOI LUT (--window=file without a
  // Window Center): any makes the key its own, never kept for another.
  std::vector<bool> luts;
};

// What a worker reuses from job to job.
struct JobWorkspace {
  explicit JobWorkspace(const JobSettings& settings);
  SliceReader reader;
  std::vector<std::unique_ptr<ImageWriter>> writers;  // for each image
  // For data sets: the one being converted, the mappings of the last one
  // (kept for the next of the same key), and writers of its size.
  dicom::DataSet data_set;
  bool have_mappings = false;
  DataSetKey key{};
  std::vector<SampleMapping> data_set_mappings;
  SliceSize data_set_size{0, 0};
  std::vector<std::unique_ptr<ImageWriter>> data_set_writers;
};

// Opens the input, skips its header, creates a temporary for each image
// and converts into them.  When the result is kCompleted, every one of
// `temporaries` is written whole and waits for its flush and commit;
// otherwise they are all gone.
// The temporaries are made in `folder`, the images' folder as the plan
// opened it.
FileResult convert_job(const Job& job, const std::vector<platform::Folder>& receiving,
                       const JobSettings& settings,
                       JobWorkspace& converter, ImageReplacer& replacing,
                       std::vector<Temporary>& temporaries);

}  // namespace denwin::series
