// One conversion run: open both files, check the window, convert the slice
// row by row, close, report.
#pragma once

#include <cstdio>

#include "cli/command_line.h"
#include "convert/exit_status.h"
#include "density/stats.h"

namespace denwin {

// Prints the two statistics lines.
void print_report(const DensityStats& stats, std::FILE* out);

// Performs the run, printing its messages on `out`, and returns the exit
// status: 0 after a completed conversion, 1 after any failure.
int run_conversion(const ConversionOptions& options, std::FILE* out);

}  // namespace denwin
