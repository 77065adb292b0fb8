// Helpers for tests that work on real files: a temporary folder, slice and
// Targa bytes, and runs of the built program inside a folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sock_filter;  // <linux/filter.h>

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

// `count` names in `folder`, PREFIX0.raw, PREFIX1.raw ..., each a hard
// link to the file `source` there: a long series of one slice, in the
// order of their numbers.  Throws when a link cannot be made.
std::vector<std::string> linked_copies(const TempDir& folder, const std::string& source,
                                       const std::string& prefix, int count);

// The names in `folder`, sorted; none when it cannot be read.
std::vector<std::string> names_in(const std::string& folder);

// The words of `a`, then those of `b`: an argument list put together.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b);

void write_file(const std::string& path, const Bytes& bytes);
std::optional<Bytes> read_file(const std::string& path);

// Everything written to `file`, which is closed.
inline std::string contents_of(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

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
// DENWIN_TEST_WRAPPER runs (an emulator), or the program under a memory
// checker.
const char* program_under_test();
// The same for denwin-series: DENWIN_TEST_SERIES_BINARY.
const char* series_program_under_test();

// DENWIN_TEST_TARGET=windows: the program under test is a Windows build, so
// tests of what Windows does not have (devices, /proc, terminals, signals)
// are skipped, and its messages end in the console's CR LF.
bool testing_windows_build();

// DENWIN_TEST_MEMCHECK set and not empty: DENWIN_TEST_WRAPPER is a memory
// checker, which reports a run ended by a signal, keeps descriptors of its
// own and needs threads of its own, so the tests of those are skipped.  An
// emulator (also through DENWIN_TEST_WRAPPER) runs them.
bool testing_under_memory_checker();

// Why a test that ends a run by a signal is skipped here: Windows sends no
// signals, and a memory checker reports the memory such a run leaves to
// the system.  Empty where it runs.
std::string why_no_signal_stops();

// What a run of a program left: its status and both of its streams.
struct RunResult {
  int status;       // exit status, or 128 + signal number
  std::string out;  // everything printed on standard output
  std::string err;  // everything printed on standard error
};

// How a run is set up besides its folder and arguments.  Standard input is
// always /dev/null.
struct RunOptions {
  // Standard output goes to this file (relative to the folder), or else to
  // a pipe that is read and captured.
  const char* stdout_path = nullptr;
  // Standard output is a pipe whose reading end is already closed.
  bool stdout_unread = false;
  // Standard error is a pseudo-terminal instead of a pipe.
  bool terminal_stderr = false;
  // With terminal_stderr: standard output is that terminal too, and what
  // is printed on either comes in `err`.
  bool terminal_stdout = false;
  // Started with standard output and error closed.
  bool closed_streams = false;
  // NAME=VALUE settings that replace or add to the test's own environment
  // for the program; the environment is built before the fork.
  std::vector<std::string> environment;
  // Runs in the child just before the program starts: a resource limit, a
  // session of its own.  It must not allocate (the test may have threads);
  // a step that fails calls fail_in_child.
  std::function<void()> in_child = nullptr;
  // For run_program: runs in the test while the program runs, given its
  // process id, before its output is read: feeding a FIFO, hanging up a
  // terminal.
  std::function<void(pid_t)> while_running = nullptr;
};

// In RunOptions::in_child: ends the child, and the test's wait() reports
// `step` and errno as the reason the program could not be started.
[[noreturn]] void fail_in_child(const char* step);

// In RunOptions::in_child: becomes user `uid` of group `gid`, with no
// supplementary groups.
void become_user_in_child(uid_t uid, gid_t gid);

// For a run as another user, who may not enter the folders of the build (a
// clone in a folder only its owner may enter): a copy of `program` in
// `folder`, which is made open to all.  Empty, with `reason` set, when the
// copy cannot be started as user `uid` there.
std::string copy_for_user(const char* program, const std::string& folder, uid_t uid,
                          std::string& reason);

// `program` started in `folder` with these arguments, until wait() collects
// it.  DENWIN_TEST_WRAPPER's words (an emulator, a memory checker) go
// before the program.  When the program cannot be started (a folder it
// cannot enter, an exec that fails, a step of in_child), wait() throws
// with the step and the system's reason.
class Process {
 public:
  Process(const char* program, const std::string& folder, const std::vector<std::string>& args,
          const RunOptions& options = {});
  ~Process();  // kills a run not waited for
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t pid() const { return pid_; }
  void send(int signal_number);
  // True while the run has not ended, without reading what it printed.
  bool running() const;
  // True when standard output or error is a pipe that holds all it can:
  // the run can print no more until the test reads it.
  bool output_full() const;
  // Reads what the run prints until `ready` holds of what it has printed
  // so far, the run ends, or a minute goes by; true when `ready` held.
  bool await_output(const std::function<bool(const RunResult&)>& ready);
  RunResult wait();

 private:
  struct Stream {
    int fd;
    std::string* text;
  };
  // Reads what is there, waiting up to `timeout_ms`; false once every
  // stream is closed, or the run has ended and nothing more is there.
  bool read_streams(int timeout_ms);
  RunResult collect();

  pid_t pid_ = -1;
  bool exited_ = false;
  int wait_status_ = 0;
  std::vector<Stream> streams_;
  RunResult result_{0, "", ""};
  std::string command_;        // what was started, and where, for messages
  std::string start_failure_;  // what the child reported before its exec
};

// denwin-series (series_program_under_test()) started in `folder`.
class SeriesProcess : public Process {
 public:
  SeriesProcess(const std::string& folder, const std::vector<std::string>& args,
                const RunOptions& options = {})
      : Process(series_program_under_test(), folder, args, options) {}
};

// Runs `program` in `folder` with these arguments until it ends.
RunResult run_program(const char* program, const std::string& folder,
                      const std::vector<std::string>& args, const RunOptions& options = {});

// Runs the built program (program_under_test()) in `folder`.
inline RunResult run_denwin(const std::string& folder, const std::vector<std::string>& args,
                            const RunOptions& options) {
  return run_program(program_under_test(), folder, args, options);
}
inline RunResult run_denwin(const std::string& folder, const std::vector<std::string>& args,
                            const char* stdout_path = nullptr) {
  RunOptions options;
  options.stdout_path = stdout_path;
  return run_denwin(folder, args, options);
}

// Runs denwin-series (series_program_under_test()) in `folder`.
inline RunResult run_denwin_series(const std::string& folder, const std::vector<std::string>& args,
                                   const RunOptions& options = {}) {
  return run_program(series_program_under_test(), folder, args, options);
}

// The reading end of a connected socket that delivers `data` and then fails
// with ECONNRESET: its peer closed with bytes it never read.  It cannot
// seek.  The caller owns the descriptor.
int resetting_socket(const Bytes& data);

// The seed of a test's random choices: DENWIN_TEST_SEED when it is set (a
// whole number), which replays a run that failed, else a fresh one.  It is
// printed, with the setting that replays it; the test names it in its
// failures too (SCOPED_TRACE(seed_setting(seed))).
std::uint32_t test_seed();
std::string seed_setting(std::uint32_t seed);

// Whether `step` returns true in a child of this process made for it: a
// change that a process cannot undo (a seccomp filter), tried out.
bool holds_in_child(const std::function<bool()>& step);

// Sets a seccomp filter of `count` instructions on this process, which its
// children inherit, with no new privileges from then on; false where the
// system refuses it.  Safe in a child just forked.
bool set_seccomp_filter(::sock_filter* program, unsigned short count);

// True while process `pid`, a child of this one, has not ended; it stays
// waitable.
bool still_running(pid_t pid);

// A descriptor that a process holds open, and its file as /proc names it:
// a file without a name ends in " (deleted)".
struct OpenFile {
  int descriptor;
  std::string file;
};

// The descriptors that process `pid` holds open, with their files.
std::vector<OpenFile> files_open_in(pid_t pid);

// Waits until every thread of process `pid` (a child of this one) waits:
// asleep in /proc at three looks in a row, 10 ms apart.  False when the
// process ends first or a minute goes by.  A run that waits so has done
// all it can before whatever it waits for.  Only for waits that nothing
// the run prints or leaves can show: a line or a file to wait for is
// better.
bool settled(pid_t pid);

}  // namespace denwin_test
