/*
 * Runs programs in child processes and captures their exit status and output, with the files,
 * samples and reference images that tests compare them against. A run goes through Process: it
 * builds argument and environment arrays, forks, and lets exec_in_child arrange the streams and
 * exec. The parent then polls the output pipes together with a report pipe, on which a child that
 * fails before or at its exec sends a StartFailure. wait() drains the streams, reaps the child and
 * turns such a report into an exception. The remaining functions look at processes through /proc
 * and waitid without reaping them, or read test settings from the environment.
 */
#include "test_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

namespace denwin_test {

namespace {

void remove_tree(const std::string& path) {
  struct stat info;
  // lstat does not follow a symbolic link, so a link to a folder is unlinked below and the folder
  // it points to keeps its contents.
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      closedir(dir);
    }
    // A folder must be empty for rmdir, so this follows the loop over its entries. Failures are
    // ignored, as the call comes from a destructor.
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// DENWIN_TEST_WRAPPER's blank-separated words (a memory checker, say), then
// the program and its arguments.
std::vector<std::string> wrapped(const char* binary, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  if (const char* wrapper = std::getenv("DENWIN_TEST_WRAPPER")) {
    std::istringstream in(wrapper);
    // Words are split at blanks alone: quotes in the setting have no special meaning, and an empty
    // setting adds no words.
    for (std::string word; in >> word;) words.push_back(word);
  }
  words.push_back(binary);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// The test's environment with `settings` (NAME=VALUE) replacing or adding
// to it.  Built before a fork: the child of a process that may have threads
// must not allocate.
std::vector<std::string> environment_with(const std::vector<std::string>& settings) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) result.push_back(*entry);
  for (const std::string& setting : settings) {
    // The name keeps its '=', so that "PATH=/bin" replaces the entry starting "PATH=" but not one
    // starting "PATHEXT=". Each setting must hold a '=': without one, find gives npos, npos + 1 is
    // 0, and the empty name would match every entry.
    const std::string name = setting.substr(0, setting.find('=') + 1);
    const auto same_name = [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; };
    result.erase(std::remove_if(result.begin(), result.end(), same_name), result.end());
    result.push_back(setting);
  }
  return result;
}

// The child's end of the pipe on which it reports a failure to start; -1
// outside a child.  Closed on exec, so the test reads the end of the pipe
// as soon as the program starts.
int start_report_fd = -1;

// What a child reports when it cannot start the program.
struct StartFailure {
  int error;
  // A fixed array instead of a string, so that the child can fill it without allocating and send
  // the whole struct as bytes in one write.
  char step[64];
};

// In a child just forked: starts `argv` in `folder` with `envp` as its
// environment, standard input from /dev/null, standard output into `out_fd`
// or, when given, a new file `stdout_path`, and standard error into
// `err_fd` (or the terminal `terminal`).  Never returns.
[[noreturn]] void exec_in_child(char* const argv[], char* const envp[], const std::string& folder,
                                int out_fd, int err_fd, const char* terminal,
                                const RunOptions& options) {
  // Puts `fd` at `target` and closes the original, so that the program
  // holds each file only as its standard stream.
  const auto move_to = [](int fd, int target) {
    if (fd == target) return true;
    // The copy that dup2 makes lacks the close-on-exec flag, so a pipe end opened with O_CLOEXEC
    // survives the exec at its new number.
    if (dup2(fd, target) != target) return false;
    if (fd > 2) close(fd);
    return true;
  };
  // The report must not take a standard stream's number.
  if (start_report_fd <= 2) {
    const int moved = fcntl(start_report_fd, F_DUPFD_CLOEXEC, 3);
    // With no usable report descriptor there is nothing to write to, so the exit status alone
    // tells of the failure.
    if (moved < 0) _exit(127);
    start_report_fd = moved;
  }
  // Comes before the file for standard output is opened, since a relative stdout_path is meant
  // from this folder.
  if (chdir(folder.c_str()) != 0) fail_in_child("chdir to the folder");
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || !move_to(null_fd, 0)) fail_in_child("open /dev/null as standard input");
  if (options.stdout_path != nullptr) {
    out_fd = open(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0) fail_in_child("open the file for standard output");
  }
  if (terminal != nullptr) {
    err_fd = open(terminal, O_RDWR | O_NOCTTY);
    if (err_fd < 0) fail_in_child("open the terminal for standard error");
    if (options.terminal_stdout) {
      out_fd = open(terminal, O_RDWR | O_NOCTTY);
      if (out_fd < 0) fail_in_child("open the terminal for standard output");
    }
  }
  if (!move_to(out_fd, 1) || !move_to(err_fd, 2)) fail_in_child("dup2 a standard stream");
  // Closed only now that both streams are in place; any step that fails from here on still reaches
  // the test, as the report has a descriptor of its own above 2.
  if (options.closed_streams) {
    close(1);
    close(2);
  }
  // Runs last, so that a resource limit or a change of user made here cannot hinder the chdir and
  // the opens above.
  if (options.in_child) options.in_child();
  execvpe(argv[0], argv, envp);
  // Reached only when execvpe failed, with errno still holding its reason.
  fail_in_child("exec");
}

}  // namespace

