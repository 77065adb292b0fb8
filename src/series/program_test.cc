#include "series/program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "series_cases.h"

namespace denwin::series {
namespace {

struct Printed {
  SeriesEnding ending;
  std::string out, err;
};

std::string contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

Printed run(const std::vector<const char*>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const SeriesEnding ending = run_program(static_cast<int>(args.size()), args.data(), out, err);
  return {ending, contents(out), contents(err)};
}

// A job keeps a writer's buffer for its image, where the image stores its
// top row first the slice's picture too, and for PNG the rows' filter
// bytes and the room the compressed file may take: the jobs in flight keep
// within 800 MiB, and at least one runs.
TEST(MostJobsFor, KeepsWhatTheJobsInFlightKeepWithin800MiB) {
  struct Case {
    SliceSize size;
    ImageFormat format;
    bool top_origin;
    std::size_t jobs;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size.width << "x" << c.size.height);
    EXPECT_EQ(c.jobs, most_jobs_for(ImageLayout{c.size, c.format, c.top_origin}));
  }
}

TEST(RunProgram, HelpVersionAndUsageErrorsGoWhereTheyBelong) {
  for (const auto& request : denwin_test::information_requests()) {
    SCOPED_TRACE(::testing::PrintToString(request.args));
    std::vector<const char*> args;
    for (const auto& arg : request.args) args.push_back(arg.c_str());
    const Printed printed = run(args);
    EXPECT_EQ(kExitSuccess, printed.ending.status);
    EXPECT_EQ(0u, printed.out.find(request.out_begins));
    if (request.whole) {
      EXPECT_EQ(request.out_begins, printed.out);
    }
    EXPECT_NE(std::string::npos, printed.out.find(request.out_holds));
    EXPECT_EQ("", printed.err);
  }
  for (const auto& [usage, error] : denwin_test::series_usage_errors()) {
    SCOPED_TRACE(::testing::PrintToString(usage));
    std::vector<const char*> args;
    for (const auto& arg : usage) args.push_back(arg.c_str());
    const Printed printed = run(args);
    EXPECT_EQ(kExitUsage, printed.ending.status);
    EXPECT_EQ(0, printed.ending.signal);
    EXPECT_EQ("", printed.out);
    EXPECT_EQ("denwin-series: " + error + "\nTry 'denwin-series --help'.\n", printed.err);
  }
}

}  // namespace
}  // namespace denwin::series
