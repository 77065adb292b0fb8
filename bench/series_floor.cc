// The cheapest program that does a series conversion's I/O in one process:
// for each input, open it, skip the 512-byte header, read the samples in
// 32 KiB reads, create a temporary .BASE.tga.XXXXXX in the output folder
// exclusively, write the Targa header and the rows in one write (in
// 256 KiB pieces when larger), as the series program hands a Targa image
// over, and rename it to BASE.tga.  It copies one byte per sample instead of
// mapping.  Worker threads take the next file from one counter.
//
//   series_floor [--no-sync] [--size WxH|N] [--images NAME,...] [-b BATCH]
//                [-l LOWER] [-u UPPER] [-j JOBS] -o FOLDER FILE...
//
// By default the images are made durable in batches: each temporary's
// write-back starts as soon as it is written (sync_file_range), and once a
// thread has written BATCH files (default 32) it flushes them all
// (fdatasync), then renames them and flushes the folder once (fsync), as
// the series program does (a flush and a rename in turn costs about a
// quarter more at -j 1).  --no-sync closes each
// temporary and renames it at once, flushing nothing.
//
// --images writes one image a name for each input, BASE.NAME.tga, from
// the one read of its samples, as the series program writes its windows:
// each image handed over as above,
// its temporary made without a name (O_TMPFILE, where the file system has
// it) and linked straight to the image's name where no file has that yet,
// else given a free name .BASE.NAME.tga.N and renamed over the image.  A
// batch is still BATCH files with every image of each, fewer where the
// series program's share of the open-file limit allows fewer.
//
// -l and -u are accepted and ignored, so that the floor runs with the
// series program's command line.  JOBS defaults to the cores available;
// the slices are 256 x 256 unless --size says otherwise.
#include <fcntl.h>
#include <getopt.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBufferBytes = 32768;
// The series program hands a Targa image to the file in one write, up to
// this size.
constexpr std::size_t kLargestImageBuffer = 262144;
struct Series {
  int width = 256;
  int height = 256;
  std::string folder;
  std::vector<std::string> inputs;
  bool durable = true;
  std::size_t batch = 32;
  int folder_fd = -1;
  std::vector<std::string> images;  // --images: the names of each input's images
};

// A temporary written and still open, waiting for its rename, or for its
// link when it has no name (temporary empty).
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
    if (!written->temporary.empty()) unlink(written->temporary.c_str());
  }
  return false;
}