// mkdtemp replaces the six X in place, so `pattern` holds the real name afterwards. The folder
// starts out open to its owner only; copy_for_user widens that when another user must enter. An
// empty TMPDIR counts as unset.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/denwin-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() { remove_tree(path_); }

std::vector<std::string> TempDir::names() const { return names_in(path_); }

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> result;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") result.push_back(name);
    }
    closedir(dir);
  }
  // The order is by bytes, not by number: "10" comes before "9".
  std::sort(result.begin(), result.end());
  return result;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  // The result is kept rather than thrown on at once, so that the file is closed either way. An
  // empty vector skips fwrite, since its data() may be null and a count of 0 needs no write.
  const bool ok =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose writes out what is still buffered, so a full disk may show only here.
  if (std::fclose(file) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

std::optional<Bytes> read_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  Bytes bytes;
  std::uint8_t chunk[4096];
  std::size_t n;
  // Reads until nothing more comes instead of asking for the size first, which lets it read /proc
  // files, whose size is given as 0. A read error ends the loop like the end of the file, and what
  // was read so far is returned.
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(file);
  return bytes;
}

Bytes slice_file(const std::vector<std::int16_t>& samples, int header_blocks) {
  // The header is filled with a nonzero byte, so that a reader that starts at the wrong offset
  // gets samples that differ from zeros.
  Bytes bytes(static_cast<std::size_t>(header_blocks) * 512, 0xA5);
  for (std::int16_t s : samples) {
    // Going through the unsigned type makes the shift well defined for negative samples: -2
    // becomes 0xFFFE and is stored as FE, then FF.
    const auto bits = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  return bytes;
}

std::vector<std::int16_t> every_sample() {
  // Row 0, column 0 gives -32768, row 128, column 0 gives 0, and row 255, column 255 gives 32767.
  return slice_samples([](int r, int c) { return -32768 + 256 * r + c; });
}

std::vector<std::int16_t> constant_samples(int value) {
  return slice_samples([value](int, int) { return value; });
}

std::vector<std::int16_t> samples_read_from(const Bytes& file, int header_blocks) {
  const long start = std::max(0L, 512L * header_blocks);
  // Declared outside the row loop on purpose: bytes the file no longer holds keep the value of the
  // row before. With one header block and a file of 1024 bytes, row 0 is read from bytes 512 to
  // 1023 and the other 255 rows repeat it. A file that ends within its header gives zeros
  // throughout.
  std::uint8_t image[512] = {};
  std::vector<std::int16_t> samples;
  for (long r = 0; r < 256; ++r) {
    for (long i = 0; i < 512; ++i) {
      const long at = start + 512 * r + i;
      if (at < static_cast<long>(file.size())) image[i] = file[at];
    }
    for (int c = 0; c < 256; ++c)
      samples.push_back(static_cast<std::int16_t>(image[2 * c] | image[2 * c + 1] << 8));
  }
  return samples;
}

Bytes model_targa(const std::vector<std::int16_t>& samples, int lower, int upper) {
  // The 18-byte Targa header: type 3 is uncompressed grey, the pairs 0, 1 are a width and a height
  // of 256 with the low byte first, and 8 is the bits per pixel.
  Bytes bytes = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 8, 0};
  const int width = upper - lower;
  for (std::int16_t s : samples) {
    // Samples below `lower` are black, except that those below -16000 are white; samples above
    // `upper` are white. Between the bounds the fraction is cut, not rounded: with bounds 0 and
    // 200, sample 100 gives 127.5 and so 127, and sample 200 gives 255. The bounds must differ, or
    // a sample equal to both would divide 0 by 0.
    int level;
    if (s < lower)
      level = s < -16000 ? 255 : 0;
    else if (s > upper)
      level = 255;
    else
      level = static_cast<int>(static_cast<double>(s - lower) / width * 255.0);
    bytes.push_back(static_cast<std::uint8_t>(level));
  }
  return bytes;
}

