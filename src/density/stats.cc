/*
 * Prints a conversion's extremes as two lines; if nothing was noted, the starting 16000 and -16000
 * appear.
 */
#include "density/stats.h"

namespace denwin {

void print_report(const DensityStats& stats, std::FILE* out) {
  std::fprintf(out, "input density  - minimum = %5d, maximum = %5d\n",
               stats.input_min, stats.input_max);
  std::fprintf(out, "output density - minimum = %5d, maximum = %5d\n",
               stats.output_min, stats.output_max);
}

}  // namespace denwin
