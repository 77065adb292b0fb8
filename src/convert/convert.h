// Converts one slice: the rows of a positioned SliceReader through a
// density window into a TargaWriter.  Both programs build on this; it
// prints nothing and decides no exit status.
#pragma once

#include "density/stats.h"
#include "density/window.h"
#include "image/slice_reader.h"
#include "image/targa_writer.h"

namespace denwin {

enum class ConversionResult { kCompleted, kReadFailed, kWriteFailed };

struct ConversionOutcome {
  ConversionResult result;
  DensityStats stats;  // every sample read and level written, from the start given
};

// Maps one row through the window, feeding its samples and grey levels to
// `stats`, with the fastest kernel this processor can run (row_kernels.h).
void convert_row(const DensityRow& in, const DensityWindow& window, DensityStats& stats,
                 GreyRow& out);

// Writes the Targa header, then converts the 256 rows that `reader` holds
// after its header, then closes the reader and the writer.  Requires
// window.width() >= 1.  Stops at the first read or write error and leaves
// both open: the caller ends the writer's life as its program needs
// (TargaWriter::close_after_failure or abandon).
ConversionOutcome convert_slice(SliceReader& reader, const DensityWindow& window,
                                TargaWriter& writer, const DensityStats& start = DensityStats{});

}  // namespace denwin
