// The ways this build can convert a row.  Each gives exactly what the plain
// loop gives, column by column: note_input with the sample's lane value,
// its level by the mapping, the level stored, note_output with it.  The extremes do not depend on the
// order in which they are noted, so a kernel may note a group of columns at
// once.
#pragma once

#include "convert/sample_mapping.h"
#include "density/stats.h"
#include "image/geometry.h"

namespace denwin {

enum class RowKernel {
  kPortable,  // the plain loop, on any processor
  kSse2,      // 8 samples at a time, on every x86-64 processor
  kAvx2,      // 16 samples at a time, where the processor has AVX2
};

constexpr RowKernel kRowKernels[] = {RowKernel::kPortable, RowKernel::kSse2, RowKernel::kAvx2};

const char* row_kernel_name(RowKernel kernel);

// Whether this build holds the kernel and this processor can run it.
bool row_kernel_usable(RowKernel kernel);

// The fastest usable kernel, found on the first call.
RowKernel fastest_row_kernel();

// Converts the first `width` samples of `in` (1..kLargestSide) into the
// first `width` levels of `out`.  Requires a usable kernel.  A mapping in
// table form is looked up sixteen samples at a time by the AVX2 kernel
// (gathers), one at a time by the others.
// Without `note_inputs` the input's extremes in `stats` are left as they
// are, for a row whose extremes another mapping notes.
void convert_row_with(RowKernel kernel, const DensityRow& in, int width,
                      const SampleMapping& mapping, DensityStats& stats, std::uint8_t* out,
                      bool note_inputs = true);

}  // namespace denwin
