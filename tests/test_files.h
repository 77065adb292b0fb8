// Helpers for tests that work on real files: a temporary folder, slice and
// Targa bytes, and runs of the built program inside a folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace denwin_test {

using Bytes = std::vector<std::uint8_t>;

inline const std::string kUsageLine = "Usage: denwin infile outfile [-l] [-u] [-h] [-s]\n";

// A fresh folder under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // The names in the folder, sorted.
  std::vector<std::string> names() const;

 private:
  std::string path_;
};

void write_file(const std::string& path, const Bytes& bytes);
std::optional<Bytes> read_file(const std::string& path);

// A slice file: `header_blocks` blocks of header bytes, then the samples,
// little-endian.
Bytes slice_file(const std::vector<std::int16_t>& samples, int header_blocks = 1);

// 65536 samples, each given by f(row, column).
template <typename F>
std::vector<std::int16_t> slice_samples(F f) {
  std::vector<std::int16_t> samples(256 * 256);
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c)
      samples[256 * r + c] = static_cast<std::int16_t>(f(r, c));
  return samples;
}

// Every signed 16-bit value once, row by row.
std::vector<std::int16_t> every_sample();
std::vector<std::int16_t> constant_samples(int value);

// The samples converted from a file of any length: the bytes of each row
// that the file still holds, and for the rest what the row before left.
std::vector<std::int16_t> samples_read_from(const Bytes& file, int header_blocks);

// The Targa file the program must write for these 65536 samples: written
// out plainly from the file layout and the floating form of the mapping.
Bytes model_targa(const std::vector<std::int16_t>& samples, int lower, int upper);

struct RunResult {
  int status;       // exit status, or 128 + signal number
  std::string out;  // everything printed on standard output
};

// Runs the built program in `folder` with these arguments.  Standard output
// goes to `stdout_path` (relative to the folder) when given, else it is
// captured.
RunResult run_denwin(const std::string& folder, const std::vector<std::string>& args,
                     const char* stdout_path = nullptr);

}  // namespace denwin_test

namespace denwin_test {

// What a run of denwin-series left: its status and both of its streams.
struct SeriesResult {
  int status;       // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

struct SeriesRunOptions {
  const char* stdout_path = nullptr;  // standard output into this file instead
  bool terminal_stderr = false;       // standard error on a pseudo-terminal
};

// denwin-series started in `folder` with these arguments, standard input
// from /dev/null, until wait() collects it.  DENWIN_TEST_WRAPPER applies
// as for run_denwin.
class SeriesProcess {
 public:
  SeriesProcess(const std::string& folder, const std::vector<std::string>& args,
                const SeriesRunOptions& options = {});
  ~SeriesProcess();  // kills a run not waited for
  SeriesProcess(const SeriesProcess&) = delete;
  SeriesProcess& operator=(const SeriesProcess&) = delete;
  void send(int signal_number);
  SeriesResult wait();

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

SeriesResult run_series(const std::string& folder, const std::vector<std::string>& args,
                        const SeriesRunOptions& options = {});

}  // namespace denwin_test
