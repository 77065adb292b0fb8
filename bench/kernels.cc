// Each row kernel this processor can run, alone, on the rows of a slice:
// CPU time per slice, the kernels interleaved round by round.
//
//   kernels ROUNDS WIDTH HEIGHT LOWER UPPER FILE
//
// FILE holds one header block and WIDTH x HEIGHT signed little-endian
// samples.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "convert/row_kernels.h"
#include "image/slice_reader.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: kernels ROUNDS WIDTH HEIGHT LOWER UPPER FILE\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const denwin::SliceSize size{std::atoi(argv[2]), std::atoi(argv[3])};
  const denwin::SampleMapping mapping(denwin::SampleFormat::kS16le, denwin::Rescale{},
                                      std::atoll(argv[4]), std::atoll(argv[5]));
  denwin::SliceReader reader(size);
  if (!reader.open(argv[6]) || !reader.skip_header(1)) return std::perror(argv[6]), 1;
  std::vector<denwin::DensityRow> rows(static_cast<std::size_t>(size.height));
  for (auto& row : rows)
    if (!reader.read_row(row)) return std::perror(argv[6]), 1;
  std::vector<double> seconds(std::size(denwin::kRowKernels), 0);
  denwin::GreyRow out{};
  unsigned check = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < seconds.size(); ++k) {
      const denwin::RowKernel kernel = denwin::kRowKernels[k];
      if (!denwin::row_kernel_usable(kernel)) continue;
      const std::clock_t start = std::clock();
      for (int repeat = 0; repeat < 10; ++repeat) {
        denwin::DensityStats stats;
        for (const auto& row : rows) denwin::convert_row_with(kernel, row, size.width, mapping, stats, out.levels);
        check += out.levels[0] + static_cast<unsigned>(stats.output_max);
      }
      seconds[k] += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    }
  }
  std::printf("row kernels on %dx%d slices (CPU us per slice, %d x 10 slices each; check %u)\n",
              size.width, size.height, rounds, check);
  for (std::size_t k = 0; k < seconds.size(); ++k)
    if (denwin::row_kernel_usable(denwin::kRowKernels[k]))
      std::printf("  %-10s %8.1f\n", denwin::row_kernel_name(denwin::kRowKernels[k]),
                  1e6 * seconds[k] / (rounds * 10.0));
  return 0;
}
