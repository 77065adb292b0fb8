// Helpers for tests that work on real files: a temporary folder, slice and
// Targa bytes, and runs of the built program inside a folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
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

// The names in `folder`, sorted; none when it cannot be read.
std::vector<std::string> names_in(const std::string& folder);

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

// The program the tests run: the one built beside them, or the one named by
// DENWIN_TEST_BINARY, such as a build for another system that
// DENWIN_TEST_WRAPPER runs (an emulator).
const char* program_under_test();
// The same for denwin-series: DENWIN_TEST_SERIES_BINARY.
const char* series_program_under_test();

// DENWIN_TEST_TARGET=windows: the program under test is a Windows build, so
// tests of what Windows does not have (devices, /proc, terminals, signals)
// are skipped, and its messages end in the console's CR LF.
bool testing_windows_build();

struct RunResult {
  int status;       // exit status, or 128 + signal number
  std::string out;  // everything printed on standard output
  std::string err;  // everything printed on standard error
};

// How a run is set up besides its folder and arguments.
struct RunOptions {
  // Standard output goes to this file (relative to the folder), or else to
  // a pipe that is read and captured.
  const char* stdout_path = nullptr;
  // Standard output is a pipe whose reading end is already closed.
  bool stdout_unread = false;
  // Runs in the child just before the program starts: a resource limit, a
  // session of its own.
  std::function<void()> in_child = nullptr;
  // Runs in the test while the program runs, given its process id, before
  // its output is read: feeding a FIFO, hanging up a terminal.
  std::function<void(pid_t)> while_running = nullptr;
};

// Runs the built program in `folder` with these arguments.  Standard input
// is /dev/null; standard error is always captured.
RunResult run_denwin(const std::string& folder, const std::vector<std::string>& args,
                     const RunOptions& options);
inline RunResult run_denwin(const std::string& folder, const std::vector<std::string>& args,
                            const char* stdout_path = nullptr) {
  RunOptions options;
  options.stdout_path = stdout_path;
  return run_denwin(folder, args, options);
}

// The reading end of a connected socket that delivers `data` and then fails
// with ECONNRESET: its peer closed with bytes it never read.  It cannot
// seek.  The caller owns the descriptor.
int resetting_socket(const Bytes& data);

// True while process `pid`, a child of this one, has not ended; it stays
// waitable.
bool still_running(pid_t pid);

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
  bool closed_streams = false;        // started with standard output and error closed
  // NAME=VALUE settings that replace or add to the test's own environment
  // for the program; the environment is built before the fork.
  std::vector<std::string> environment;
  // Runs in the child just before the program starts, as for run_denwin.
  std::function<void()> in_child = nullptr;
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
  // True while the run has not ended, without reading what it printed.
  bool running() const { return still_running(pid_); }
  SeriesResult wait();

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

SeriesResult run_series(const std::string& folder, const std::vector<std::string>& args,
                        const SeriesRunOptions& options = {});

}  // namespace denwin_test
