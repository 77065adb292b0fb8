#include "convert/convert.h"

namespace denwin {

void convert_row(const DensityRow& in, const DensityWindow& window, DensityStats& stats,
                 GreyRow& out) {
  // Local copies, which the stores to `out` cannot alias, stay in registers
  // and let the loop vectorise.
  const DensityWindow local_window = window;
  DensityStats local_stats = stats;
  for (int column = 0; column < kSliceWidth; ++column) {
    const std::int16_t sample = sample_at(in, column);
    note_input(local_stats, sample);
    const std::uint8_t level = map_density(local_window, sample);
    out.levels[column] = level;
    note_output(local_stats, level);
  }
  stats = local_stats;
}

ConversionOutcome convert_slice(SliceReader& reader, const DensityWindow& window,
                                TargaWriter& writer, const DensityStats& start) {
  ConversionOutcome outcome{ConversionResult::kCompleted, start};
  if (!writer.write_header()) return {ConversionResult::kWriteFailed, outcome.stats};
  // The input row starts as zeros and is never cleared: a short read leaves
  // the rest of the row as the row before left it.
  DensityRow in;
  GreyRow grey;
  for (int row = 0; row < kSliceHeight; ++row) {
    if (!reader.read_row(in)) return {ConversionResult::kReadFailed, outcome.stats};
    convert_row(in, window, outcome.stats, grey);
    if (!writer.write_row(grey)) return {ConversionResult::kWriteFailed, outcome.stats};
  }
  reader.close();
  if (!writer.close()) outcome.result = ConversionResult::kWriteFailed;
  return outcome;
}

}  // namespace denwin