// Creates the temporary of `image`, FOLDER/LEAF: for --images without a
// name where the file system allows it, else .LEAF.XXXXXX, exclusively.
bool create_temporary(const Series& series, const std::string& leaf, Written& written) {
  written.image = series.folder + "/" + leaf;
  written.temporary.clear();
  if (!series.images.empty()) {
    // The mode the series program gives a new image, without its fchmod.
    written.fd = open(series.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (written.fd >= 0) return true;
    if (errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) return fail(series.folder);
  }
  written.temporary = series.folder + "/." + leaf + ".XXXXXX";
  written.fd = mkstemp(written.temporary.data());  // created exclusively
  return written.fd >= 0 || fail(written.temporary);
}

// Converts one input into its temporaries, one for each image, appended
// to `batch` and left open; false, with a message and none appended, when
// anything fails.
bool write_temporaries(const std::string& input, const Series& series,
                       std::vector<Written>& batch) {
  const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (in < 0 || fstat(in, &info) != 0 || lseek(in, 512, SEEK_SET) != 512) {
    if (in >= 0) close(in);
    return fail(input);
  }
  const std::size_t first = batch.size();
  const std::size_t count = std::max<std::size_t>(1, series.images.size());
  // Removes this input's temporaries after a failure.
  const auto give_up = [&](std::size_t made) {
    for (std::size_t i = first; i < first + made; ++i) fail(batch[i].image, &batch[i]);
    batch.resize(first);
    return false;
  };
  batch.resize(first + count);
  const std::string base = base_name(input);
  for (std::size_t k = 0; k < count; ++k) {
    const std::string leaf = series.images.empty() ? base + ".tga"
                                                   : base + "." + series.images[k] + ".tga";
    if (!create_temporary(series, leaf, batch[first + k])) {
      close(in);
      return give_up(k);
    }
  }
  static thread_local std::uint8_t samples[kBufferBytes];
  static thread_local std::vector<std::vector<std::uint8_t>> levels;
  static thread_local std::vector<std::size_t> pending;
  const std::size_t pixels = static_cast<std::size_t>(series.width) * series.height;
  const std::size_t buffer = std::min(kLargestImageBuffer, 18 + pixels);
  levels.resize(count);
  for (std::vector<std::uint8_t>& image : levels) image.resize(buffer);
  pending.assign(count, 0);
  const auto w = static_cast<std::uint8_t>(series.width), h = static_cast<std::uint8_t>(series.height);
  const std::uint8_t header[18] = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   w, static_cast<std::uint8_t>(series.width >> 8),
                                   h, static_cast<std::uint8_t>(series.height >> 8), 8, 0};
  for (std::size_t k = 0; k < count; ++k) {
    std::memcpy(levels[k].data(), header, sizeof header);
    pending[k] = sizeof header;
  }
  bool ok = true;
  // 32 KiB of samples at a time, a byte of each to every image.
  for (std::size_t left = 2 * pixels; left > 0 && ok;) {
    const std::size_t ask = std::min(left, kBufferBytes);
    std::size_t got = 0;
    while (got < ask) {
      const ssize_t n = read(in, samples + got, ask - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    left -= ask;
    for (std::size_t k = 0; k < count && ok; ++k) {
      std::uint8_t* out = levels[k].data();
      const int fd = batch[first + k].fd;
      for (std::size_t at = 0; at < ask && ok; at += 2) {
        if (pending[k] == buffer) {
          ok = write_all(fd, out, pending[k]);
          pending[k] = 0;
        }
        out[pending[k]++] = samples[at];
      }
    }
  }
  for (std::size_t k = 0; k < count && ok; ++k)
    ok = write_all(batch[first + k].fd, levels[k].data(), pending[k]);
  close(in);
  for (std::size_t k = 0; k < count && ok && series.durable; ++k)
    ok = sync_file_range(batch[first + k].fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
  return ok || give_up(count);
}

// Gives the unnamed temporary `fd` the name `name`, as the series program
// does: through its descriptor, or through /proc without the privilege.
bool link_to(int fd, const std::string& name) {
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Puts a written temporary in its image's place and closes it: an unnamed
// one linked to the image's name where that is free, else under a free
// temporary name and renamed over the image.
bool commit(Written& written) {
  if (written.temporary.empty()) {
    if (link_to(written.fd, written.image)) return close(written.fd) == 0 || fail(written.image);
    if (errno != EEXIST) return fail(written.image, &written);
    static thread_local std::minstd_rand random{std::random_device{}()};
    for (int attempt = 0; attempt < 100 && written.temporary.empty(); ++attempt) {
      std::string name = written.image;
      name.insert(name.rfind('/') + 1, ".");
      name += "." + std::to_string(random());
      if (link_to(written.fd, name)) written.temporary = name;
      else if (errno != EEXIST) break;
    }
    if (written.temporary.empty()) return fail(written.image, &written);
  }
  if (close(written.fd) != 0 || rename(written.temporary.c_str(), written.image.c_str()) != 0) {
    fail(written.image);
    unlink(written.temporary.c_str());
    return false;
  }
  return true;
}

// Flushes each temporary of the batch when durable, then closes and
// renames (or links) each, then flushes the folder once; false when any
// of it fails.
bool publish(std::vector<Written>& batch, const Series& series) {
  bool ok = true;
  for (Written& written : batch)
    if (series.durable && fdatasync(written.fd) != 0) {
      ok = fail(written.image, &written);
      written.fd = -1;
    }
  for (Written& written : batch) {
    if (written.fd < 0) continue;
    if (!commit(written)) ok = false;
  }
  if (series.durable && !batch.empty() && fsync(series.folder_fd) != 0) ok = fail(series.folder);
  batch.clear();
  return ok;
}

// The files of the series program's batch with IMAGES images a file: its
// share of the open-file limit for each of JOBS threads, less a worker's
// own descriptors, over the images, at most `asked`.
std::size_t batch_allowed(std::size_t asked, unsigned jobs, std::size_t images) {
  struct rlimit limit;
  std::size_t files = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    files = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t each = (files > 16 ? files - 16 : 0) / jobs;
  const std::size_t working = 2 + 2 * images;
  return std::clamp<std::size_t>(each > working ? (each - working) / images : 1, 1, asked);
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
                          {"images", required_argument, nullptr, 'i'},
                          {nullptr, 0, nullptr, 0}};
  bool names_good = true;
  for (int opt; (opt = getopt_long(argc, argv, "l:u:j:o:b:", longs, nullptr)) != -1;) {
    if (opt == 'j') jobs = static_cast<unsigned>(std::atoi(optarg));
    else if (opt == 'o') series.folder = optarg;
    else if (opt == 'b') series.batch = static_cast<std::size_t>(std::atol(optarg));
    else if (opt == 'n') series.durable = false;
    else if (opt == 's' && std::sscanf(optarg, "%dx%d", &series.width, &series.height) == 1)
      series.height = series.width;
    else if (opt == 'i') {
      series.images.clear();
      for (std::string names = optarg;;) {
        const std::size_t comma = names.find(',');
        series.images.push_back(names.substr(0, comma));
        const std::string& name = series.images.back();
        names_good = names_good && !name.empty() && name.find('/') == std::string::npos;
        if (comma == std::string::npos) break;
        names.erase(0, comma + 1);
      }
    } else if (opt == '?') return 2;
  }
  if (series.folder.empty() || jobs < 1 || series.batch < 1 || series.width < 1 ||
      series.height < 1 || !names_good) {
    std::fprintf(stderr, "usage: series_floor [--no-sync] [--size WxH|N] [--images NAME,...]"
                         " [-b BATCH] [-l LOWER] [-u UPPER] [-j JOBS] -o FOLDER FILE...\n");
    return 2;
  }
  if (!series.durable) series.batch = 1;
  if (!series.images.empty()) series.batch = batch_allowed(series.batch, jobs, series.images.size());
  for (int i = optind; i < argc; ++i) series.inputs.emplace_back(argv[i]);
  series.folder_fd = open(series.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (series.folder_fd < 0) return fail(series.folder), 1;

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < jobs; ++i)
    workers.emplace_back([&] {
      std::vector<Written> batch;  // the temporaries of `files` files
      std::size_t files = 0;
      for (std::size_t n; (n = next.fetch_add(1)) < series.inputs.size();) {
        if (write_temporaries(series.inputs[n], series, batch))
          ++files;
        else
          failed = true;
        if (files >= series.batch) {
          if (!publish(batch, series)) failed = true;
          files = 0;
        }
      }
      if (!publish(batch, series)) failed = true;
    });
  for (auto& worker : workers) worker.join();
  return failed ? 1 : 0;
}
