// An independent floor for writing a series' images, written apart from
// the series program and from bench/series_floor.cc: only the I/O, in
// threads that share nothing but the counter of the next input, and no
// lock anywhere.  For each input: one read of the whole file, a byte
// copied for each sample after the 512-byte header into an 8-bit Targa
// image (its 18-byte header first), an unnamed temporary in the output
// folder (O_TMPFILE) that takes the image's name with one linkat when no
// file has it yet, or is linked under a temporary name and renamed over
// the existing image.
//
//   replace_floor [--no-sync] [-j JOBS] [-b BATCH] [--size N] -o FOLDER FILE...
//
// Durable (the default), as the series program batches its flushes: each
// temporary's write-back is started as soon as it is written
// (sync_file_range), and once a thread holds BATCH of them (default 32)
// it flushes each (fdatasync), names each, and flushes the folder once
// (fsync).  --no-sync names each temporary at once and flushes nothing.
// JOBS defaults to the processors this process may run on, as the series
// program's do; slices are N x N, default 256.
#include <fcntl.h>
#include <getopt.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Settings {
  bool durable = true;
  int jobs = 0;
  std::size_t batch = 32;
  int side = 256;
  int folder = -1;
  std::vector<const char*> inputs;
};

[[noreturn]] void die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

struct Made {
  int fd;
  std::string image;
};

// Names the temporary: the image's name where it is free, else a
// temporary name renamed over the image.
void name(const Settings& settings, const Made& made, unsigned thread, unsigned long serial) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", made.fd);
  if (linkat(AT_FDCWD, path, settings.folder, made.image.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
  if (errno != EEXIST) die("linkat " + made.image);
  const std::string temporary =
      "." + made.image + "." + std::to_string(thread) + "." + std::to_string(serial);
  if (linkat(AT_FDCWD, path, settings.folder, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0)
    die("linkat " + temporary);
  if (renameat(settings.folder, temporary.c_str(), settings.folder, made.image.c_str()) != 0)
    die("renameat " + made.image);
}

void work(const Settings& settings, std::atomic<std::size_t>& next, unsigned thread) {
  const std::size_t samples = static_cast<std::size_t>(settings.side) * settings.side;
  std::vector<unsigned char> input(512 + 2 * samples);
  std::vector<unsigned char> image(18 + samples);
  std::vector<Made> held;
  unsigned long serial = 0;
  const auto commit = [&] {
    for (const Made& made : held)
      if (fdatasync(made.fd) != 0) die("fdatasync " + made.image);
    for (const Made& made : held) {
      name(settings, made, thread, serial++);
      close(made.fd);
    }
    if (!held.empty() && fsync(settings.folder) != 0) die("fsync the folder");
    held.clear();
  };
  for (std::size_t i; (i = next.fetch_add(1)) < settings.inputs.size();) {
    const char* input_name = settings.inputs[i];
    const int in = open(input_name, O_RDONLY | O_CLOEXEC);
    if (in < 0) die(input_name);
    if (read(in, input.data(), input.size()) != static_cast<long>(input.size())) die(input_name);
    close(in);
    std::memset(image.data(), 0, 18);
    image[2] = 3;
    image[12] = static_cast<unsigned char>(settings.side & 0xFF);
    image[13] = static_cast<unsigned char>(settings.side >> 8);
    image[14] = image[12];
    image[15] = image[13];
    image[16] = 8;
    for (std::size_t s = 0; s < samples; ++s) image[18 + s] = input[512 + 2 * s];
    std::string base = input_name;
    base = base.substr(base.rfind('/') + 1);
    base = base.substr(0, base.rfind('.')) + ".tga";
    const int fd = openat(settings.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) die("O_TMPFILE");
    if (write(fd, image.data(), image.size()) != static_cast<long>(image.size())) die(base);
    if (!settings.durable) {
      name(settings, {fd, base}, thread, serial++);
      close(fd);
      continue;
    }
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    held.push_back({fd, base});
    if (held.size() >= settings.batch) commit();
  }
  commit();
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  const char* folder = nullptr;
  const option options[] = {{"no-sync", no_argument, nullptr, 'n'},
                            {"size", required_argument, nullptr, 's'},
                            {nullptr, 0, nullptr, 0}};
  for (int c; (c = getopt_long(argc, argv, "j:b:o:", options, nullptr)) != -1;) {
    switch (c) {
      case 'n': settings.durable = false; break;
      case 's': settings.side = std::atoi(optarg); break;
      case 'j': settings.jobs = std::atoi(optarg); break;
      case 'b': settings.batch = static_cast<std::size_t>(std::atoi(optarg)); break;
      case 'o': folder = optarg; break;
      default:
        std::fprintf(stderr, "usage: replace_floor [--no-sync] [-j JOBS] [-b BATCH] [--size N] -o FOLDER FILE...\n");
        return 2;
    }
  }
  if (folder == nullptr) return 2;
  settings.folder = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (settings.folder < 0) die(folder);
  for (int i = optind; i < argc; ++i) settings.inputs.push_back(argv[i]);
  cpu_set_t set;
  CPU_ZERO(&set);
  const int online = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  const int jobs = settings.jobs > 0 ? settings.jobs : online;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < jobs; ++t)
    threads.emplace_back(work, std::cref(settings), std::ref(next), static_cast<unsigned>(t));
  for (std::thread& thread : threads) thread.join();
  return 0;
}
