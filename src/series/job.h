// One job of a series: an input converted into the temporaries of its
// images, one for each image of each slice, and what became of it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "density/rescale.h"
#include "density/stats.h"
#include "dicom/dicom_reader.h"
#include "image/image_writer.h"
#include "image/slice_reader.h"
#include "series/plan.h"
#include "series/replacement.h"
#include "series/run.h"

namespace denwin::series {

// The bytes that the jobs in flight may hold for decoded pixel data, shared
// by the workers: a job waits until its data set fits beside the others'.
class PixelBudget {
 public:
  explicit PixelBudget(std::size_t total) : total_(total) {}
  // False, at once, for more than the whole budget.
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t total() const { return total_; }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  const std::size_t total_;
  std::size_t taken_ = 0;
};

// kSizeRefused: under --strict, a file whose size does not fit the slice.
enum class FileOutcome { kCompleted, kOpenFailed, kReadFailed, kWriteFailed, kStopped,
                         kSizeRefused, kRefused };

// What became of one file, for the report.
struct FileResult {
  FileOutcome outcome = FileOutcome::kCompleted;
  int reason = 0;         // errno of the failure
  std::size_t image = 0;  // for kWriteFailed: the image that failed, in Job::images
  bool sized = false;     // a regular file, `size` bytes long
  std::int64_t size = 0;
  // For each window of the run: the file's samples and that window's levels.
  std::vector<DensityStats> stats;
  // Read as a data set (DICOM), which describes itself.
  bool data_set = false;
  // For kRefused: why the data set is not converted, as a message
  // (without the program's name).
  std::string refusal;
  // For a data set: its densities' extremes after the rescale, padding
  // left out; none when every pixel is padding.
  bool densities_known = false;
  Nanos lowest = 0, highest = 0;
  // For a data set of several frames: its images, frame after frame
  // (Job::images holds those of one), which `image` counts in, and each
  // frame's statistics as above.
  std::vector<std::string> frame_images;
  struct Frame {
    std::vector<DensityStats> stats;
    bool densities_known = false;
    Nanos lowest = 0, highest = 0;
  };
  std::vector<Frame> frames;
  // The flush of the image's folder after its rename failed, for this
  // file and the others of its batch there: errno, or 0.
  int folder_reason = 0;
  std::size_t failed_folder = 0;  // that folder, in Plan::folders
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
  // `budget`: the one the workers share for data sets' pixels, or none.
  JobWorkspace(const RunDescription& run, PixelBudget* budget);
  PixelBudget* budget;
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
                       const RunDescription& run, JobWorkspace& converter,
                       ImageReplacer& replacing,
                       std::vector<Temporary>& temporaries);

}  // namespace denwin::series