namespace {

std::string without_carriage_returns(const std::string& text) {
  std::string plain;
  // Drops a carriage return only when a line feed follows directly; one that stands alone, or the
  // first of two before a line feed, stays in the text and can be seen by a test.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
  return plain;
}

}  // namespace

const char* program_under_test() {
  const char* other = std::getenv("DENWIN_TEST_BINARY");
  // A variable that is set but empty counts as unset, so the path fixed at build time is used.
  return other != nullptr && *other != '\0' ? other : DENWIN_BINARY;
}

const char* series_program_under_test() {
  const char* other = std::getenv("DENWIN_TEST_SERIES_BINARY");
  return other != nullptr && *other != '\0' ? other : DENWIN_SERIES_BINARY;
}

bool testing_windows_build() {
  const char* target = std::getenv("DENWIN_TEST_TARGET");
  return target != nullptr && std::string(target) == "windows";
}

bool testing_under_memory_checker() {
  const char* memcheck = std::getenv("DENWIN_TEST_MEMCHECK");
  return memcheck != nullptr && *memcheck != '\0';
}

std::string why_no_signal_stops() {
  if (testing_windows_build()) return "Windows sends no signals";
  if (testing_under_memory_checker())
    return "a run ended by a signal leaves its memory to the system, which a memory checker "
           "reports";
  return "";
}

// One end writes `data` to the other, and gets one byte back that it never reads. Closing it with
// that byte pending is what makes the reader fail with ECONNRESET after the data, instead of
// seeing a plain end. `data` must fit in the socket's buffer, because nothing reads while it is
// written.
int resetting_socket(const Bytes& data) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    throw std::runtime_error("socketpair failed");
  const std::uint8_t unread = 0;
  const bool sent =
      (data.empty() || write(ends[1], data.data(), data.size()) == static_cast<ssize_t>(data.size())) &&
      write(ends[0], &unread, 1) == 1;
  close(ends[1]);
  if (!sent) throw std::runtime_error("socket write failed");
  return ends[0];
}

