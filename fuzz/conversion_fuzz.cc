// Fuzzes the whole conversion: the first bytes choose the options, the rest
// is the input file.  The run's messages, status and output file are checked
// against a deliberately plain model written here: the file layouts as byte
// arithmetic and the mapping in its floating form.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/run.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void expect(bool condition) {
  if (!condition) std::abort();
}

const std::string& folder() {
  static const std::string path = [] {
    char pattern[] = "/tmp/denwin-fuzz-XXXXXX";
    expect(mkdtemp(pattern) != nullptr);
    return std::string(pattern);
  }();
  return path;
}

void remove_folder() {
  unlink((folder() + "/in.raw").c_str());
  unlink((folder() + "/out.tga").c_str());
  rmdir(folder().c_str());
}

void write_all(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  expect(file != nullptr);
  expect(std::fwrite(data, 1, size, file) == size);
  expect(std::fclose(file) == 0);
}

Bytes read_all(const std::string& path) {
  Bytes bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  expect(file != nullptr);
  std::uint8_t chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(file);
  return bytes;
}

int model_level(int lower, int upper, int sample) {
  if (sample < lower) return sample < -16000 ? 255 : 0;
  if (sample > upper) return 255;
  const double q = static_cast<double>(sample - lower) / (upper - lower);
  return static_cast<int>(q * 255.0);
}

struct Expected {
  int status = 0;
  std::string messages;
  Bytes output;
};

Expected model(const std::uint8_t* file, std::size_t size, int lower, int upper, int blocks,
               bool stats) {
  Expected e;
  const int width = upper - lower;
  char line[128];
  if (width <= 0) {
    std::snprintf(line, sizeof line, "lower/upper are out of range (%d)\n", width);
    e.messages = line;
    e.status = 1;
    return e;
  }
  if (width < 255) {
    std::snprintf(line, sizeof line, "lower/upper range gives non optimal contrast (%d)\n", width);
    e.messages = line;
  }
  e.output = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 8, 0};
  e.output.reserve(18 + 65536);
  int in_min = 16000, in_max = -16000, out_min = 16000, out_max = -16000;
  std::uint8_t row[512] = {};
  const long start = blocks < 0 ? 0 : 512L * blocks;
  for (long r = 0; r < 256; ++r) {
    for (long i = 0; i < 512; ++i)
      if (start + 512 * r + i < static_cast<long>(size)) row[i] = file[start + 512 * r + i];
    for (int c = 0; c < 256; ++c) {
      int sample = row[2 * c] + 256 * row[2 * c + 1];
      if (sample >= 32768) sample -= 65536;
      const int level = model_level(lower, upper, sample);
      e.output.push_back(static_cast<std::uint8_t>(level));
      if (sample < in_min) in_min = sample;
      if (sample > in_max) in_max = sample;
      if (level < out_min) out_min = level;
      if (level > out_max) out_max = level;
    }
  }
  if (stats) {
    std::snprintf(line, sizeof line, "input density  - minimum = %5d, maximum = %5d\n", in_min,
                  in_max);
    e.messages += line;
    std::snprintf(line, sizeof line, "output density - minimum = %5d, maximum = %5d\n", out_min,
                  out_max);
    e.messages += line;
  }
  return e;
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

  const std::string in = folder() + "/in.raw", out = folder() + "/out.tga";
  write_all(in, file, file_size);
  write_all(out, data, size);  // an earlier output, to be replaced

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

  const Expected e = model(file, file_size, lower, upper, blocks, stats);
  expect(status == e.status);
  expect(printed == e.messages);
  expect(read_all(out) == e.output);
  expect(read_all(in) == Bytes(file, file + file_size));
  return 0;
}
