#include "series/program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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

TEST(RunProgram, HelpVersionAndUsageErrorsGoWhereTheyBelong) {
  const Printed help = run({"--help"});
  EXPECT_EQ(kExitSuccess, help.ending.status);
  EXPECT_EQ(0u, help.out.find("Usage: denwin-series [OPTION]... FILE...\n"));
  EXPECT_EQ("", help.err);

  const Printed version = run({"--version"});
  EXPECT_EQ(kExitSuccess, version.ending.status);
  EXPECT_EQ(0u, version.out.find("denwin-series "));
  EXPECT_EQ("", version.err);

  const Printed usage = run({"-l", "abc", "x.raw"});
  EXPECT_EQ(kExitUsage, usage.ending.status);
  EXPECT_EQ(0, usage.ending.signal);
  EXPECT_EQ("", usage.out);
  EXPECT_EQ(
      "denwin-series: -l: 'abc' is not a number from -32768 to 32767\n"
      "Try 'denwin-series --help'.\n",
      usage.err);
}

}  // namespace
}  // namespace denwin::series
