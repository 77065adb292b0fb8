/*
 * Checks the mapping from 16-bit samples to grey levels in two ways: against tables of levels
 * worked out by hand, and against a plain integer division run over the whole sample range. Both
 * go through make_density_window and then map_density, so a window's setup and its use are tested
 * together.
 */
#include "density/window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace denwin {
namespace {

// The rule written out in 64-bit integer arithmetic.
int reference_level(int lower, int upper, int sample) {
  // Only samples under the window meet the -16000 test. In the window -20000..-10000, sample
  // -16001 goes on to the division and gets 255 * 3999 / 10000 = 101, not white.
  if (sample < lower) return sample < -16000 ? 255 : 0;
  if (sample > upper) return 255;
  const std::int64_t t = sample - lower;
  // Needs lower < upper, or the divisor could be zero. As t is never negative here, the division's
  // truncation is a floor.
  return static_cast<int>(255 * t / (static_cast<std::int64_t>(upper) - lower));
}

// The extreme bounds lie 65535 apart, more than a signed 16-bit value holds; reversed bounds keep
// their sign.
TEST(DensityWindow, WidthIsExactForEveryPairOfBounds) {
  EXPECT_EQ(65535, make_density_window(-32768, 32767).width());
  EXPECT_EQ(-65535, make_density_window(32767, -32768).width());
  EXPECT_EQ(0, make_density_window(7, 7).width());
  EXPECT_EQ(255, make_density_window(0, 255).width());
}

struct Case {
  // Held as int but narrowed to 16 bits by the test, so bounds and samples must stay within
  // -32768..32767.
  int lower, upper;
  std::vector<std::pair<int, int>> sample_to_level;
};

TEST(MapDensity, KnownWindows) {
  const std::vector<Case> cases = {
      {0, 255, {{-32768, 255}, {-16001, 255}, {-16000, 0}, {-1, 0}, {0, 0}, {1, 1},
                {128, 128}, {254, 254}, {255, 255}, {256, 255}, {32767, 255}}},
      {-1000, 1000, {{-1001, 0}, {-1000, 0}, {-999, 0}, {0, 127}, {999, 254},
                     {1000, 255}, {1001, 255}}},
      {10, 11, {{9, 0}, {10, 0}, {11, 255}, {12, 255}}},
      {0, 2, {{0, 0}, {1, 127}, {2, 255}}},
      {0, 3, {{0, 0}, {1, 85}, {2, 170}, {3, 255}}},
      {0, 1000, {{1, 0}, {4, 1}, {996, 253}, {999, 254}, {1000, 255}}},
      {-20000, -10000, {{-20001, 255}, {-20000, 0}, {-18000, 51}, {-16001, 101},
                        {-16000, 102}, {-10001, 254}, {-10000, 255}, {-9999, 255}}},
      {-16000, 0, {{-32768, 255}, {-16001, 255}, {-16000, 0}, {-15999, 0},
                   {0, 255}, {1, 255}}},
      {-15999, 0, {{-16001, 255}, {-16000, 0}, {-15999, 0}}},
      {-32768, 32767, {{-32768, 0}, {-1, 127}, {0, 127}, {1, 127}, {257, 128},
                       {32766, 254}, {32767, 255}}},
      {-20000, 20000, {{-20001, 255}, {-20000, 0}, {0, 127}, {19999, 254},
                       {20000, 255}, {20001, 255}}},
  };
  for (const auto& c : cases) {
    const DensityWindow window = make_density_window(
        static_cast<std::int16_t>(c.lower), static_cast<std::int16_t>(c.upper));
    for (const auto& [sample, level] : c.sample_to_level)
      EXPECT_EQ(level, map_density(window, static_cast<std::int16_t>(sample)))
          << "window " << c.lower << ".." << c.upper << ", sample " << sample;
  }
}

TEST(MapDensity, EverySampleOverASpreadOfWindows) {
  // Width 255 gives one level per sample. Width 254 skips level 254: offset 253 gives 253, offset
  // 254 gives 255.
  const std::vector<std::pair<int, int>> windows = {
      {0, 1}, {-1, 1}, {0, 3}, {0, 254}, {0, 255}, {-1000, 1000}, {0, 1000},
      {-32768, 32767}, {-32768, -32767}, {32766, 32767}, {-32768, -32513},
      {-16001, -15999}, {-16000, -15745}, {-17000, -15000}, {-20000, 20000},
      {-1024, 3071}, {-1350, 150}, {-160, 240}, {-32768, 0}, {0, 32767},
      {12345, 12599}, {-7, 247}, {100, 354}, {-3, 65}, {-30000, 29999},
  };
  for (const auto& [lower, upper] : windows) {
    const DensityWindow window = make_density_window(
        static_cast<std::int16_t>(lower), static_cast<std::int16_t>(upper));
    int mismatches = 0;
    // An int counter, since a 16-bit one could never pass 32767 to end the loop.
    for (int s = -32768; s <= 32767; ++s) {
      const int level = map_density(window, static_cast<std::int16_t>(s));
      // The comparison comes first so that only wrong levels are counted; the first three are
      // reported singly, the rest only in the total.
      if (level != reference_level(lower, upper, s) && ++mismatches <= 3)
        ADD_FAILURE() << "window " << lower << ".." << upper << ", sample " << s
                      << ": " << level << " instead of "
                      << reference_level(lower, upper, s);
    }
    EXPECT_EQ(0, mismatches) << "window " << lower << ".." << upper;
  }
}

}  // namespace
}  // namespace denwin
