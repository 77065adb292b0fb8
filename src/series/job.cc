#include "series/job.h"

#include <cerrno>

#include "convert/convert.h"

namespace denwin::series {

namespace {

// The extremes of a file start at the far ends of their ranges, so that
// they end as the true extremes.
constexpr DensityStats kTrueStart{32767, -32768, 255, 0};

FileResult failed(FileOutcome outcome, int reason, FileResult result) {
  result.outcome = outcome;
  result.reason = reason;
  return result;
}

}  // namespace

Converter::Converter(const JobSettings& settings) : reader(settings.layout.size) {
  for (const std::vector<std::size_t>& channels : settings.images) {
    ImageLayout layout = settings.layout;
    layout.colour = channels.size() == 3;
    writers.push_back(
        std::make_unique<ImageWriter>(layout, ImageWriter::streaming_buffer(layout)));
  }
}

FileResult convert_job(const Job& job, const platform::Folder& folder, const JobSettings& settings,
                       Converter& converter, Replacing& replacing,
                       std::vector<Temporary>& temporaries) {
  FileResult result;
  SliceReader& reader = converter.reader;
  if (!reader.open(job.input)) return failed(FileOutcome::kOpenFailed, errno, result);
  result.sized = reader.regular_size(result.size);
  if (settings.required_size >= 0 && result.sized && result.size != settings.required_size) {
    reader.close();
    return failed(FileOutcome::kSizeRefused, 0, result);
  }
  if (!reader.skip_header(settings.header_blocks)) {
    const int reason = errno;
    reader.close();
    return failed(FileOutcome::kReadFailed, reason, result);
  }

  const std::size_t count = job.images.size();
  temporaries.clear();
  temporaries.resize(count);
  // Ends the job after a failure: every temporary made so far is gone.
  const auto give_up = [&](std::size_t made, FileOutcome outcome, int reason, std::size_t image) {
    reader.close();
    for (std::size_t i = 0; i < made; ++i) {
      converter.writers[i]->abandon();
      replacing.abandon(temporaries[i]);
    }
    temporaries.clear();
    result.image = image;
    return failed(outcome, reason, result);
  };
  std::vector<SliceImage> images;
  for (std::size_t i = 0; i < count; ++i) {
    int reason = 0;
    const std::string& image = job.images[i];
    const Step created = replacing.create(
        folder, image.substr(platform::folder_length(image.c_str())), temporaries[i], reason);
    if (created != Step::kDone)
      return give_up(i, created == Step::kStopped ? FileOutcome::kStopped : FileOutcome::kWriteFailed,
                     reason, i);
    // The temporary keeps its file open until it is committed.
    converter.writers[i]->borrow(temporaries[i].handle());
    converter.writers[i]->set_first_row_top(job.first_row_top);
    images.push_back({settings.images[i], converter.writers[i].get()});
  }
  const ImagesOutcome conversion =
      convert_slice_images(reader, settings.mappings, images, kTrueStart);
  const int reason = errno;
  result.stats = conversion.stats;
  if (conversion.result != ConversionResult::kCompleted)
    return give_up(count,
                   conversion.result == ConversionResult::kReadFailed ? FileOutcome::kReadFailed
                                                                      : FileOutcome::kWriteFailed,
                   reason, conversion.failed_image);
  for (const Temporary& temporary : temporaries) replacing.written(temporary);
  return result;
}

}  // namespace denwin::series
