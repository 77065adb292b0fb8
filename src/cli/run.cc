#include "cli/run.h"

#include <algorithm>
#include <cstdint>

#include "cli/messages.h"
#include "density/stats.h"
#include "density/window.h"
#include "image/slice_reader.h"
#include "image/targa_writer.h"

namespace denwin {

namespace {

// Maps one row through the window and feeds its samples and grey levels to
// the statistics.  Each step is a plain loop of its own, which the compiler
// vectorises; the extremes come out as if every sample and level had been
// noted one by one, since the input and output extremes are independent.
void convert_row(const DensityRow& in, const DensityWindow& window,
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

int fail(std::FILE* out, const char* message, const char* name) {
  std::fprintf(out, message, name);
  return kExitFailure;
}

}  // namespace

int run_conversion(const ConversionOptions& options, std::FILE* out) {
  SliceReader reader;
  if (!reader.open(options.input_name))
    return fail(out, kErrorOpening, options.input_name);
  TargaWriter writer;
  if (!writer.open(options.output_name, reader.identity))
    return fail(out, kErrorOpening, options.output_name);
  reader.skip_header(options.header_blocks);

  const DensityWindow window =
      make_density_window(options.lower, options.upper);
  if (window.width <= 0) {
    std::fprintf(out, kOutOfRange, window.width);
    return kExitFailure;
  }
  if (window.width < kFullContrastWidth)
    std::fprintf(out, kPoorContrast, window.width);

  if (!writer.write_header())
    return fail(out, kErrorWriting, options.output_name);
  DensityStats stats;
  DensityRow in;
  GreyRow grey;
  for (int row = 0; row < kSliceHeight; ++row) {
    if (!reader.read_row(in))
      return fail(out, kErrorReading, options.input_name);
    convert_row(in, window, stats, grey);
    if (!writer.write_row(grey))
      return fail(out, kErrorWriting, options.output_name);
  }
  reader.close();
  if (!writer.close()) return fail(out, kErrorWriting, options.output_name);
  if (options.show_stats) print_report(stats, out);
  return kExitSuccess;
}

}  // namespace denwin
