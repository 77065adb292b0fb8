#include "density/stats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

std::string report(const DensityStats& stats) {
  std::FILE* file = std::tmpfile();
  print_report(stats, file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

TEST(PrintReport, FieldsAreFiveWideAndWidenForSixCharacters) {
  EXPECT_EQ(
      "input density  - minimum = -32768, maximum = 32767\n"
      "output density - minimum =     0, maximum =   255\n",
      report(DensityStats{-32768, 32767, 0, 255}));
  EXPECT_EQ(
      "input density  - minimum = 16000, maximum = -16000\n"
      "output density - minimum = 16000, maximum = -16000\n",
      report(DensityStats{}));
}

}  // namespace
}  // namespace denwin
