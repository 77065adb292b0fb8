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

// Maps one row through the window and feeds its samples and grey levels to
// the statistics.  Each step is a plain loop of its own, which the compiler
// vectorises; the extremes come out as if every sample and level had been
// noted one by one, since the input and output extremes are independent.
inline void convert_row(const DensityRow& in, const DensityWindow& window,
                        DensityStats& stats, GreyRow& out) {
  // A local copy, which the stores to `out` cannot alias, stays in registers.
  const DensityWindow local_window = window;
  DensityStats local_stats = stats;
  for (int column = 0; column < kSliceWidth; ++column)
    note_input(local_stats, sample_at(in, column));
  for (int column = 0; column < kSliceWidth; ++column)
    out.levels[column] = map_density(local_window, sample_at(in, column));
  std::uint8_t darkest = 255;
  std::uint8_t brightest = 0;
  for (int column = 0; column < kSliceWidth; ++column) {
    darkest = std::min(darkest, out.levels[column]);
    brightest = std::max(brightest, out.levels[column]);
  }
  note_output(local_stats, darkest);
  note_output(local_stats, brightest);
  stats = local_stats;
}

// Performs the run, printing its messages on `out`, and returns the exit
// status: 0 after a completed conversion, 1 after any failure.
int run_conversion(const ConversionOptions& options, std::FILE* out);

}  // namespace denwin
