// What became of one file of a series, for the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <string>

#include "density/rescale.h"
#include "density/stats.h"

namespace denwin::series {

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

}  // namespace denwin::series
