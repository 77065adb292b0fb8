// One conversion run: open both files, check the window, convert the slice
// row by row, close, report.
#pragma once

#include <cstdio>

#include "cli/command_line.h"
#include "density/stats.h"
#include "density/window.h"
#include "image/slice_reader.h"
#include "image/targa_writer.h"

namespace denwin {

// A window narrower than this cannot reach every grey level.
constexpr int kFullContrastWidth = 255;

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// Maps one row through the window, feeding every sample and grey level to
// the statistics in column order.
inline void convert_row(const DensityRow& in, const DensityWindow& window,
                        DensityStats& stats, GreyRow& out) {
  for (int column = 0; column < kSliceWidth; ++column) {
    const std::int16_t sample = sample_at(in, column);
    note_input(stats, sample);
    const std::uint8_t level = map_density(window, sample);
    out.levels[column] = level;
    note_output(stats, level);
  }
}

// Performs the run, printing its messages on `out`, and returns the exit
// status: 0 after a completed conversion, 1 after any failure.
int run_conversion(const ConversionOptions& options, std::FILE* out);

}  // namespace denwin
