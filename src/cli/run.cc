#include "cli/run.h"

#include "cli/messages.h"
#include "convert/convert.h"

namespace denwin {

namespace {

int fail(std::FILE* out, const char* message, const char* name) {
  std::fprintf(out, message, name);
  return kExitFailure;
}

}  // namespace

void print_report(const DensityStats& stats, std::FILE* out) {
  std::fprintf(out, kInputReport, stats.input_min, stats.input_max);
  std::fprintf(out, kOutputReport, stats.output_min, stats.output_max);
}

int run_conversion(const ConversionOptions& options, std::FILE* out) {
  SliceReader reader;
  if (!reader.open(options.input_name)) return fail(out, kErrorOpening, options.input_name);
  TargaWriter writer;
  if (!writer.open(options.output_name, reader.identity()))
    return fail(out, kErrorOpening, options.output_name);
  if (!reader.skip_header(options.header_blocks))
    return fail(out, kErrorReading, options.input_name);

  const DensityWindow window = make_density_window(options.lower, options.upper);
  if (window.width() <= 0) {
    std::fprintf(out, kOutOfRange, window.width());
    return kExitFailure;
  }
  if (window.width() < kFullContrastWidth) std::fprintf(out, kPoorContrast, window.width());

  const ConversionOutcome outcome = convert_slice(reader, window, writer);
  if (outcome.result != ConversionResult::kCompleted) {
    // The rows converted before a read error are kept, those held back too.
    writer.close_after_failure();
    return outcome.result == ConversionResult::kReadFailed
               ? fail(out, kErrorReading, options.input_name)
               : fail(out, kErrorWriting, options.output_name);
  }
  if (options.show_stats) print_report(outcome.stats, out);
  return kExitSuccess;
}

}  // namespace denwin
