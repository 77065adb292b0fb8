// Times denwin against the floor program, interleaved: A B A B ...
//
//   bench_runner DENWIN FLOOR PEAK_RSS FOLDER PAIRS BATCH
//
// FOLDER holds phantom.raw.  Each program converts it PAIRS times for wall
// time (one spawn at a time, the ratio taken pair by pair) and BATCH times
// for CPU time, as the kernel accounts it to the child.  Peak resident
// memory is taken through the PEAK_RSS launcher, which reads the program's
// own high-water mark; wait4's figure would start from this runner's size.  denwin's output is
// checked against the mapping rule first.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "test_files.h"

extern char** environ;

namespace {

struct Sample {
  double wall_us;
  double cpu_us;
};

Sample spawn_once(const std::vector<std::string>& argv_text, int stdout_fd = -1) {
  std::vector<char*> argv;
  for (const auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status;
  rusage usage;
  wait4(pid, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  const auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return {(end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3,
          us(usage.ru_utime) + us(usage.ru_stime)};
}

// The program's peak resident memory in KiB, through the launcher.
double peak_rss_kib(const std::string& launcher, std::vector<std::string> argv_text) {
  argv_text.insert(argv_text.begin(), launcher);
  std::FILE* out = std::tmpfile();
  spawn_once(argv_text, fileno(out));
  std::rewind(out);
  long kib = 0;
  const bool read = std::fscanf(out, "%ld", &kib) == 1;
  std::fclose(out);
  if (!read) {
    std::fprintf(stderr, "%s printed no figure\n", launcher.c_str());
    std::exit(1);
  }
  return static_cast<double>(kib);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: bench_runner DENWIN FLOOR PEAK_RSS FOLDER PAIRS BATCH\n");
    return 2;
  }
  const std::string denwin = argv[1], floor_program = argv[2], launcher = argv[3];
  const std::string folder = argv[4];
  const int pairs = std::atoi(argv[5]), batch = std::atoi(argv[6]);
  if (chdir(folder.c_str()) != 0) {
    std::perror(folder.c_str());
    return 1;
  }
  const std::vector<std::string> a = {denwin, "phantom.raw", "a.tga", "-l-160", "-u240"};
  const std::vector<std::string> b = {floor_program, "phantom.raw", "b.tga"};

  spawn_once(a);
  const auto input = denwin_test::read_file("phantom.raw");
  const auto output = denwin_test::read_file("a.tga");
  if (!input || !output ||
      *output != denwin_test::model_targa(denwin_test::samples_read_from(*input, 1), -160, 240)) {
    std::fprintf(stderr, "denwin's output is wrong\n");
    return 1;
  }
  std::printf("output checked: %zu bytes, as the mapping rule gives\n", output->size());

  for (int i = 0; i < 20; ++i) spawn_once(i % 2 ? b : a);  // warm the caches

  std::vector<double> wall_a, wall_b, ratio;
  for (int i = 0; i < pairs; ++i) {
    const Sample sa = spawn_once(a), sb = spawn_once(b);
    wall_a.push_back(sa.wall_us);
    wall_b.push_back(sb.wall_us);
    ratio.push_back(sa.wall_us / sb.wall_us);
  }
  double cpu_a = 0, cpu_b = 0;
  for (int i = 0; i < batch; ++i) {
    cpu_a += spawn_once(a).cpu_us;
    cpu_b += spawn_once(b).cpu_us;
  }
  std::vector<double> rss_a, rss_b;
  for (int i = 0; i < 50; ++i) {
    rss_a.push_back(peak_rss_kib(launcher, a));
    rss_b.push_back(peak_rss_kib(launcher, b));
  }
  std::printf("%-34s %10s %10s %8s\n", "", "denwin", "floor", "ratio");
  std::printf("%-34s %10.1f %10.1f %8.3f\n", "wall time per conversion (us)", median(wall_a),
              median(wall_b), median(ratio));
  std::printf("%-34s %10.1f %10.1f %8.3f\n", "CPU time per slice (us)", cpu_a / batch,
              cpu_b / batch, cpu_a / cpu_b);
  std::printf("%-34s %10.0f %10.0f %+8.0f\n", "peak resident memory (KiB, diff)", median(rss_a),
              median(rss_b), median(rss_a) - median(rss_b));
  std::printf("(%d interleaved pairs for wall time, %d for CPU time, 50 for memory)\n", pairs,
              batch);
  return 0;
}
