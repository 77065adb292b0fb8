#include "density/stats.h"

#include <gtest/gtest.h>

namespace denwin {
namespace {

TEST(DensityStats, StartsAtTheTrackerValues) {
  const DensityStats stats;
  EXPECT_EQ(16000, stats.input_min);
  EXPECT_EQ(-16000, stats.input_max);
  EXPECT_EQ(16000, stats.output_min);
  EXPECT_EQ(-16000, stats.output_max);
}

TEST(DensityStats, StartingValuesTakePartInEveryComparison) {
  DensityStats stats;
  note_input(stats, 20000);
  EXPECT_EQ(16000, stats.input_min);
  EXPECT_EQ(20000, stats.input_max);
  note_input(stats, -20000);
  EXPECT_EQ(-20000, stats.input_min);
  note_input(stats, 16000);  // equal values change nothing
  note_input(stats, 20000);
  EXPECT_EQ(-20000, stats.input_min);
  EXPECT_EQ(20000, stats.input_max);
}

TEST(DensityStats, GreyLevelsCountWithTheirUnsignedValue) {
  DensityStats stats;
  note_output(stats, 255);
  EXPECT_EQ(255, stats.output_min);
  EXPECT_EQ(255, stats.output_max);
  note_output(stats, 0);
  note_output(stats, 128);
  EXPECT_EQ(0, stats.output_min);
  EXPECT_EQ(255, stats.output_max);
}

}  // namespace
}  // namespace denwin
