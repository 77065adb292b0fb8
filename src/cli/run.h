// One conversion run: open both files, check the window, convert the slice
// row by row, close, report.
#pragma once

#include <cstdio>

#include "cli/command_line.h"
#include "density/stats.h"

namespace denwin {

// The program's exit statuses.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // the conversion failed; its message says why

// Prints the two statistics lines.
void print_report(const DensityStats& stats, std::FILE* out);

// Performs the run, printing its messages on `out`, and returns the exit
// status: 0 after a completed conversion, 1 after any failure.
int run_conversion(const ConversionOptions& options, std::FILE* out);

}  // namespace denwin
