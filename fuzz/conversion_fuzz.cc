// Fuzzes the whole conversion: the first bytes choose the options, the rest
// is the input file.  The run's messages, status and output file are checked
// against a deliberately plain model written here: the file layouts as byte
// arithmetic and the mapping in its floating form.
//
// A run costs little besides the conversion itself: the files live in a
// memory file system when there is one, the expected output is built in a
// fixed buffer, a row equal to the one before is not mapped again, and both
// files are compared chunk by chunk without copying them whole.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/run.h"

namespace {

constexpr std::size_t kHeaderSize = 18;
constexpr std::size_t kOutputSize = kHeaderSize + 256 * 256;

void expect(bool condition) {
  if (!condition) std::abort();
}

// A fresh folder in /dev/shm, or in TMPDIR (else /tmp) when that is missing.
const std::string& folder() {
  static const std::string path = [] {
    std::string base = "/dev/shm";
    struct stat info;
    if (stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        access(base.c_str(), W_OK | X_OK) != 0) {
      const char* tmpdir = std::getenv("TMPDIR");
      base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    }
    std::string pattern = base + "/denwin-fuzz-XXXXXX";
    expect(mkdtemp(&pattern[0]) != nullptr);
    return pattern;
  }();
  return path;
}

void remove_folder() {
  unlink((folder() + "/in.raw").c_str());
  unlink((folder() + "/out.tga").c_str());
  rmdir(folder().c_str());
}

void write_fully(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    expect(n > 0);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Makes the file hold `size` bytes of `data` followed by zeros up to
// `length` bytes.  Overwriting in place, rather than emptying the file
// first, lets the file system keep its pages.
void write_file(const std::string& path, const std::uint8_t* data, std::size_t size,
                std::size_t length) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  expect(fd >= 0);
  write_fully(fd, data, size);
  expect(ftruncate(fd, static_cast<off_t>(size)) == 0);
  if (length > size) expect(ftruncate(fd, static_cast<off_t>(length)) == 0);
  expect(close(fd) == 0);
}

// True when the file holds exactly the `size` bytes at `data`.
bool file_holds(const std::string& path, const std::uint8_t* data, std::size_t size) {
  static std::uint8_t chunk[65536];
  const int fd = open(path.c_str(), O_RDONLY);
  expect(fd >= 0);
  bool same = true;
  std::size_t done = 0;
  for (ssize_t n; same && (n = read(fd, chunk, sizeof chunk)) != 0;) {
    expect(n > 0);
    const auto got = static_cast<std::size_t>(n);
    same = got <= size - done && std::memcmp(chunk, data + done, got) == 0;
    done += got;
  }
  close(fd);
  return same && done == size;
}

int model_level(int lower, int upper, int sample) {
  if (sample < lower) return sample < -16000 ? 255 : 0;
  if (sample > upper) return 255;
  const double q = static_cast<double>(sample - lower) / (upper - lower);
  return static_cast<int>(q * 255.0);
}

struct Extremes {
  int in_min = 16000, in_max = -16000, out_min = 16000, out_max = -16000;
};

// Maps one row of 256 little-endian samples to its levels and notes their
// extremes.
void model_row(const std::uint8_t (&row)[512], int lower, int upper, std::uint8_t* levels,
               Extremes& x) {
  for (int c = 0; c < 256; ++c) {
    int sample = row[2 * c] + 256 * row[2 * c + 1];
    if (sample >= 32768) sample -= 65536;
    const int level = model_level(lower, upper, sample);
    levels[c] = static_cast<std::uint8_t>(level);
    if (sample < x.in_min) x.in_min = sample;
    if (sample > x.in_max) x.in_max = sample;
    if (level < x.out_min) x.out_min = level;
    if (level > x.out_max) x.out_max = level;
  }
}

struct Expected {
  int status = 0;
  std::string messages;
  std::uint8_t output[kOutputSize];
  std::size_t output_size = 0;
};

void model(const std::uint8_t* file, std::size_t size, int lower, int upper, int blocks,
           bool stats, Expected& e) {
  e.status = 0;
  e.messages.clear();
  e.output_size = 0;
  const int width = upper - lower;
  char line[128];
  if (width <= 0) {
    std::snprintf(line, sizeof line, "lower/upper are out of range (%d)\n", width);
    e.messages = line;
    e.status = 1;
    return;
  }
  if (width < 255) {
    std::snprintf(line, sizeof line, "lower/upper range gives non optimal contrast (%d)\n", width);
    e.messages = line;
  }
  static const std::uint8_t header[kHeaderSize] = {0, 0, 3, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 1, 0, 1, 8, 0};
  std::memcpy(e.output, header, kHeaderSize);
  Extremes x;
  std::uint8_t row[512] = {};
  const std::size_t start = blocks < 0 ? 0 : 512 * static_cast<std::size_t>(blocks);
  std::uint8_t* levels = e.output + kHeaderSize;
  for (std::size_t r = 0; r < 256; ++r, levels += 256) {
    // The row keeps what the file no longer supplies.
    const std::size_t at = start + 512 * r;
    const std::size_t fresh = at >= size ? 0 : size - at < 512 ? size - at : 512;
    if (r > 0 && (fresh == 0 || std::memcmp(row, file + at, fresh) == 0)) {
      std::memcpy(levels, levels - 256, 256);  // the same row maps the same
      continue;
    }
    if (fresh > 0) std::memcpy(row, file + at, fresh);
    model_row(row, lower, upper, levels, x);
  }
  e.output_size = kOutputSize;
  if (stats) {
    std::snprintf(line, sizeof line, "input density  - minimum = %5d, maximum = %5d\n", x.in_min,
                  x.in_max);
    e.messages += line;
    std::snprintf(line, sizeof line, "output density - minimum = %5d, maximum = %5d\n", x.out_min,
                  x.out_max);
    e.messages += line;
  }
}

}  // namespace

