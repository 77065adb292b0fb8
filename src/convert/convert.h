// Converts one slice: the rows of a positioned SliceReader through a
// sample mapping into an ImageWriter.  Both programs build on this; it
// prints nothing and decides no exit status.
#pragma once

#include <cstddef>
#include <vector>

#include "convert/sample_mapping.h"
#include "density/stats.h"
#include "image/image_writer.h"
#include "image/slice_reader.h"

namespace denwin {

enum class ConversionResult { kCompleted, kReadFailed, kWriteFailed };

struct ConversionOutcome {
  ConversionResult result;
  DensityStats stats;  // every sample read and level written, from the start given
};

// Maps the first `width` samples of a row, feeding their lane values and
// grey levels to `stats`, with the fastest kernel this processor can run
// (row_kernels.h).
void convert_row(const DensityRow& in, int width, const SampleMapping& mapping,
                 DensityStats& stats, std::uint8_t* out);

// Begins the image, then converts the rows that `reader` holds after its
// header, as many as its size has, then closes the reader and the writer,
// which must be of the same size.  Stops at the first read or write error
// and leaves both open: the caller ends the writer's life as its program
// needs (ImageWriter::close_after_failure or abandon).
ConversionOutcome convert_slice(SliceReader& reader, const SampleMapping& mapping,
                                ImageWriter& writer, const DensityStats& start = DensityStats{});

// One image of a slice, written through the mappings of its channels:
// one for a grey writer, red, green and blue for a colour one.
struct SliceImage {
  std::vector<std::size_t> channels;
  ImageWriter* writer;
};

struct ImagesOutcome {
  ConversionResult result;
  std::size_t failed_image = 0;     // for kWriteFailed: the image whose write failed
  std::vector<DensityStats> stats;  // for each mapping, from the start given
  // For a failure: the system's reason (an errno value), taken as the
  // failing read or write returned, whatever later calls leave in errno.
  int reason = 0;
};

// convert_slice for several images at once: each row read once, mapped
// through each mapping once, and written to every image that uses it.
// Stops at the first read or write error and leaves the reader and every
// writer open, as convert_slice does.
ImagesOutcome convert_slice_images(RowSource& reader, const std::vector<SampleMapping>& mappings,
                                   const std::vector<SliceImage>& images,
                                   const DensityStats& start = DensityStats{});

}  // namespace denwin
