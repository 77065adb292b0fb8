// The ways this build can convert a row.  Each gives exactly what the plain
// loop gives, column by column: note_input with the sample, map_density,
// the level stored, note_output with it.  The extremes do not depend on the
// order in which they are noted, so a kernel may note a group of columns at
// once.
#pragma once

#include "density/stats.h"
#include "density/window.h"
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

// Requires window.width() >= 1 and a usable kernel.
void convert_row_with(RowKernel kernel, const DensityRow& in, const DensityWindow& window,
                      DensityStats& stats, GreyRow& out);

}  // namespace denwin