// Bytes 0-1 lower, 2-3 upper (little-endian), 4 header blocks (signed),
// 5 bit 0 the statistics; then the input file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  // The folder's name is made before the handler is registered, so that it
  // still exists when the handler runs.
  static const bool cleanup_registered = !folder().empty() && std::atexit(remove_folder) == 0;
  expect(cleanup_registered);
  const auto lower = static_cast<std::int16_t>(data[0] | data[1] << 8);
  const auto upper = static_cast<std::int16_t>(data[2] | data[3] << 8);
  const auto blocks = static_cast<std::int8_t>(data[4]);
  const bool stats = data[5] & 1;
  const std::uint8_t* file = data + 6;
  const std::size_t file_size = size - 6;

  static const std::string in = folder() + "/in.raw", out = folder() + "/out.tga";
  write_file(in, file, file_size, file_size);
  // An earlier output, to be replaced: longer than any output, and starting
  // with bytes that differ from run to run.
  write_file(out, data, size < 512 ? size : 512, kOutputSize + 1 + size % 512);

  denwin::ConversionOptions options;
  options.input_name = in.c_str();
  options.output_name = out.c_str();
  options.lower = lower;
  options.upper = upper;
  options.header_blocks = blocks;
  options.show_stats = stats;

  char* text = nullptr;
  std::size_t text_size = 0;
  std::FILE* messages = open_memstream(&text, &text_size);
  expect(messages != nullptr);
  const int status = denwin::run_conversion(options, messages);
  std::fclose(messages);
  const std::string printed(text, text_size);
  std::free(text);

  static Expected e;
  model(file, file_size, lower, upper, blocks, stats, e);
  expect(status == e.status);
  expect(printed == e.messages);
  expect(file_holds(out, e.output, e.output_size));
  expect(file_holds(in, file, file_size));
  return 0;
}
