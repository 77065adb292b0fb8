#include "convert/convert.h"

#include "convert/row_kernels.h"

namespace denwin {

void convert_row(const DensityRow& in, int width, const SampleMapping& mapping,
                 DensityStats& stats, GreyRow& out) {
  convert_row_with(fastest_row_kernel(), in, width, mapping, stats, out);
}

ConversionOutcome convert_slice(SliceReader& reader, const SampleMapping& mapping,
                                ImageWriter& writer, const DensityStats& start) {
  ConversionOutcome outcome{ConversionResult::kCompleted, start};
  if (!writer.write_header()) return {ConversionResult::kWriteFailed, outcome.stats};
  // The input row starts as zeros and is never cleared: a short read leaves
  // the rest of the row as the row before left it.
  DensityRow in;
  GreyRow grey;
  const RowKernel kernel = fastest_row_kernel();
  const SliceSize size = reader.size();
  for (int row = 0; row < size.height; ++row) {
    if (!reader.read_row(in)) return {ConversionResult::kReadFailed, outcome.stats};
    convert_row_with(kernel, in, size.width, mapping, outcome.stats, grey);
    if (!writer.write_row(grey)) return {ConversionResult::kWriteFailed, outcome.stats};
  }
  reader.close();
  if (!writer.close()) outcome.result = ConversionResult::kWriteFailed;
  return outcome;
}

}  // namespace denwin
