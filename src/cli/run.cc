#include "cli/run.h"

#include "cli/messages.h"

namespace denwin {

namespace {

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
