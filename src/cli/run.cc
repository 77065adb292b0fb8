#include "cli/run.h"

#include <cstdarg>

#include "cli/messages.h"
#include "convert/convert.h"

namespace denwin {

namespace {

// Prints a failure's message; the status it ends the run with.  The format
// is checked against the arguments at every call.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
int fail(std::FILE* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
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
  ImageWriter writer;
  if (!writer.open(options.output_name, reader.identity()))
    return fail(out, kErrorOpening, options.output_name);
  if (!reader.skip_header(options.header_blocks))
    return fail(out, kErrorReading, options.input_name);

  const DensityWindow window = make_density_window(options.lower, options.upper);
  if (window.width() <= 0) return fail(out, kOutOfRange, window.width());
  if (window.width() < kFullContrastWidth) std::fprintf(out, kNonOptimalContrast, window.width());

  const ConversionOutcome outcome = convert_slice(reader, SampleMapping(window), writer);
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
