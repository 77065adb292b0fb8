// map_density against floor(255 * t / width) for every width from 1 to 65535
// and every offset t from 0 to the width: about 2.1e9 pairs.  Then every
// vector row kernel against the same quotients for every width.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "convert/row_kernels.h"
#include "density/window.h"

namespace denwin {
namespace {

// Checks every offset of one width; returns the number of wrong levels.
// The expected level is carried along as quotient and remainder of 255 * t
// by the width, so the check needs no division of its own.
long check_width(std::int32_t width) {
  const std::int16_t lower = -32768;
  const DensityWindow window =
      make_density_window(lower, static_cast<std::int16_t>(lower + width));
  std::int32_t quotient = 0, remainder = 0;
  long wrong = 0;
  for (std::int32_t t = 0; t <= width; ++t) {
    wrong += map_density(window, static_cast<std::int16_t>(lower + t)) != quotient;
    remainder += 255;
    while (remainder >= width) {
      remainder -= width;
      ++quotient;
    }
  }
  return wrong;
}

// Runs check(width) for every width on every core; returns the number of
// wrong results and the first width that gave one.
std::pair<long, std::int32_t> check_every_width(const std::function<long(std::int32_t)>& check) {
  constexpr std::int32_t kWidestWindow = 65535;
  std::atomic<std::int32_t> next_width{1};
  std::atomic<long> wrong{0};
  std::atomic<std::int32_t> first_wrong_width{0};
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i)
    workers.emplace_back([&] {
      for (std::int32_t w; (w = next_width.fetch_add(1)) <= kWidestWindow;)
        if (const long n = check(w)) {
          wrong += n;
          std::int32_t none = 0;
          first_wrong_width.compare_exchange_strong(none, w);
        }
    });
  for (auto& worker : workers) worker.join();
  return {wrong.load(), first_wrong_width.load()};
}

TEST(MapDensityExhaustive, EveryWidthAndEveryOffset) {
  const auto [wrong, width] = check_every_width(check_width);
  EXPECT_EQ(0, wrong) << "for instance at width " << width;
}

// Every vector kernel over every offset of one window of this width and a
// few samples beyond each bound, against the levels that floor(255 * t /
// width) gives; returns the number of rows that differ in levels or
// extremes.  The window's place moves with the width, so that the no-data
// bound falls below, inside and above it over the sweep.
long check_kernels_at_width(std::int32_t width) {
  const std::int32_t lower = -32768 + static_cast<std::int32_t>(
                                          (static_cast<std::int64_t>(width) * 7919) %
                                          (65536 - width));
  const std::int32_t upper = lower + width;
  const DensityWindow window =
      make_density_window(static_cast<std::int16_t>(lower), static_cast<std::int16_t>(upper));
  // Level k begins at offset ceil(k * width / 255).
  std::int32_t level_start[257];
  for (std::int32_t k = 0; k <= 255; ++k) level_start[k] = (k * width + 254) / 255;
  level_start[256] = width + 1;
  const std::int32_t first = std::max(-32768, lower - 16), last = std::min(32767, upper + 16);
  long wrong = 0;
  int level = 0;
  for (std::int32_t start = first; start <= last; start += kSliceWidth) {
    // A short last row repeats its last sample.
    const int count = std::min(kSliceWidth, last - start + 1);
    DensityRow in{};
    for (int c = 0; c < kSliceWidth; ++c) {
      const auto bits = static_cast<std::uint16_t>(start + std::min(c, count - 1));
      in.bytes[2 * c] = static_cast<std::uint8_t>(bits & 0xFF);
      in.bytes[2 * c + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
    GreyRow expected{};
    const int inside_from = std::clamp(lower - start, 0, count);
    const int inside_to = std::clamp(upper + 1 - start, 0, count);
    for (int c = 0; c < inside_from; ++c)
      expected.levels[c] = start + c < kNoDataBelow ? 255 : 0;
    for (int c = inside_from; c < inside_to;) {  // one run of columns per level
      while (level_start[level + 1] <= start + c - lower) ++level;
      const int run_to = std::min(inside_to, level_start[level + 1] + lower - start);
      std::memset(expected.levels + c, level, static_cast<std::size_t>(run_to - c));
      c = run_to;
    }
    for (int c = inside_to; c < count; ++c) expected.levels[c] = 255;
    for (int c = count; c < kSliceWidth; ++c) expected.levels[c] = expected.levels[count - 1];
    DensityStats expected_stats{32767, -32768, 255, 0};
    note_input(expected_stats, static_cast<std::int16_t>(start));
    note_input(expected_stats, static_cast<std::int16_t>(std::min(start + kSliceWidth - 1, last)));
    for (int c = 0; c < kSliceWidth; ++c) note_output(expected_stats, expected.levels[c]);
    for (const RowKernel kernel : kRowKernels) {
      if (kernel == RowKernel::kPortable || !row_kernel_usable(kernel)) continue;
      DensityStats stats{32767, -32768, 255, 0};
      GreyRow out{};
      convert_row_with(kernel, in, kSliceWidth, SampleMapping(window), stats, out.levels);
      wrong += std::memcmp(out.levels, expected.levels, kSliceWidth) != 0 ||
               std::memcmp(&stats, &expected_stats, sizeof stats) != 0;
    }
  }
  return wrong;
}

TEST(RowKernelExhaustive, EveryWidthAndEveryOffset) {
  bool vector_kernel = false;
  for (const RowKernel kernel : kRowKernels)
    vector_kernel |= kernel != RowKernel::kPortable && row_kernel_usable(kernel);
  if (!vector_kernel) GTEST_SKIP() << "no vector kernel in this build: nothing to compare";
  const auto [wrong, width] = check_every_width(check_kernels_at_width);
  EXPECT_EQ(0, wrong) << "for instance at width " << width;
}

}  // namespace
}  // namespace denwin
