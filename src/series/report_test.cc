#include "series/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace denwin::series {
namespace {

TEST(SizeWarning, NamesTheSizesAndAHeaderCountThatFits) {
  struct Case {
    std::int64_t size;
    int header_blocks;
    std::string warning;  // "" for none
  };
  const std::vector<Case> cases = {
      {131584, 1, ""},
      {131072, 0, ""},
      {131072, -5, ""},
      {131072 + 512 * 32767LL, 32767, ""},
      {132096, 1, "x.raw: warning: 132096 bytes, not the 131584 that -h 1 expects; -h 2 would fit"},
      {131072, 1, "x.raw: warning: 131072 bytes, not the 131584 that -h 1 expects; -h 0 would fit"},
      {131584, 0, "x.raw: warning: 131584 bytes, not the 131072 that -h 0 expects; -h 1 would fit"},
      {131584, -2, "x.raw: warning: 131584 bytes, not the 131072 that -h -2 expects; -h 1 would fit"},
      {131585, 1, "x.raw: warning: 131585 bytes, not the 131584 that -h 1 expects"},
      {1000, 1, "x.raw: warning: 1000 bytes, not the 131584 that -h 1 expects"},
      {0, 1, "x.raw: warning: 0 bytes, not the 131584 that -h 1 expects"},
      {131072 + 512 * 32768LL, 1,
       "x.raw: warning: 16908288 bytes, not the 131584 that -h 1 expects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto warning = size_warning("x.raw", c.size, static_cast<std::int16_t>(c.header_blocks));
    EXPECT_EQ(c.warning, warning.value_or(""));
    EXPECT_EQ(c.warning.empty(), !warning.has_value());
  }
}

TEST(SeriesStats, AreTheExtremesOfTheFiles) {
  SeriesStats series;
  add_to_series(series, DensityStats{-5, 7, 10, 20});
  EXPECT_TRUE(series.any);
  add_to_series(series, DensityStats{3, 9, 0, 15});
  add_to_series(series, DensityStats{-2, 4, 12, 255});
  EXPECT_EQ(-5, series.stats.input_min);
  EXPECT_EQ(9, series.stats.input_max);
  EXPECT_EQ(0, series.stats.output_min);
  EXPECT_EQ(255, series.stats.output_max);
}

}  // namespace
}  // namespace denwin::series
