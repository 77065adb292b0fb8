// The cheapest program that does a series conversion's I/O in one process:
// for each input, open it, skip the 512-byte header, read the 256 rows in
// 32 KiB reads, create a temporary .BASE.tga.XXXXXX in the output folder
// exclusively, write the Targa header and 256 rows through a 32 KiB buffer,
// close it and rename it to BASE.tga.  It copies one byte per sample
// instead of mapping.  Worker threads take the next file from one counter.
//
//   series_floor [-l LOWER] [-u UPPER] [-j JOBS] -o FOLDER FILE...
//
// -l and -u are accepted and ignored, so that the floor runs with the
// series program's command line.  JOBS defaults to the cores available.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBufferBytes = 32768;
constexpr std::uint8_t kHeader[18] = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 8, 0};

struct Series {
  std::string folder;
  std::vector<std::string> inputs;
};

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Converts one file; false, with a message, when anything fails.
bool convert(const std::string& input, const std::string& folder) {
  const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (in < 0 || fstat(in, &info) != 0 || lseek(in, 512, SEEK_SET) != 512) {
    std::perror(input.c_str());
    if (in >= 0) close(in);
    return false;
  }
  const std::string image = folder + "/" + base_name(input) + ".tga";
  std::string temporary = folder + "/." + base_name(input) + ".tga.XXXXXX";
  const int out = mkstemp(temporary.data());  // created exclusively
  if (out < 0) {
    std::perror(temporary.c_str());
    close(in);
    return false;
  }
  static thread_local std::uint8_t samples[kBufferBytes];
  static thread_local std::uint8_t levels[kBufferBytes];
  std::memcpy(levels, kHeader, sizeof kHeader);
  std::size_t pending = sizeof kHeader;
  bool ok = true;
  for (int chunk = 0; chunk < 4 && ok; ++chunk) {  // 64 rows of 512 bytes each
    std::size_t got = 0;
    while (got < kBufferBytes) {
      const ssize_t n = read(in, samples + got, kBufferBytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    for (int row = 0; row < 64 && ok; ++row) {
      if (pending + 256 > kBufferBytes) {
        ok = write_all(out, levels, pending);
        pending = 0;
      }
      for (int c = 0; c < 256; ++c) levels[pending + c] = samples[512 * row + 2 * c];
      pending += 256;
    }
  }
  ok = ok && write_all(out, levels, pending);
  close(in);
  ok = close(out) == 0 && ok;
  if (ok && rename(temporary.c_str(), image.c_str()) == 0) return true;
  std::perror(image.c_str());
  unlink(temporary.c_str());
  return false;
}

unsigned cores_available() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
  Series series;
  unsigned jobs = cores_available();
  for (int opt; (opt = getopt(argc, argv, "l:u:j:o:")) != -1;) {
    if (opt == 'j') jobs = static_cast<unsigned>(std::atoi(optarg));
    else if (opt == 'o') series.folder = optarg;
    else if (opt == '?') return 2;
  }
  if (series.folder.empty() || jobs < 1) {
    std::fprintf(stderr, "usage: series_floor [-l LOWER] [-u UPPER] [-j JOBS] -o FOLDER FILE...\n");
    return 2;
  }
  for (int i = optind; i < argc; ++i) series.inputs.emplace_back(argv[i]);

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < jobs; ++i)
    workers.emplace_back([&] {
      for (std::size_t n; (n = next.fetch_add(1)) < series.inputs.size();)
        if (!convert(series.inputs[n], series.folder)) failed = true;
    });
  for (auto& worker : workers) worker.join();
  return failed ? 1 : 0;
}
