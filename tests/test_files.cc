#include "test_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace denwin_test {

namespace {

void remove_tree(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      closedir(dir);
    }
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
    const std::string name = setting.substr(0, setting.find('=') + 1);
    const auto same_name = [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; };
    result.erase(std::remove_if(result.begin(), result.end(), same_name), result.end());
    result.push_back(setting);
  }
  return result;
}

// In a child just forked: starts `argv` in `folder`, standard input from
// /dev/null, standard output into `out_fd` or, when given, a new file
// `stdout_path`, and standard error into `err_fd`, with `envp` as its
// environment.  Never returns.
[[noreturn]] void exec_in_child(char* const argv[], const std::string& folder, int out_fd,
                                const char* stdout_path, int err_fd, bool closed_streams,
                                const std::function<void()>& in_child, char* const envp[]) {
  // Puts `fd` at `target` and closes the original, so that the program
  // holds each file only as its standard stream.
  const auto move_to = [](int fd, int target) {
    if (fd == target) return;
    dup2(fd, target);
    if (fd > 2) close(fd);
  };
  if (chdir(folder.c_str()) != 0) _exit(127);
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0) move_to(null_fd, 0);
  if (stdout_path != nullptr) out_fd = open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out_fd < 0 || err_fd < 0) _exit(127);
  move_to(out_fd, 1);
  move_to(err_fd, 2);
  if (closed_streams) {
    close(1);
    close(2);
  }
  if (in_child) in_child();
  execvpe(argv[0], argv, envp);
  _exit(127);
}

}  // namespace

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
  std::sort(result.begin(), result.end());
  return result;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  const bool ok =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

std::optional<Bytes> read_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  Bytes bytes;
  std::uint8_t chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(file);
  return bytes;
}

Bytes slice_file(const std::vector<std::int16_t>& samples, int header_blocks) {
  Bytes bytes(static_cast<std::size_t>(header_blocks) * 512, 0xA5);
  for (std::int16_t s : samples) {
    const auto bits = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  return bytes;
}

std::vector<std::int16_t> every_sample() {
  return slice_samples([](int r, int c) { return -32768 + 256 * r + c; });
}

std::vector<std::int16_t> constant_samples(int value) {
  return slice_samples([value](int, int) { return value; });
}

std::vector<std::int16_t> samples_read_from(const Bytes& file, int header_blocks) {
  const long start = std::max(0L, 512L * header_blocks);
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
  Bytes bytes = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 8, 0};
  const int width = upper - lower;
  for (std::int16_t s : samples) {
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
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
  return plain;
}

}  // namespace

const char* program_under_test() {
  const char* other = std::getenv("DENWIN_TEST_BINARY");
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

RunResult run_denwin(const std::string& folder, const std::vector<std::string>& args,
                     const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (options.stdout_unread) close(out_pipe[0]);
  std::vector<std::string> words = wrapped(program_under_test(), args);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0)
    exec_in_child(argv.data(), folder, out_pipe[1], options.stdout_path, err_pipe[1], false,
                  options.in_child, environ);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.while_running) options.while_running(pid);

  RunResult result{0, "", ""};
  // Both pipes are read as they fill, so that neither can stall the program.
  pollfd fds[2] = {{options.stdout_unread ? -1 : out_pipe[0], POLLIN, 0},
                   {err_pipe[0], POLLIN, 0}};
  std::string* texts[2] = {&result.out, &result.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        texts[i]->append(chunk, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (testing_windows_build()) {
    // A Windows console's line end.
    result.out = without_carriage_returns(result.out);
    result.err = without_carriage_returns(result.err);
  }
  return result;
}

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
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

SeriesProcess::SeriesProcess(const std::string& folder, const std::vector<std::string>& args,
                             const SeriesRunOptions& options) {
  std::vector<std::string> words = wrapped(series_program_under_test(), args);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings = environment_with(options.environment);
  std::vector<char*> envp;
  for (auto& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  // The test's own ends are closed on exec, as run_denwin's are, so that no
  // program started meanwhile holds them.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::string terminal;
  if (options.terminal_stderr) {
    err_pipe[0] = posix_openpt(O_RDWR | O_NOCTTY);
    if (err_pipe[0] < 0 || fcntl(err_pipe[0], F_SETFD, FD_CLOEXEC) != 0 ||
        grantpt(err_pipe[0]) != 0 || unlockpt(err_pipe[0]) != 0)
      throw std::runtime_error("no pseudo-terminal");
    terminal = ptsname(err_pipe[0]);
  } else if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int err_fd = options.terminal_stderr ? open(terminal.c_str(), O_RDWR | O_NOCTTY)
                                               : err_pipe[1];
    exec_in_child(argv.data(), folder, out_pipe[1], options.stdout_path, err_fd,
                  options.closed_streams, options.in_child, envp.data());
  }
  pid_ = pid;
  close(out_pipe[1]);
  if (!options.terminal_stderr) close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

SeriesProcess::~SeriesProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    wait();
  }
}

void SeriesProcess::send(int signal_number) { kill(pid_, signal_number); }

SeriesResult SeriesProcess::wait() {
  SeriesResult result{0, "", ""};
  // Both streams at once, so that neither pipe can fill and block the run.
  struct Stream {
    int fd;
    std::string* text;
  };
  std::vector<Stream> open_streams = {{out_fd_, &result.out}, {err_fd_, &result.err}};
  bool exited = false;
  int status = 0;
  while (!open_streams.empty()) {
    std::vector<pollfd> polled;
    for (const Stream& s : open_streams) polled.push_back({s.fd, POLLIN, 0});
    // A pseudo-terminal stays open while the test holds it: once the run
    // has exited, what it wrote is there to read without waiting.
    const int ready = poll(polled.data(), polled.size(), exited ? 0 : 100);
    if (ready == 0) {
      if (exited) break;
      if (waitpid(pid_, &status, WNOHANG) == pid_) exited = true;
      continue;
    }
    for (std::size_t i = polled.size(); i-- > 0;) {
      if (polled[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = read(polled[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        open_streams[i].text->append(chunk, static_cast<std::size_t>(n));
      } else {
        close(open_streams[i].fd);
        open_streams.erase(open_streams.begin() + static_cast<long>(i));
      }
    }
  }
  for (const Stream& s : open_streams) close(s.fd);
  if (!exited) waitpid(pid_, &status, 0);
  pid_ = -1;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (testing_windows_build()) {
    result.out = without_carriage_returns(result.out);
    result.err = without_carriage_returns(result.err);
  }
  return result;
}

SeriesResult run_series(const std::string& folder, const std::vector<std::string>& args,
                        const SeriesRunOptions& options) {
  return SeriesProcess(folder, args, options).wait();
}

}  // namespace denwin_test
