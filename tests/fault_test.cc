// Hostile input and faults, through the built program, as one table.  Each
// row runs in a fresh folder that holds in.raw, a complete slice (or the
// row's own input), and states what is printed, the exit status, what
// becomes of the output file, and that in.raw is unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "denwin_cases.h"
#include "test_files.h"

namespace denwin_test {
namespace {

enum class Output {
  kAbsent,      // never created
  kUntouched,   // an earlier output keeps its bytes
  kEmpty,       // created or truncated, nothing written
  kHeaderOnly,  // the 18 header bytes that were written before the failure
  kLeading,     // the first `leading_bytes` bytes of the complete image
  kConverted,   // the complete image of what was read
  kNotChecked,  // a device, a folder, or the input itself (checked as the input)
};

struct Fault {
  std::string name;
  std::vector<std::string> args;
  std::string message;
  int status;
  Output output;
  std::string output_name = "out.tga";
  std::function<void(const TempDir&)> setup = nullptr;
  // The conversion expected for kConverted.
  int lower = 0, upper = 255, header_blocks = 1;
  std::optional<Bytes> input = std::nullopt;  // in.raw, when not a full slice
  bool earlier_output = false;                // out.tga exists beforehand
  RunOptions run = {};                        // how the program is run
  std::size_t leading_bytes = 0;              // for kLeading
  // Why the row has no meaning for a Windows build, if it has none.
  const char* not_on_windows = nullptr;
};

const Bytes kEarlierOutput(70000, 0xEE);

void check(const Fault& f) {
  SCOPED_TRACE(f.name);
  if (f.not_on_windows != nullptr && testing_windows_build()) {
    std::printf("skipped on Windows, %s: %s\n", f.name.c_str(), f.not_on_windows);
    return;
  }
  TempDir dir;
  const Bytes input = f.input ? *f.input : slice_file(every_sample());
  write_file(dir.file("in.raw"), input);
  if (f.earlier_output) write_file(dir.file(f.output_name), kEarlierOutput);
  if (f.setup) f.setup(dir);
  const std::vector<std::string> names_before = dir.names();

  const RunResult result = run_denwin(dir.path(), f.args, f.run);
  EXPECT_EQ(f.message, result.out);
  EXPECT_EQ("", result.err) << "printed on standard error";
  EXPECT_EQ(f.status, result.status);
  EXPECT_EQ(input, read_file(dir.file("in.raw"))) << "the input changed";
  // Nothing but the output may appear in the folder.
  const std::string output_entry = f.output_name.substr(0, f.output_name.find('/'));
  for (const std::string& name : dir.names()) {
    if (std::find(names_before.begin(), names_before.end(), name) == names_before.end()) {
      EXPECT_EQ(output_entry, name) << "the run left " << name;
    }
  }

  if (f.output == Output::kNotChecked) return;  // a device may read forever
  const auto output = read_file(dir.file(f.output_name));
  const Bytes header(model_targa({}, 0, 255));
  const Bytes converted = model_targa(samples_read_from(input, f.header_blocks), f.lower, f.upper);
  switch (f.output) {
    case Output::kAbsent:
      EXPECT_FALSE(output) << "an output was created";
      break;
    case Output::kUntouched:
      EXPECT_EQ(kEarlierOutput, output);
      break;
    case Output::kEmpty:
      EXPECT_EQ(Bytes(), output);
      break;
    case Output::kHeaderOnly:
      EXPECT_EQ(header, output);
      break;
    case Output::kLeading:
      ASSERT_LE(f.leading_bytes, converted.size());
      EXPECT_EQ(Bytes(converted.begin(), converted.begin() + static_cast<long>(f.leading_bytes)),
                output);
      break;
    case Output::kConverted:
      EXPECT_EQ(converted, output);
      break;
    case Output::kNotChecked:
      break;
  }
}

void make_folder(const TempDir& dir) { ASSERT_EQ(0, mkdir(dir.file("folder").c_str(), 0755)); }

// A name that is any bytes but "/" and NUL, as POSIX has them.
Fault byte_names(Fault f) {
  f.not_on_windows = "Windows names are text, not bytes";
  return f;
}

std::vector<Fault> file_faults() {
  return {
      {"output on a full disk", {"in.raw", "full.tga", "-s"}, "Error writing full.tga\n", 1,
       Output::kNotChecked, "full.tga",
       [](const TempDir& d) { ASSERT_EQ(0, symlink("/dev/full", d.file("full.tga").c_str())); }},
      {"output in a missing folder", {"in.raw", "missing/out.tga"},
       "Error opening missing/out.tga\n", 1, Output::kAbsent, "missing/out.tga"},
      {"output is a folder", {"in.raw", "folder", "-s"}, "Error opening folder\n", 1,
       Output::kNotChecked, "folder", make_folder},
      {"input is a folder", {"folder", "out.tga"}, "Error opening folder\n", 1,
       Output::kUntouched, "out.tga", make_folder, 0, 255, 1, std::nullopt, true},
      {"input is a link to a folder", {"folder-link", "out.tga"}, "Error opening folder-link\n", 1,
       Output::kAbsent, "out.tga",
       [](const TempDir& d) {
         make_folder(d);
         ASSERT_EQ(0, symlink("folder", d.file("folder-link").c_str()));
       }},
      {"input missing", {"missing.raw", "out.tga", "-s"}, "Error opening missing.raw\n", 1,
       Output::kAbsent},
      {"input missing, earlier output kept", {"missing.raw", "out.tga"},
       "Error opening missing.raw\n", 1, Output::kUntouched, "out.tga", nullptr, 0, 255, 1,
       std::nullopt, true},
      {"input unreadable", {"mem", "out.tga", "-s"}, "Error reading mem\n", 1,
       Output::kHeaderOnly, "out.tga",
       // A process's own memory at an unmapped address reads as EIO.
       [](const TempDir& d) { ASSERT_EQ(0, symlink("/proc/self/mem", d.file("mem").c_str())); }},
      byte_names({"names with odd bytes", {"in.raw", " \xff\xfe\n\t.tga"}, "", 0,
                  Output::kConverted, " \xff\xfe\n\t.tga"}),
      byte_names({"missing input with odd bytes", {"\x80 \xc3(.raw", "out.tga"},
                  "Error opening \x80 \xc3(.raw\n", 1, Output::kAbsent}),
  };
}

std::vector<Fault> same_file_faults();

TEST(FaultTable, Files) {
  for (const auto& f : file_faults()) check(f);
  for (const auto& f : same_file_faults()) check(f);
}

// Waits, while the program runs, until `ready` holds; false when the
// program ended first or a minute went by (slow under a memory checker).
template <typename Ready>
bool wait_while_running(pid_t pid, Ready ready) {
  for (int ms = 0; ms < 60000; ++ms) {
    if (ready()) return true;
    if (!still_running(pid)) return false;
    usleep(1000);
  }
  return false;
}

// A pseudo-terminal whose slave the folder names by a relative link.  The
// test holds the master; closing it hangs the terminal up.
struct Terminal {
  int master = -1;
  std::string slave;
  ~Terminal() { hang_up(); }
  void open(const TempDir& d, const std::string& link_name) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    slave = ptsname(master);
    ASSERT_EQ(0, symlink(slave.c_str(), d.file(link_name).c_str()));
  }
  void hang_up() {
    if (master >= 0) close(master);
    master = -1;
  }
};

// Output to a terminal that hangs up once the program has written to it.
Fault hung_up_terminal(const std::string& name, const Bytes& input) {
  auto terminal = std::make_shared<Terminal>();
  Fault f{name, {"in.raw", "tty.tga", "-s"}, "Error writing tty.tga\n", 1, Output::kNotChecked,
          "tty.tga", [terminal](const TempDir& d) { terminal->open(d, "tty.tga"); }};
  f.input = input;
  f.not_on_windows = "Windows has no terminal devices to name";
  f.run.while_running = [terminal](pid_t pid) {
    // The terminal takes far fewer bytes than an image before its reader
    // must read, so the program is still writing when it hangs up.
    wait_while_running(pid, [&] {
      int waiting = 0;
      return ioctl(terminal->master, FIONREAD, &waiting) == 0 && waiting > 0;
    });
    terminal->hang_up();
  };
  return f;
}

// Output to a FIFO whose reader takes the header and goes away.
Fault fifo_reader_gone() {
  Fault f{"output a FIFO whose reader has gone", {"in.raw", "out.fifo", "-s"},
          "Error writing out.fifo\n", 1, Output::kNotChecked, "out.fifo",
          [](const TempDir& d) { ASSERT_EQ(0, mkfifo(d.file("out.fifo").c_str(), 0644)); }};
  f.not_on_windows = "Windows has no FIFOs in its file system";
  auto folder = std::make_shared<std::string>();
  const auto setup = f.setup;
  f.setup = [setup, folder](const TempDir& d) {
    *folder = d.path();
    setup(d);
  };
  f.run.while_running = [folder](pid_t pid) {
    const int reader = open((*folder + "/out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::uint8_t header[18];
    std::size_t got = 0;
    wait_while_running(pid, [&] {
      const ssize_t n = read(reader, header + got, sizeof header - got);
      if (n > 0) got += static_cast<std::size_t>(n);
      return got == sizeof header;
    });
    close(reader);
  };
  return f;
}

Fault stdout_closed(const std::string& name, const std::vector<std::string>& args,
                    Output output) {
  // Nothing can be printed, so nothing is captured.
  Fault f{name, args, "", 1, output};
  f.run.stdout_unread = true;
  return f;
}

TEST(FaultTable, WritesThatFail) {
  const Bytes newlines = slice_file(constant_samples(10));  // every grey level 0x0A
  const Bytes letters = slice_file(constant_samples(65));   // every grey level 'A'
  ASSERT_EQ(0x0A, model_targa(constant_samples(10), 0, 255).back());

  Fault size_limit{"past the file-size limit", {"in.raw", "out.tga", "-s"},
                   "Error writing out.tga\n", 1, Output::kLeading};
  size_limit.earlier_output = true;
  size_limit.leading_bytes = 32768;
  size_limit.not_on_windows = "Windows has no file-size limit";
  size_limit.run.in_child = [] {
    const rlimit limit{32768, 32768};
    setrlimit(RLIMIT_FSIZE, &limit);
  };

  const std::vector<Fault> faults = {
      hung_up_terminal("terminal hangs up, rows ending in 0x0A", newlines),
      hung_up_terminal("terminal hangs up, rows without 0x0A", letters),
      size_limit,
      fifo_reader_gone(),
      stdout_closed("standard output closed, statistics", {"in.raw", "out.tga", "-s"},
                    Output::kConverted),
      stdout_closed("standard output closed, an error", {"missing.raw", "out.tga"},
                    Output::kAbsent),
      stdout_closed("standard output closed, the usage line", {"in.raw"}, Output::kAbsent),
  };
  for (const auto& f : faults) check(f);
}

TEST(FaultTable, TwoNodesOfOneDevice) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows has no device nodes";
  TempDir probe;
  if (mknod(probe.file("zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0)
    GTEST_SKIP() << "cannot make device nodes here (not root?)";
  const int fd = open(probe.file("zero").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "device nodes cannot be opened in " << probe.path();
  close(fd);

  const auto node = [](const char* name, unsigned minor) {
    return [name, minor](const TempDir& d) {
      ASSERT_EQ(0, mknod(d.file(name).c_str(), S_IFCHR | 0666, makedev(1, minor)));
    };
  };
  const auto zero_twice = [node](const TempDir& d) {
    node("zero-in", 5)(d);
    node("zero-out", 5)(d);
  };
  const auto zero_and_null = [node](const TempDir& d) {
    node("zero-in", 5)(d);
    node("null-out", 3)(d);
  };
  const std::vector<Fault> faults = {
      {"two nodes of /dev/zero", {"zero-in", "zero-out"}, "Error opening zero-out\n", 1,
       Output::kNotChecked, "zero-out", zero_twice},
      {"nodes of two devices", {"zero-in", "null-out", "-s"},
       "input density  - minimum =     0, maximum =     0\n"
       "output density - minimum =     0, maximum =     0\n",
       0, Output::kNotChecked, "null-out", zero_and_null},
  };
  for (const auto& f : faults) check(f);
}

std::vector<Fault> same_file_faults() {
  return {
      {"output is the input", {"in.raw", "in.raw", "-s"}, "Error opening in.raw\n", 1,
       Output::kNotChecked, "in.raw"},
      {"output is the input spelt otherwise", {"in.raw", "folder/../in.raw"},
       "Error opening folder/../in.raw\n", 1, Output::kNotChecked, "in.raw", make_folder},
      {"output is a hard link to the input", {"in.raw", "hard.raw"}, "Error opening hard.raw\n",
       1, Output::kNotChecked, "hard.raw",
       [](const TempDir& d) {
         ASSERT_EQ(0, link(d.file("in.raw").c_str(), d.file("hard.raw").c_str()));
       }},
      {"output is a symbolic link to the input", {"in.raw", "soft.raw"},
       "Error opening soft.raw\n", 1, Output::kNotChecked, "soft.raw",
       [](const TempDir& d) { ASSERT_EQ(0, symlink("in.raw", d.file("soft.raw").c_str())); }},
  };
}

// A file watcher learns of every file closed after an open for writing: a
// refused output that is the input must never be opened so.
TEST(FaultTable, RefusedOutputIsNeverOpenedForWriting) {
  for (Fault f : same_file_faults()) {
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    const auto setup = f.setup;
    f.setup = [setup, watcher](const TempDir& d) {
      if (setup) setup(d);
      ASSERT_GE(inotify_add_watch(watcher, d.file("in.raw").c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE),
                0);
    };
    check(f);
    int opens = 0;
    int closes_after_writing = 0;
    alignas(inotify_event) char events[4096];
    ssize_t n;
    while ((n = read(watcher, events, sizeof events)) > 0) {
      for (char* at = events; at < events + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->mask & IN_OPEN) ++opens;
        if (event->mask & IN_CLOSE_WRITE) ++closes_after_writing;
        at += sizeof(inotify_event) + event->len;
      }
    }
    close(watcher);
    // Open and close alternate, so no two events in a row are alike and
    // merged: the program's open for reading and the test's are both seen.
    EXPECT_EQ(2, opens) << f.name;
    EXPECT_EQ(0, closes_after_writing) << f.name << ": the input was opened for writing";
  }
}

// A FIFO named in.fifo that the test feeds with the bytes of in.raw, in
// small pieces of odd sizes with pauses between them, so that the program
// meets every kind of short read.
Fault fifo_input(int header_blocks, std::size_t data_bytes) {
  const Bytes full = slice_file(slice_samples([](int r, int c) { return 37 * r - 11 * c; }),
                                std::max(header_blocks, 0));
  const Bytes input(full.begin(),
                    full.begin() + static_cast<long>(std::min(data_bytes, full.size())));
  const std::string blocks = "-h" + std::to_string(header_blocks);
  Fault f{"FIFO input of " + std::to_string(input.size()) + " bytes, " + blocks,
          {"in.fifo", "out.tga", "-l-5000", "-u5000", blocks},
          "",
          0,
          Output::kConverted};
  f.lower = -5000;
  f.upper = 5000;
  f.header_blocks = header_blocks;
  f.input = input;
  f.not_on_windows = "Windows has no FIFOs in its file system";
  auto fifo = std::make_shared<std::string>();
  f.setup = [fifo](const TempDir& d) {
    *fifo = d.file("in.fifo");
    ASSERT_EQ(0, mkfifo(fifo->c_str(), 0644));
  };
  f.run.while_running = [fifo, input](pid_t pid) {
    int writer = -1;
    // Opening without a reader fails at once; the program opens it soon.
    wait_while_running(pid, [&] {
      writer = open(fifo->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return writer >= 0;
    });
    ASSERT_GE(writer, 0) << "the program never opened the FIFO";
    ASSERT_EQ(0, fcntl(writer, F_SETFL, 0));
    signal(SIGPIPE, SIG_IGN);  // should the program stop reading, the write fails
    static const std::size_t pieces[] = {7, 13, 511, 1, 4099, 2, 1023, 509, 3};
    std::size_t at = 0;
    for (std::size_t i = 0; at < input.size(); ++i) {
      const std::size_t size = std::min(pieces[i % std::size(pieces)], input.size() - at);
      const ssize_t n = write(writer, input.data() + at, size);
      ASSERT_GT(n, 0);
      at += static_cast<std::size_t>(n);
      if (i % 4 == 0) usleep(200);
    }
    close(writer);
  };
  return f;
}

// A terminal as the input, read while the program is in the background:
// with SIGTTIN ignored, as here, every read fails (EIO).  The child becomes
// a session leader with the terminal as its controlling terminal and runs
// the program in a process group of its own, which is not the foreground.
Fault background_terminal_input(const std::string& name, const std::string& blocks,
                                Output output) {
  auto terminal = std::make_shared<Terminal>();
  Fault f{name, {"tty", "out.tga", blocks}, "Error reading tty\n", 1, output, "out.tga",
          [terminal](const TempDir& d) { terminal->open(d, "tty"); }};
  f.run.in_child = [terminal] {
    if (setsid() < 0) _exit(125);
    const int fd = open(terminal->slave.c_str(), O_RDWR);
    if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(125);
    const pid_t program = fork();
    if (program < 0) _exit(125);
    if (program == 0) {
      close(fd);
      if (setpgid(0, 0) != 0) _exit(125);
      signal(SIGTTIN, SIG_IGN);
      return;  // the runner starts the program
    }
    int status = 0;
    if (waitpid(program, &status, 0) != program) _exit(125);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  };
  return f;
}

TEST(FaultTable, InputsThatCannotSeek) {
  std::vector<Fault> faults;
  const auto fed_and_regular = [&faults](int blocks, std::size_t data_bytes) {
    // The same bytes from a regular file must give the same image.
    Fault fifo = fifo_input(blocks, data_bytes);
    Fault regular = fifo;
    regular.name += ", as a regular file";
    regular.args[0] = "in.raw";
    regular.setup = nullptr;
    regular.run = {};
    regular.not_on_windows = nullptr;
    faults.push_back(fifo);
    faults.push_back(regular);
  };
  for (const int blocks : {0, 1, 3}) {
    fed_and_regular(blocks, 1u << 20);                    // a whole slice
    fed_and_regular(blocks, 512u * blocks + 1333);        // ends inside a sample of row 2
  }
  fed_and_regular(3, 1000);  // ends inside the header
  faults.push_back(background_terminal_input("terminal input fails inside the header", "-h1",
                                             Output::kEmpty));
  faults.push_back(background_terminal_input("terminal input fails at the first row", "-h0",
                                             Output::kHeaderOnly));
  for (const auto& f : faults) check(f);
}

TEST(FaultTable, NamesOfSeveralHundredCharacters) {
  std::vector<std::string> folders = {"."};
  for (int level = 0; level < 40; ++level)
    folders.push_back(folders.back() + "/folder" + std::to_string(level));
  const std::string& deepest = folders.back();
  const std::string out = deepest + "/out.tga";
  ASSERT_GT(out.size(), 300u);
  const auto make_folders = [folders](const TempDir& d) {
    for (std::size_t i = 1; i < folders.size(); ++i)
      ASSERT_EQ(0, mkdir(d.file(folders[i]).c_str(), 0755));
    ASSERT_EQ(0, link(d.file("in.raw").c_str(), d.file(folders.back() + "/in.raw").c_str()));
  };
  check({"long names", {deepest + "/in.raw", out}, "", 0, Output::kConverted, out, make_folders});
  check({"long missing name", {deepest + "/missing.raw", out},
         "Error opening " + deepest + "/missing.raw\n", 1, Output::kAbsent, out, make_folders});
}

// The values past the bounds are rows of unusable_command_lines(), which
// the binary test runs.
TEST(FaultTable, OptionValuesAtTheBounds) {
  const std::string padded = std::string(27, '0') + "300";
  const std::vector<Fault> faults = {
      {"lower at the bottom", {"in.raw", "out.tga", "-l-32768"}, "", 0, Output::kConverted,
       "out.tga", nullptr, -32768, 255},
      {"upper at the top", {"in.raw", "out.tga", "-u32767"}, "", 0, Output::kConverted,
       "out.tga", nullptr, 0, 32767},
      {"widest window", {"in.raw", "out.tga", "-l-32768", "-u32767"}, "", 0,
       Output::kConverted, "out.tga", nullptr, -32768, 32767},
      {"header at the top", {"in.raw", "out.tga", "-h32767"}, "", 0, Output::kConverted,
       "out.tga", nullptr, 0, 255, 32767},
      {"header at the bottom", {"in.raw", "out.tga", "-h-32768"}, "", 0, Output::kConverted,
       "out.tga", nullptr, 0, 255, -32768},
      {"thirty digits, in range", {"in.raw", "out.tga", "-u" + padded}, "", 0,
       Output::kConverted, "out.tga", nullptr, 0, 300},
  };
  for (const auto& f : faults) check(f);
}

TEST(FaultTable, EveryByteAsAnOptionLetter) {
  for (const auto& [byte, meaning] : option_letters()) {
    const std::string arg = std::string("/") + static_cast<char>(byte);
    Fault f{"option letter " + std::to_string(byte), {"in.raw", "out.tga", arg}, kUsageLine, 0,
            Output::kAbsent};
    switch (meaning) {
      case LetterMeaning::kUnusable:
        break;
      case LetterMeaning::kHeaderBlocksZero:
        f.message = "";
        f.output = Output::kConverted;
        f.header_blocks = 0;
        break;
      case LetterMeaning::kLowerZero:  // the default
        f.message = "";
        f.output = Output::kConverted;
        break;
      case LetterMeaning::kUpperZero:  // an empty window
        f.message = "lower/upper are out of range (0)\n";
        f.status = 1;
        f.output = Output::kEmpty;
        break;
      case LetterMeaning::kStats:
        f.message =
            "input density  - minimum = -32768, maximum = 32767\n"
            "output density - minimum =     0, maximum =   255\n";
        f.output = Output::kConverted;
        break;
    }
    check(f);
  }
}

TEST(FaultTable, InputsOfEveryLengthThatMatters) {
  const Bytes full = slice_file(slice_samples([](int r, int c) { return 97 * r - 31 * c; }));
  // Empty, inside and at the end of the header, inside a sample, inside and
  // at the end of a row, inside the last row, a full slice, and more.
  const std::vector<std::size_t> lengths = {0,    1,    511,  512,   513,    514,    1023,
                                            1024, 1025, 1536, 66001, 131071, 131583, 131584,
                                            131585, 140000};
  for (const std::size_t length : lengths) {
    Bytes input(full.begin(), full.begin() + static_cast<long>(std::min(length, full.size())));
    while (input.size() < length) input.push_back(0x5A);
    check({"input of " + std::to_string(length) + " bytes", {"in.raw", "out.tga", "-l-8000", "-u8000"},
           "", 0, Output::kConverted, "out.tga", nullptr, -8000, 8000, 1, input, true});
  }
}

}  // namespace
}  // namespace denwin_test
