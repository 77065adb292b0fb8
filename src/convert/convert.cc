#include "convert/convert.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "convert/row_kernels.h"

namespace denwin {

void convert_row(const DensityRow& in, int width, const SampleMapping& mapping,
                 DensityStats& stats, std::uint8_t* out) {
  convert_row_with(fastest_row_kernel(), in, width, mapping, stats, out);
}

ConversionOutcome convert_slice(SliceReader& reader, const SampleMapping& mapping,
                                ImageWriter& writer, const DensityStats& start) {
  ConversionOutcome outcome{ConversionResult::kCompleted, start};
  if (!writer.write_header()) return {ConversionResult::kWriteFailed, outcome.stats};
  const RowKernel kernel = fastest_row_kernel();
  const SliceSize size = reader.size();
  // The input row's samples start as zeros and are never cleared: a short
  // read leaves the rest of the row as the row before left it.
  DensityRow in;
  std::memset(in.bytes, 0, size.row_bytes());
  for (int row = 0; row < size.height; ++row) {
    if (!reader.read_row(in)) return {ConversionResult::kReadFailed, outcome.stats};
    // The levels go straight into the image.
    std::uint8_t* const levels = writer.next_row();
    if (levels == nullptr) return {ConversionResult::kWriteFailed, outcome.stats};
    convert_row_with(kernel, in, size.width, mapping, outcome.stats, levels);
    if (!writer.commit_row()) return {ConversionResult::kWriteFailed, outcome.stats};
  }
  reader.close();
  if (!writer.close()) outcome.result = ConversionResult::kWriteFailed;
  return outcome;
}

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Each mapping's levels go into the row of the first grey image that
// shows it, where there is one; the other images that use them take them
// from there.  Only a mapping that no grey image shows (kNone) has a row
// of its own.
std::vector<std::size_t> first_grey_image_of(std::size_t mappings,
                                             const std::vector<SliceImage>& images) {
  std::vector<std::size_t> shown_by(mappings, kNone);
  for (std::size_t i = 0; i < images.size(); ++i)
    if (!images[i].writer->colour() && shown_by[images[i].channels[0]] == kNone)
      shown_by[images[i].channels[0]] = i;
  return shown_by;
}

// Hands an image its row: a colour image's channels interleaved from
// their mappings' levels, a grey image's levels copied into `row`, its
// writer's, where the mapping did not put them there.
bool write_image_row(const SliceImage& image, std::uint8_t* row,
                     const std::vector<std::uint8_t*>& levels, std::size_t width) {
  const std::vector<std::size_t>& channels = image.channels;
  if (image.writer->colour())
    return image.writer->write_row(levels[channels[0]], levels[channels[1]], levels[channels[2]]);
  if (row != levels[channels[0]]) std::memcpy(row, levels[channels[0]], width);
  return image.writer->commit_row();
}

}  // namespace

ImagesOutcome convert_slice_images(RowSource& reader, const std::vector<SampleMapping>& mappings,
                                   const std::vector<SliceImage>& images,
                                   const DensityStats& start) {
  ImagesOutcome outcome{ConversionResult::kCompleted, 0,
                        std::vector<DensityStats>(mappings.size(), start)};
  // The reason as the failing call left it; a call that gave none is an
  // input or output error.
  const auto reason_now = [] { return errno != 0 ? errno : EIO; };
  const auto failed = [&](ConversionResult result, std::size_t image) {
    outcome.result = result;
    outcome.failed_image = image;
    outcome.reason = reason_now();
    return outcome;
  };
  for (std::size_t i = 0; i < images.size(); ++i)
    if (!images[i].writer->write_header()) return failed(ConversionResult::kWriteFailed, i);
  const std::vector<std::size_t> shown_by = first_grey_image_of(mappings.size(), images);
  std::size_t own_rows = 0;
  for (const std::size_t image : shown_by) own_rows += image == kNone ? 1 : 0;
  const std::unique_ptr<GreyRow[]> grey(own_rows > 0 ? new GreyRow[own_rows] : nullptr);
  std::vector<std::uint8_t*> levels(mappings.size());
  std::vector<std::uint8_t*> rows(images.size());
  const RowKernel kernel = fastest_row_kernel();
  const SliceSize size = reader.size();
  const auto width = static_cast<std::size_t>(size.width);
  DensityRow in;
  std::memset(in.bytes, 0, size.row_bytes());
  for (int row = 0; row < size.height; ++row) {
    if (!reader.read_row(in)) return failed(ConversionResult::kReadFailed, 0);
    for (std::size_t i = 0; i < images.size(); ++i)
      if (!images[i].writer->colour() && (rows[i] = images[i].writer->next_row()) == nullptr)
        return failed(ConversionResult::kWriteFailed, i);
    // The row's input extremes are noted once, by the first mapping, and
    // are every mapping's.
    for (std::size_t m = 0, own = 0; m < mappings.size(); ++m) {
      levels[m] = shown_by[m] != kNone ? rows[shown_by[m]] : grey[own++].levels;
      convert_row_with(kernel, in, size.width, mappings[m], outcome.stats[m], levels[m], m == 0);
    }
    for (std::size_t m = 1; m < mappings.size(); ++m) {
      outcome.stats[m].input_min = outcome.stats[0].input_min;
      outcome.stats[m].input_max = outcome.stats[0].input_max;
    }
    for (std::size_t i = 0; i < images.size(); ++i)
      if (!write_image_row(images[i], rows[i], levels, width))
        return failed(ConversionResult::kWriteFailed, i);
  }
  reader.close();
  // The reason is that of the first image that failed to close.
  for (std::size_t i = 0; i < images.size(); ++i) {
    errno = 0;
    if (!images[i].writer->close() && outcome.result == ConversionResult::kCompleted)
      failed(ConversionResult::kWriteFailed, i);
  }
  return outcome;
}

}  // namespace denwin
