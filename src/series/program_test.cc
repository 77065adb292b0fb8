#include "series/program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "series_cases.h"
#include "series_in_process.h"

namespace denwin::series {
namespace {

using denwin_test::run_in_process;

// A job keeps a writer's buffer for its image, where the image stores its
// top row first the slice's picture too, and for PNG the rows' filter
// bytes and the room the compressed file may take, at level 1 the room of
// a piece of it: the jobs in flight keep within 800 MiB, and at least one
// runs.
TEST(MostJobsFor, KeepsWhatTheJobsInFlightKeepWithin800MiB) {
  struct Case {
    SliceSize size;
    ImageFormat format;
    bool top_origin;
    std::size_t jobs;
    int png_level = 5;  // libdeflate's, whose file is built whole
  };
  const std::vector<Case> cases = {
      {{256, 256}, ImageFormat::kTarga, false, 12796},      // a buffer of 65,554 bytes
      {{16384, 16384}, ImageFormat::kTarga, false, 3199},  // a buffer of 256 KiB + 18
      {{16384, 16384}, ImageFormat::kTarga, true, 3},
      {{16384, 16384}, ImageFormat::kPng, false, 1},  // 2 x 256 MiB and more
      {{16384, 8192}, ImageFormat::kPgm, false, 6},
      {{8192, 8192}, ImageFormat::kPng, false, 6},
      {{2048, 2048}, ImageFormat::kPng, false, 99},
      {{512, 512}, ImageFormat::kPng, false, 1595},
      // Three 16384 x 16384 PNG slices at level 1: 256 MiB of rows and a
      // few MiB of the stream each.
      {{16384, 16384}, ImageFormat::kPng, false, 3, 1},
      {{8192, 8192}, ImageFormat::kPng, false, 12, 1},
      {{2048, 2048}, ImageFormat::kPng, false, 133, 1},
      {{512, 512}, ImageFormat::kPng, false, 1596, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size.width << "x" << c.size.height << " level " << c.png_level);
    ImageLayout layout{c.size, c.format, c.top_origin};
    layout.png_level = c.png_level;
    EXPECT_EQ(c.jobs, most_jobs_for(layout));
  }
}

TEST(RunProgram, HelpVersionAndUsageErrorsGoWhereTheyBelong) {
  for (const auto& request : denwin_test::information_requests()) {
    SCOPED_TRACE(::testing::PrintToString(request.args));
    const auto printed = run_in_process(request.args);
    EXPECT_EQ(kExitSuccess, printed.ending.status);
    EXPECT_TRUE(request.answered_by(printed.out)) << printed.out;
    EXPECT_EQ("", printed.err);
  }
  for (const auto& [usage, error] : denwin_test::series_usage_errors()) {
    SCOPED_TRACE(::testing::PrintToString(usage));
    const auto printed = run_in_process(usage);
    EXPECT_EQ(kExitUsage, printed.ending.status);
    EXPECT_EQ(0, printed.ending.signal);
    EXPECT_EQ("", printed.out);
    EXPECT_EQ("denwin-series: " + error + "\n" + denwin_test::kTryHelp, printed.err);
  }
}

}  // namespace
}  // namespace denwin::series
