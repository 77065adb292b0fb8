// The cheapest program that does a series conversion's I/O in one process:
// for each input, open it, skip the 512-byte header, read the samples in
// 32 KiB reads, create a temporary .BASE.tga.XXXXXX in the output folder
// exclusively, write the Targa header and the rows through a 32 KiB buffer
// and rename it to BASE.tga.  It copies one byte per sample instead of
// mapping.  Worker threads take the next file from one counter.
//
//   series_floor [--no-sync] [--size WxH|N] [-b BATCH] [-l LOWER] [-u UPPER]
//                [-j JOBS] -o FOLDER FILE...
//
// By default the images are made durable in batches: each temporary's
// write-back starts as soon as it is written (sync_file_range), and once a
// thread has written BATCH files (default 32) it flushes them all
// (fdatasync), then renames them and flushes the folder once (fsync), as
// the series program does (a flush and a rename in turn costs about a
// quarter more at -j 1).  --no-sync closes each
// temporary and renames it at once, flushing nothing.
//
// -l and -u are accepted and ignored, so that the floor runs with the
// series program's command line.  JOBS defaults to the cores available;
// the slices are 256 x 256 unless --size says otherwise.
#include <fcntl.h>
#include <getopt.h>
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
struct Series {
  int width = 256;
  int height = 256;
  std::string folder;
  std::vector<std::string> inputs;
  bool durable = true;
  std::size_t batch = 32;
  int folder_fd = -1;
};

// A temporary written and still open, waiting for its rename.
struct Written {
  int fd;
  std::string temporary;
  std::string image;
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

bool fail(const std::string& name, Written* written = nullptr) {
  std::perror(name.c_str());
  if (written != nullptr) {
    close(written->fd);
    unlink(written->temporary.c_str());
  }
  return false;
}

// Converts one input into its temporary, left open; false, with a message,
// when anything fails.
bool write_temporary(const std::string& input, const Series& series, Written& written) {
  const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (in < 0 || fstat(in, &info) != 0 || lseek(in, 512, SEEK_SET) != 512) {
    if (in >= 0) close(in);
    return fail(input);
  }
  written.image = series.folder + "/" + base_name(input) + ".tga";
  written.temporary = series.folder + "/." + base_name(input) + ".tga.XXXXXX";
  written.fd = mkstemp(written.temporary.data());  // created exclusively
  if (written.fd < 0) {
    close(in);
    return fail(written.temporary);
  }
  static thread_local std::uint8_t samples[kBufferBytes];
  static thread_local std::uint8_t levels[kBufferBytes];
  const auto w = static_cast<std::uint8_t>(series.width), h = static_cast<std::uint8_t>(series.height);
  const std::uint8_t header[18] = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   w, static_cast<std::uint8_t>(series.width >> 8),
                                   h, static_cast<std::uint8_t>(series.height >> 8), 8, 0};
  std::memcpy(levels, header, sizeof header);
  std::size_t pending = sizeof header;
  bool ok = true;
  // 32 KiB of samples at a time, a byte of each to the image.
  for (std::size_t left = 2 * static_cast<std::size_t>(series.width) * series.height; left > 0 && ok;) {
    const std::size_t ask = std::min(left, kBufferBytes);
    std::size_t got = 0;
    while (got < ask) {
      const ssize_t n = read(in, samples + got, ask - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    left -= ask;
    for (std::size_t at = 0; at < ask && ok; at += 2) {
      if (pending == kBufferBytes) {
        ok = write_all(written.fd, levels, pending);
        pending = 0;
      }
      levels[pending++] = samples[at];
    }
  }
  ok = ok && write_all(written.fd, levels, pending);
  close(in);
  if (ok && series.durable) ok = sync_file_range(written.fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
  return ok || fail(written.image, &written);
}

// Flushes each temporary of the batch when durable, then closes and
// renames each, then flushes the folder once; false when any of it fails.
bool publish(std::vector<Written>& batch, const Series& series) {
  bool ok = true;
  for (Written& written : batch)
    if (series.durable && fdatasync(written.fd) != 0) {
      ok = fail(written.image, &written);
      written.fd = -1;
    }
  for (Written& written : batch) {
    if (written.fd < 0) continue;
    if (close(written.fd) != 0 || rename(written.temporary.c_str(), written.image.c_str()) != 0) {
      ok = fail(written.image);
      unlink(written.temporary.c_str());
    }
  }
  if (series.durable && !batch.empty() && fsync(series.folder_fd) != 0) ok = fail(series.folder);
  batch.clear();
  return ok;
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
  const option longs[] = {{"no-sync", no_argument, nullptr, 'n'},
                          {"size", required_argument, nullptr, 's'},
                          {nullptr, 0, nullptr, 0}};
  for (int opt; (opt = getopt_long(argc, argv, "l:u:j:o:b:", longs, nullptr)) != -1;) {
    if (opt == 'j') jobs = static_cast<unsigned>(std::atoi(optarg));
    else if (opt == 'o') series.folder = optarg;
    else if (opt == 'b') series.batch = static_cast<std::size_t>(std::atol(optarg));
    else if (opt == 'n') series.durable = false;
    else if (opt == 's' && std::sscanf(optarg, "%dx%d", &series.width, &series.height) == 1)
      series.height = series.width;
    else if (opt == '?') return 2;
  }
  if (series.folder.empty() || jobs < 1 || series.batch < 1 || series.width < 1 ||
      series.height < 1) {
    std::fprintf(stderr, "usage: series_floor [--no-sync] [--size WxH|N] [-b BATCH] [-l LOWER]"
                         " [-u UPPER] [-j JOBS] -o FOLDER FILE...\n");
    return 2;
  }
  if (!series.durable) series.batch = 1;
  for (int i = optind; i < argc; ++i) series.inputs.emplace_back(argv[i]);
  series.folder_fd = open(series.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (series.folder_fd < 0) return fail(series.folder), 1;

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < jobs; ++i)
    workers.emplace_back([&] {
      std::vector<Written> batch;
      for (std::size_t n; (n = next.fetch_add(1)) < series.inputs.size();) {
        batch.emplace_back();
        if (!write_temporary(series.inputs[n], series, batch.back())) {
          batch.pop_back();
          failed = true;
        }
        if (batch.size() >= series.batch && !publish(batch, series)) failed = true;
      }
      if (!publish(batch, series)) failed = true;
    });
  for (auto& worker : workers) worker.join();
  return failed ? 1 : 0;
}
