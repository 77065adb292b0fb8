// denwin-series's whole run called in the test's own process, as its entry
// point calls it, its two streams caught in temporary files.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "series/program.h"
#include "test_files.h"

namespace denwin_test {

struct InProcessRun {
  denwin::series::SeriesEnding ending;
  std::string out;  // what the run printed on its standard output
  std::string err;  // and on its standard error
};

// run_program() with these arguments.
inline InProcessRun run_in_process(const std::vector<const char*>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const denwin::series::SeriesEnding ending =
      denwin::series::run_program(static_cast<int>(args.size()), args.data(), out, err);
  return {ending, contents_of(out), contents_of(err)};
}

inline InProcessRun run_in_process(const std::vector<std::string>& args) {
  std::vector<const char*> words;
  for (const std::string& arg : args) words.push_back(arg.c_str());
  return run_in_process(words);
}

}  // namespace denwin_test
