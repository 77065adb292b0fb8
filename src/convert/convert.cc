/*
 * Turns a slice into grey images row by row: read a row of densities, convert it through a mapping
 * while updating the statistics, write the result. convert_slice serves one image,
 * convert_slice_images several from a single pass over the input. Both write headers before
 * reading any row, and a failed header, read or row write returns at once, leaving the closing to
 * the caller.
 */
#include "convert/convert.h"

#include "convert/row_kernels.h"

namespace denwin {

void convert_row(const DensityRow& in, int width, const SampleMapping& mapping,
                 DensityStats& stats, GreyRow& out) {
  convert_row_with(fastest_row_kernel(), in, width, mapping, stats, out);
}

ConversionOutcome convert_slice(SliceReader& reader, const SampleMapping& mapping,
                                ImageWriter& writer, const DensityStats& start) {
  ConversionOutcome outcome{ConversionResult::kCompleted, start};
  if (!writer.write_header()) return {ConversionResult::kWriteFailed, outcome.stats};
  // The input row starts as zeros and is never cleared: a short read leaves
  // the rest of the row as the row before left it.
  DensityRow in;
  GreyRow grey;
  const RowKernel kernel = fastest_row_kernel();
  const SliceSize size = reader.size();
  for (int row = 0; row < size.height; ++row) {
    if (!reader.read_row(in)) return {ConversionResult::kReadFailed, outcome.stats};
    // Updates the statistics before the write, so after a failed write they include that row.
    convert_row_with(kernel, in, size.width, mapping, outcome.stats, grey);
    if (!writer.write_row(grey)) return {ConversionResult::kWriteFailed, outcome.stats};
  }
  reader.close();
  if (!writer.close()) outcome.result = ConversionResult::kWriteFailed;
  return outcome;
}

ImagesOutcome convert_slice_images(SliceReader& reader, const std::vector<SampleMapping>& mappings,
                                   const std::vector<SliceImage>& images,
                                   const DensityStats& start) {
  ImagesOutcome outcome{ConversionResult::kCompleted, 0,
                        std::vector<DensityStats>(mappings.size(), start)};
  // Records the failure in outcome; the early returns pass on the returned copy, while the closing
  // loop ignores it.
  const auto write_failed = [&](std::size_t image) {
    outcome.result = ConversionResult::kWriteFailed;
    outcome.failed_image = image;
    return outcome;
  };
  for (std::size_t i = 0; i < images.size(); ++i)
    if (!images[i].writer->write_header()) return write_failed(i);
  DensityRow in;
  std::vector<GreyRow> grey(mappings.size());
  const RowKernel kernel = fastest_row_kernel();
  const SliceSize size = reader.size();
  for (int row = 0; row < size.height; ++row) {
    if (!reader.read_row(in)) {
      outcome.result = ConversionResult::kReadFailed;
      return outcome;
    }
    // Converts once per mapping, so images that share a mapping share its grey row.
    for (std::size_t m = 0; m < mappings.size(); ++m)
      convert_row_with(kernel, in, size.width, mappings[m], outcome.stats[m], grey[m]);
    for (std::size_t i = 0; i < images.size(); ++i) {
      const std::vector<std::size_t>& channels = images[i].channels;
      // Three channels take three grey rows; any other count uses channels[0] alone, so the list
      // must not be empty.
      const bool written =
          channels.size() == 3
              ? images[i].writer->write_row(grey[channels[0]], grey[channels[1]], grey[channels[2]])
              : images[i].writer->write_row(grey[channels[0]]);
      if (!written) return write_failed(i);
    }
  }
  reader.close();
  // errno stays the reason of the first image that failed, whatever the
  // closes after it leave.
  int reason = 0;
  // The close stands first in the condition, so every writer is closed even after one has failed,
  // and only the first failure is recorded.
  for (std::size_t i = 0; i < images.size(); ++i)
    if (!images[i].writer->close() && outcome.result == ConversionResult::kCompleted) {
      reason = errno;
      write_failed(i);
    }
  if (reason != 0) errno = reason;
  return outcome;
}

}  // namespace denwin
