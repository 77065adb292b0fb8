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
  EXPECT_EQ(20000, stats.input_max);
}

// A value equal to one extreme leaves it as it is and is still compared
// with the other: equal to the minimum may raise the maximum, and the other
// way round.
TEST(DensityStats, AnEqualValueIsStillComparedWithTheOtherExtreme) {
  DensityStats stats;
  note_input(stats, 16000);  // the starting minimum
  EXPECT_EQ(16000, stats.input_min);
  EXPECT_EQ(16000, stats.input_max);
  stats = DensityStats{};
  note_input(stats, -16000);  // the starting maximum
  EXPECT_EQ(-16000, stats.input_min);
  EXPECT_EQ(-16000, stats.input_max);
  note_input(stats, -16000);  // now equal to both
  EXPECT_EQ(-16000, stats.input_min);
  EXPECT_EQ(-16000, stats.input_max);

  stats = DensityStats{};
  stats.output_min = 7;
  stats.output_max = 7;
  note_output(stats, 7);
  EXPECT_EQ(7, stats.output_min);
  EXPECT_EQ(7, stats.output_max);
  stats.output_max = -16000;
  note_output(stats, 7);  // equal to the minimum
  EXPECT_EQ(7, stats.output_min);
  EXPECT_EQ(7, stats.output_max);
  stats.output_min = 16000;
  note_output(stats, 7);  // equal to the maximum
  EXPECT_EQ(7, stats.output_min);
  EXPECT_EQ(7, stats.output_max);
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
