#include "series/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "series_cases.h"

namespace denwin::series {
namespace {

TEST(SizeWarning, NamesTheSizesAndAHeaderCountThatFits) {
  for (const auto& c : denwin_test::size_warnings()) {
    SCOPED_TRACE(c.size);
    const auto warning = size_warning("x.raw", c.size, static_cast<std::int16_t>(c.header_blocks));
    EXPECT_EQ(c.warning.empty() ? "" : "x.raw: " + c.warning, warning.value_or(""));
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
