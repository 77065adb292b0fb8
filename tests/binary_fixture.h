// The fixture of the tests through the built programs: a folder of the
// test's own, its files by name, and runs of a program in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "series_cases.h"
#include "test_files.h"

namespace denwin_test {

// A fresh folder for each test, removed after it, and its files by name.
class FolderTest : public ::testing::Test {
 protected:
  void put(const std::string& name, const Bytes& bytes) { write_file(dir.file(name), bytes); }
  std::optional<Bytes> get(const std::string& name) { return read_file(dir.file(name)); }
  void make_folder(const std::string& name) { ASSERT_EQ(0, mkdir(dir.file(name).c_str(), 0755)); }

  TempDir dir;
};

// denwin-series run in the test's folder.
class SeriesFolderTest : public FolderTest {
 protected:
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_denwin_series(dir.path(), args, options);
  }
  // Runs a command line that is refused before anything is read or
  // written: status 2, nothing on standard output, `err` on standard error.
  void expect_refused(const std::vector<std::string>& args, const std::string& err) {
    const RunResult result = run(args);
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(err, result.err);
  }
};

}  // namespace denwin_test
