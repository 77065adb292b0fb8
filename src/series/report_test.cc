/*
 * Checks the figures a series run reports: the size warning, the density range as decimal text,
 * and the extremes gathered over several files. The first two run through tables of cases, the
 * last adds files one by one to a single total.
 */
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
    const auto warning = size_warning("x.raw", c.size, SliceSize{c.width, c.height},
                                      static_cast<std::int16_t>(c.header_blocks));
    EXPECT_EQ(c.warning.empty() ? "" : "x.raw: " + c.warning, warning.value_or(""));
    // Tells no warning from an empty one, which value_or above makes equal.
    EXPECT_EQ(c.warning.empty(), !warning.has_value());
  }
}

// The lane values' extremes as the densities they stand for, exactly.
TEST(DensityRange, RescalesTheExtremesExactly) {
  struct Case {
    std::int16_t lane_min, lane_max;
    SampleFormat format;
    Rescale rescale;
    std::string low, high;
  };
  // Rescale counts in billionths, and unsigned formats hold their values less 32768: lane -32768
  // is 0, and 0 * 1 - 1024 gives "-1024". A negative slope swaps the ends: 6 * -0.5 is the low
  // "-3".
  const std::vector<Case> cases = {
      {-1024, 3071, SampleFormat::kS16le, {}, "-1024", "3071"},
      {-32768, 32767, SampleFormat::kS16be, {}, "-32768", "32767"},
      {-32768, 32767, SampleFormat::kU16le, {}, "0", "65535"},
      {-32768, 32767, SampleFormat::kU16be, {1000000000, -1024000000000}, "-1024", "64511"},
      {-2, 6, SampleFormat::kS16le, {-500000000, 0}, "-3", "1"},
      {1, 3, SampleFormat::kS16le, {1250000000, 0}, "1.25", "3.75"},
      {0, 0, SampleFormat::kS16le, {1, -1}, "-0.000000001", "-0.000000001"},
  };
  for (const Case& c : cases) {
    const auto [low, high] =
        density_range(DensityStats{c.lane_min, c.lane_max, 0, 255}, c.format, c.rescale);
    EXPECT_EQ(c.low, low);
    EXPECT_EQ(c.high, high);
  }
}

TEST(SeriesStats, AreTheExtremesOfTheFiles) {
  SeriesStats series;
  add_to_series(series, DensityStats{-5, 7, 10, 20});
  EXPECT_TRUE(series.any);
  add_to_series(series, DensityStats{3, 9, 0, 15});
  add_to_series(series, DensityStats{-2, 4, 12, 255});
  // The lowest input comes from the first file, the highest from the second.
  EXPECT_EQ(-5, series.stats.input_min);
  EXPECT_EQ(9, series.stats.input_max);
  EXPECT_EQ(0, series.stats.output_min);
  EXPECT_EQ(255, series.stats.output_max);
}

}  // namespace
}  // namespace denwin::series
