// map_density against floor(255 * t / width) for every width from 1 to 65535
// and every offset t from 0 to the width: about 2.1e9 pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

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

TEST(MapDensityExhaustive, EveryWidthAndEveryOffset) {
  constexpr std::int32_t kWidestWindow = 65535;
  std::atomic<std::int32_t> next_width{1};
  std::atomic<long> wrong{0};
  std::atomic<std::int32_t> first_wrong_width{0};
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i)
    workers.emplace_back([&] {
      for (std::int32_t w; (w = next_width.fetch_add(1)) <= kWidestWindow;)
        if (const long n = check_width(w)) {
          wrong += n;
          std::int32_t none = 0;
          first_wrong_width.compare_exchange_strong(none, w);
        }
    });
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(0, wrong.load()) << "for instance at width " << first_wrong_width.load();
}

}  // namespace
}  // namespace denwin
