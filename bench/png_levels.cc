// The PNG encoder at each of its levels, on the pictures of real slices:
// CPU time per image and the file's size, against libdeflate's own level 1
// (the encoder's level 1 codes a greyscale picture's runs) and zlib on the
// same rows (no filters): its level 1 with the run-length strategy, which
// the programs wrote with before, and its best, level 9.  The pictures are
// those the series program writes for the files given, under the window
// given.
//
//   png_levels ROUNDS WIDTH HEIGHT LOWER UPPER FILE...
//
// Each file holds one header block and WIDTH x HEIGHT signed little-endian
// samples.  Every setting encodes every picture ROUNDS times, the settings
// interleaved round by round, each with one encoder kept for the run: so
// each finds its tables and buffers gone from the caches, as a writer does
// after the system's calls between two images.  PNG_LEVELS_ONLY names one
// setting ("level 1") to time alone, its tables kept in the caches from
// image to image; the others encode the pictures once before, untimed,
// for their sizes.
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "image/png_encoder.h"

namespace {

using denwin::ByteSink;

class CountingSink final : public ByteSink {
 public:
  bool put(const std::uint8_t*, std::size_t size) override {
    bytes += size;
    return true;
  }
  std::size_t bytes = 0;
  bool libdeflate = false;  // libdeflate itself instead of the program's encoder
};

// A PNG file's bytes besides its compressed rows: signature, IHDR, the
// IDAT chunk's frame and IEND.
constexpr std::size_t kFrameBytes = 8 + 25 + 12 + 12;

struct Setting {
  std::string name;
  int level;        // libdeflate's, or zlib's
  bool zlib;        // zlib instead of the program's encoder
  int strategy = Z_DEFAULT_STRATEGY;
  double seconds = 0;
  std::size_t bytes = 0;
  bool libdeflate = false;  // libdeflate itself instead of the program's encoder
};

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

std::size_t zlib_bytes(const std::vector<std::uint8_t>& rows, int level, int strategy,
                       std::vector<std::uint8_t>& out) {
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, 15, 8, strategy);
  out.resize(deflateBound(&stream, rows.size()));
  stream.next_in = const_cast<Bytef*>(rows.data());
  stream.avail_in = static_cast<uInt>(rows.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  const std::size_t written = stream.total_out;
  deflateEnd(&stream);
  return kFrameBytes + written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: png_levels ROUNDS WIDTH HEIGHT LOWER UPPER FILE...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const denwin::SliceSize size{std::atoi(argv[2]), std::atoi(argv[3])};
  const denwin::SampleMapping mapping(denwin::SampleFormat::kS16le, denwin::Rescale{},
                                      std::atoll(argv[4]), std::atoll(argv[5]));
  const std::size_t stride = static_cast<std::size_t>(size.width) + 1;
  // The pictures, top row first, each row after its filter byte (0).
  std::vector<std::vector<std::uint8_t>> pictures;
  for (int i = 6; i < argc; ++i) {
    denwin::SliceReader reader(size);
    if (!reader.open(argv[i]) || !reader.skip_header(1)) return std::perror(argv[i]), 1;
    std::vector<std::uint8_t> picture(stride * static_cast<std::size_t>(size.height), 0);
    denwin::DensityRow in{};
    denwin::DensityStats stats;
    for (int r = 0; r < size.height; ++r) {
      if (!reader.read_row(in)) return std::perror(argv[i]), 1;
      denwin::convert_row(in, size.width, mapping, stats,
                          picture.data() + static_cast<std::size_t>(size.height - 1 - r) * stride + 1);
    }
    pictures.push_back(std::move(picture));
  }
  std::vector<Setting> settings;
  for (int level = denwin::kPngLowestLevel; level <= denwin::kPngHighestLevel; ++level)
    settings.push_back({"level " + std::to_string(level), level, false});
  settings.push_back({"libdeflate 1", 1, false});
  settings.back().libdeflate = true;
  settings.push_back({"zlib 1 RLE", 1, true, Z_RLE});
  settings.push_back({"zlib 6", 6, true});
  settings.push_back({"zlib 9", 9, true});
  std::vector<std::uint8_t> out;
  // One encoder a setting for the whole run, as a writer keeps its own.
  std::vector<std::unique_ptr<denwin::ImageEncoder>> encoders;
  for (const Setting& setting : settings)
    encoders.push_back(denwin::make_png_encoder(setting.zlib ? 1 : setting.level));
  const char* const only = std::getenv("PNG_LEVELS_ONLY");
  const auto timed = [only](const Setting& setting) { return only == nullptr || setting.name == only; };
  // Round -1, with a setting named, gives the others' sizes.
  for (int round = only != nullptr ? -1 : 0; round < rounds; ++round) {
    for (std::size_t s = 0; s < settings.size(); ++s) {
      Setting& setting = settings[s];
      if (round < 0 ? timed(setting) : !timed(setting)) continue;
      const auto& encoder = encoders[s];
      CountingSink sink;
      std::size_t bytes = 0;
      const double start = cpu_seconds();
      for (const auto& picture : pictures) {
        if (setting.zlib) {
          bytes += zlib_bytes(picture, setting.level, setting.strategy, out);
        } else if (setting.libdeflate) {
          static libdeflate_compressor* const compressor = libdeflate_alloc_compressor(1);
          out.resize(libdeflate_zlib_compress_bound(compressor, picture.size()));
          bytes += kFrameBytes +
                   libdeflate_zlib_compress(compressor, picture.data(), picture.size(), out.data(), out.size());
        } else {
          encoder->encode_picture(sink, size.width, size.height, picture.data(), stride);
        }
      }
      setting.seconds += cpu_seconds() - start;
      setting.bytes = setting.zlib || setting.libdeflate ? bytes : sink.bytes;
    }
  }
  const Setting& before = settings[settings.size() - 3];  // zlib 1 RLE
  const Setting& best = settings.back();                  // zlib 9
  const double images = static_cast<double>(rounds) * static_cast<double>(pictures.size());
  std::printf("%dx%d, %zu pictures, %d rounds; CPU per image, size against zlib 1 RLE and zlib 9\n",
              size.width, size.height, pictures.size(), rounds);
  std::printf("%-14s %12s %12s %10s %10s\n", "setting", "CPU us/image", "bytes/image",
              "/zlib 1 RLE", "/zlib 9");
  for (const Setting& setting : settings)
    std::printf("%-14s %12s %12.0f %10.3f %10.3f\n", setting.name.c_str(),
                timed(setting) ? std::to_string(std::lround(1e6 * setting.seconds / images)).c_str() : "-",
                static_cast<double>(setting.bytes) / static_cast<double>(pictures.size()),
                static_cast<double>(setting.bytes) / static_cast<double>(before.bytes),
                static_cast<double>(setting.bytes) / static_cast<double>(best.bytes));
  return 0;
}