bool still_running(pid_t pid) {
  // Zeroed first, because waitid also returns 0 when the child has not ended, and si_pid staying 0
  // is how that case is told apart. WNOWAIT leaves the status to be collected by a later waitpid.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

namespace {

// Whether every thread of `pid` is asleep now, from the state field of
// each /proc/PID/task/TID/stat, which follows the name in parentheses.
bool all_threads_asleep(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  const std::vector<std::string> threads = names_in(tasks);
  // An empty list means that the process is gone or cannot be read, which must not pass for all
  // its threads being asleep.
  if (threads.empty()) return false;
  for (const std::string& thread : threads) {
    const auto stat = read_file(tasks + "/" + thread + "/stat");
    // A thread may end between the listing and this read; the answer is then no, and settled looks
    // again.
    if (!stat) return false;
    const std::string text(stat->begin(), stat->end());
    // Searched from the end, since a thread's name may itself hold a ')'. In "12 (a) b) S 1" the
    // last one is followed by a blank and then the state. Only 'S' counts, so a thread in
    // uninterruptible sleep ('D') is not taken as asleep.
    const std::size_t end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos || end_of_name + 2 >= text.size() ||
        text[end_of_name + 2] != 'S')
      return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> linked_copies(const TempDir& folder, const std::string& source,
                                       const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(prefix + std::to_string(i) + ".raw");
    // The names share one file, so a write through one of them changes what the others hold. A
    // name that exists already makes link fail and the call throw.
    if (link(folder.file(source).c_str(), folder.file(names.back()).c_str()) != 0)
      throw std::runtime_error("cannot link " + names.back() + ": " + std::strerror(errno));
  }
  return names;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::uint32_t test_seed() {
  std::uint32_t seed = 0;
  const char* given = std::getenv("DENWIN_TEST_SEED");
  if (given != nullptr && *given != '\0') {
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const unsigned long long value = std::strtoull(given, &end, 10);
    // The whole text must be a number: "12x" stops at the x, and 4294967296 is one too large for
    // 32 bits. A minus sign is tested for because strtoull accepts it and wraps the value around.
    if (*end != '\0' || errno != 0 || value > UINT32_MAX || *given == '-')
      throw std::invalid_argument(std::string("DENWIN_TEST_SEED is no seed: ") + given);
    seed = static_cast<std::uint32_t>(value);
  } else {
    seed = std::random_device{}();
  }
  std::printf("%s replays this test's random choices\n", seed_setting(seed).c_str());
  // Flushed at once, so that the seed is seen even if the test crashes, and so that a later fork
  // does not copy it in an unwritten buffer.
  std::fflush(stdout);
  return seed;
}

std::string seed_setting(std::uint32_t seed) {
  return "DENWIN_TEST_SEED=" + std::to_string(seed);
}

bool holds_in_child(const std::function<bool()>& step) {
  const pid_t pid = fork();
  // _exit skips the exit handlers and stdio buffers inherited from the test, which would otherwise
  // run or be written a second time.
  if (pid == 0) _exit(step() ? 0 : 1);
  int status = 0;
  // A fork that fails, or a child ended by a signal, counts as false.
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool set_seccomp_filter(sock_filter* program, unsigned short count) {
  const sock_fprog filter{count, program};
  // The order matters: without privileges, the system accepts a filter only from a process that
  // has given up gaining new ones.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

std::vector<OpenFile> files_open_in(pid_t pid) {
  std::vector<OpenFile> files;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  // Entries come sorted as text, so descriptor 10 is listed before 2.
  for (const std::string& entry : names_in(folder)) {
    char target[PATH_MAX];
    const ssize_t n = readlink((folder + "/" + entry).c_str(), target, sizeof target);
    // readlink adds no terminating zero, so the length comes from `n`. A descriptor closed since
    // the listing fails here and is left out.
    if (n > 0) files.push_back({std::stoi(entry), std::string(target, static_cast<std::size_t>(n))});
  }
  return files;
}

// A thread may be asleep for a moment between two steps, so one waking look sets the count back to
// 0. Up to 6000 rounds of 10 ms make the minute. The check that the process still runs comes
// first, because an ended one never shows the state 'S' and would use up the whole minute.
bool settled(pid_t pid) {
  int looks = 0;
  for (int ms = 0; ms < 60000 && looks < 3; ms += 10) {
    if (!still_running(pid)) return false;
    looks = all_threads_asleep(pid) ? looks + 1 : 0;
    usleep(10000);
  }
  return looks == 3;
}

void fail_in_child(const char* step) {
  // errno is saved before anything else can change it. The empty braces zero the text, and the
  // loop copies at most 63 characters, so a terminating zero remains. Nothing here allocates, as
  // the child of a process with threads requires.
  StartFailure failure{errno, {}};
  for (std::size_t i = 0; step[i] != '\0' && i + 1 < sizeof failure.step; ++i)
    failure.step[i] = step[i];
  if (start_report_fd >= 0 && write(start_report_fd, &failure, sizeof failure) < 0) _exit(127);
  _exit(127);
}

void become_user_in_child(uid_t uid, gid_t gid) {
  // Groups come before the user: once setuid has given up root, the process may no longer change
  // them.
  if (setgroups(0, nullptr) != 0) fail_in_child("setgroups");
  if (setgid(gid) != 0) fail_in_child("setgid");
  if (setuid(uid) != 0) fail_in_child("setuid");
}

std::string copy_for_user(const char* program, const std::string& folder, uid_t uid,
                          std::string& reason) {
  const std::string name = program;
  // Keeps the part after the last '/'. For a name without one, npos + 1 is 0 and the whole name is
  // used.
  const std::string copy = folder + "/" + name.substr(name.rfind('/') + 1);
  const auto bytes = read_file(program);
  if (!bytes || chmod(folder.c_str(), 0777) != 0) {
    reason = "cannot copy " + name + " into " + folder;
    return "";
  }
  write_file(copy, *bytes);
  if (chmod(copy.c_str(), 0755) != 0) {
    reason = "cannot make " + copy + " runnable";
    return "";
  }
  RunOptions as_user;
  // The same number serves as user and as group.
  as_user.in_child = [uid] { become_user_in_child(uid, uid); };
  try {
    // A trial run shows what the permission bits alone cannot, such as a parent folder that this
    // user may not enter. run_program throws when the child reports a failed step, and the handler
    // below turns that into `reason`.
    const RunResult version = run_program(copy.c_str(), folder, {"--version"}, as_user);
    if (version.status == 0) return copy;
    reason = "the copy of the program does not run as uid " + std::to_string(uid) +
             ": status " + std::to_string(version.status) + ", " + version.err;
  } catch (const std::exception& e) {
    reason = "the copy of the program cannot be started as uid " + std::to_string(uid) + ": " +
             e.what();
  }
  return "";
}

Process::Process(const char* program, const std::string& folder,
                 const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> words = wrapped(program, args);
  command_ = words.front() + " in " + folder;
  std::vector<char*> argv;
  // argv and envp point into `words` and `settings`, so neither may change or go out of scope
  // before the fork. Both arrays end in the null pointer that exec needs.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings = environment_with(options.environment);
  std::vector<char*> envp;
  for (auto& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);

  // The test's own ends are closed on exec, so that no program started
  // meanwhile holds them.
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  int report_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(report_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::string terminal;
  if (options.terminal_stderr) {
    // The test holds the controlling side of the pseudo-terminal in err_pipe[0]; the child opens
    // the other side by name. err_pipe[1] therefore stays -1 and is not closed later.
    err_pipe[0] = posix_openpt(O_RDWR | O_NOCTTY);
    if (err_pipe[0] < 0 || fcntl(err_pipe[0], F_SETFD, FD_CLOEXEC) != 0 ||
        grantpt(err_pipe[0]) != 0 || unlockpt(err_pipe[0]) != 0)
      throw std::runtime_error("no pseudo-terminal");
    terminal = ptsname(err_pipe[0]);
  } else if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (options.stdout_unread) {
    // Closed before the fork, so that neither process has a reading end and even the program's
    // first write fails. The -1 keeps the pipe out of streams_.
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    start_report_fd = report_pipe[1];
    exec_in_child(argv.data(), envp.data(), folder, out_pipe[1], err_pipe[1],
                  options.terminal_stderr ? terminal.c_str() : nullptr, options);
  }
  pid_ = pid;
  // The test must give up its writing ends, or reading would never come to an end after the child
  // has closed its own.
  close(out_pipe[1]);
  if (!options.terminal_stderr) close(err_pipe[1]);
  close(report_pipe[1]);
  if (out_pipe[0] >= 0) streams_.push_back({out_pipe[0], &result_.out});
  streams_.push_back({err_pipe[0], &result_.err});
  // Ends empty when the exec succeeds, since its writing end is closed on exec. The streams point
  // into members of this object, so it must stay where it is; copying is deleted in the class.
  streams_.push_back({report_pipe[0], &start_failure_});
}

Process::~Process() {
  // collect sets pid_ to -1, so a run already waited for is not signalled. After the kill, collect
  // also reaps the child, so that no zombie stays behind.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    collect();
  }
}

// For use before wait() only: afterwards pid_ is -1, which kill takes to mean every process it may
// signal.
void Process::send(int signal_number) { kill(pid_, signal_number); }

// Once read_streams has reaped the child, its number may belong to another process, so exited_ is
// asked before the system is.
bool Process::running() const { return pid_ > 0 && !exited_ && still_running(pid_); }

bool Process::output_full() const {
  for (const Stream& s : streams_) {
    if (s.text != &result_.out && s.text != &result_.err) continue;
    int unread = 0;
    // Fails for a pseudo-terminal, which is then passed over. A pipe of 65536 bytes counts as full
    // when that many wait unread.
    const int capacity = fcntl(s.fd, F_GETPIPE_SZ);
    if (capacity > 0 && ioctl(s.fd, FIONREAD, &unread) == 0 && unread >= capacity) return true;
  }
  return false;
}

bool Process::read_streams(int timeout_ms) {
  if (streams_.empty()) return false;
  std::vector<pollfd> polled;
  for (const Stream& s : streams_) polled.push_back({s.fd, POLLIN, 0});
  // A pseudo-terminal stays open while the test holds it: once the run has
  // exited, what it wrote is there to read without waiting.
  const int ready = poll(polled.data(), polled.size(), exited_ ? 0 : timeout_ms);
  if (ready < 0) return true;  // interrupted
  if (ready == 0) {
    if (exited_) return false;
    // Looked at only when a wait passes without output. It catches a run that has ended while
    // something else still holds a stream open, which would otherwise never reach its end. The
    // next call then polls without waiting, and returns false when nothing is left.
    if (waitpid(pid_, &wait_status_, WNOHANG) == pid_) exited_ = true;
    return true;
  }
  // Goes backwards, so that erasing an entry does not shift those still to be visited and
  // polled[i] keeps matching streams_[i].
  for (std::size_t i = polled.size(); i-- > 0;) {
    if (polled[i].revents == 0) continue;
    char chunk[4096];
    // One read per stream and call: what exceeds the chunk stays in the pipe and makes the next
    // poll return at once.
    const ssize_t n = read(polled[i].fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      streams_[i].text->append(chunk, static_cast<std::size_t>(n));
    } else {
      // Reached at the end of the stream and on errors alike; a pseudo-terminal reports an error,
      // not an end, once its other side is closed.
      close(streams_[i].fd);
      streams_.erase(streams_.begin() + static_cast<long>(i));
    }
  }
  return !streams_.empty();
}

bool Process::await_output(const std::function<bool(const RunResult&)>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ready(result_)) {
    // Waits in steps of 100 ms so that the deadline is checked even when the run is silent.
    // `ready` is asked once more at the end, as the last read may have brought what it looks for.
    if (std::chrono::steady_clock::now() > deadline || !read_streams(100)) return ready(result_);
  }
  return true;
}

RunResult Process::collect() {
  // Both streams at once, so that neither pipe can fill and block the run.
  while (read_streams(100)) {
  }
  // Streams are left over here when the run has ended but another holder keeps them open.
  for (const Stream& s : streams_) close(s.fd);
  streams_.clear();
  // A child can be reaped only once; if read_streams has done it, wait_status_ already holds the
  // result.
  if (!exited_) waitpid(pid_, &wait_status_, 0);
  exited_ = true;
  pid_ = -1;
  RunResult result = result_;
  // A run killed by SIGKILL, signal 9, gives 137, as a shell would report it.
  result.status = WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_)
                                          : 128 + WTERMSIG(wait_status_);
  if (testing_windows_build()) {
    // A Windows console's line end.
    result.out = without_carriage_returns(result.out);
    result.err = without_carriage_returns(result.err);
  }
  return result;
}

RunResult Process::wait() {
  RunResult result = collect();
  // Checked after collect, when the report pipe has been read to its end. A program that itself
  // exits with 127 sends no report, so it gives an ordinary result.
  if (start_failure_.size() >= sizeof(StartFailure)) {
    StartFailure failure;
    // Copied out because the string's bytes need not be aligned for the struct.
    std::memcpy(&failure, start_failure_.data(), sizeof failure);
    failure.step[sizeof failure.step - 1] = '\0';
    throw std::runtime_error("cannot start " + command_ + ": " + failure.step + ": " +
                             std::strerror(failure.error));
  }
  return result;
}

RunResult run_program(const char* program, const std::string& folder,
                      const std::vector<std::string>& args, const RunOptions& options) {
  Process process(program, folder, args, options);
  // Nothing reads the output during this call, so it must not wait for a program that has filled
  // its pipe. If it throws, the destructor of `process` kills and reaps the run.
  if (options.while_running) options.while_running(process.pid());
  return process.wait();
}

}  // namespace denwin_test
