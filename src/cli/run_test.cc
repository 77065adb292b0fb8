/*
 * Prints statistics through print_report into a temporary file and compares the text read back
 * with the exact lines expected.
 */
#include "cli/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_files.h"

namespace denwin {
namespace {

std::string report(const DensityStats& stats) {
  std::FILE* file = std::tmpfile();
  print_report(stats, file);
  return denwin_test::contents_of(file);
}

TEST(PrintReport, FieldsAreFiveWideAndWidenForSixCharacters) {
  // The width 5 is a minimum: 0 is padded, -32768 takes six characters uncut.
  EXPECT_EQ(
      "input density  - minimum = -32768, maximum = 32767\n"
      "output density - minimum =     0, maximum =   255\n",
      report(DensityStats{-32768, 32767, 0, 255}));
  // Default stats hold a minimum above the maximum, printed as they stand.
  EXPECT_EQ(
      "input density  - minimum = 16000, maximum = -16000\n"
      "output density - minimum = 16000, maximum = -16000\n",
      report(DensityStats{}));
}

}  // namespace
}  // namespace denwin
