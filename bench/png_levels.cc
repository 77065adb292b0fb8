// The PNG encoder at each zlib level, with and without row filters, on the
// pictures of real slices: CPU time per image and the file's size, against
// the library's best level (9, filtered).  The pictures are those the
// series program writes for the files given, under the window given.
//
//   png_levels ROUNDS WIDTH HEIGHT LOWER UPPER FILE...
//
// Each file holds one header block and WIDTH x HEIGHT signed little-endian
// samples.  Every setting encodes every picture ROUNDS times, the settings
// interleaved round by round.
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
};

struct Setting {
  denwin::PngCompression compression;
  double seconds = 0;
  std::size_t bytes = 0;
};

double cpu_seconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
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
  // The pictures, top row first.
  std::vector<std::vector<std::uint8_t>> pictures;
  for (int i = 6; i < argc; ++i) {
    denwin::SliceReader reader(size);
    if (!reader.open(argv[i]) || !reader.skip_header(1)) return std::perror(argv[i]), 1;
    std::vector<std::uint8_t> picture(size.pixels());
    denwin::DensityRow in;
    denwin::GreyRow out;
    denwin::DensityStats stats;
    for (int r = 0; r < size.height; ++r) {
      if (!reader.read_row(in)) return std::perror(argv[i]), 1;
      denwin::convert_row(in, size.width, mapping, stats, out);
      std::copy(out.levels, out.levels + size.width,
                picture.begin() + static_cast<std::ptrdiff_t>(size.height - 1 - r) * size.width);
    }
    pictures.push_back(std::move(picture));
  }
  std::vector<Setting> settings;
  for (const bool filtered : {false, true})
    for (int level = 0; level <= 9; ++level) settings.push_back({{level, filtered, false}});
  for (const bool filtered : {false, true}) settings.push_back({{1, filtered, true}});
  for (int round = 0; round < rounds; ++round) {
    for (Setting& setting : settings) {
      const auto encoder = denwin::make_png_encoder(setting.compression);
      CountingSink sink;
      const double start = cpu_seconds();
      for (const auto& picture : pictures) {
        encoder->begin(sink, size.width, size.height);
        for (int r = 0; r < size.height; ++r)
          encoder->write_row(sink, picture.data() + static_cast<std::size_t>(r) * size.width);
        encoder->end(sink);
      }
      setting.seconds += cpu_seconds() - start;
      setting.bytes = sink.bytes;
    }
  }
  const Setting& best = settings[19];  // level 9, filtered
  const double images = static_cast<double>(rounds) * static_cast<double>(pictures.size());
  std::printf("%dx%d, %zu pictures, %d rounds; CPU per image and size against level 9 filtered\n",
              size.width, size.height, pictures.size(), rounds);
  std::printf("%-9s %-9s %14s %14s %10s\n", "level", "filters", "CPU us/image", "bytes/image",
              "size/best");
  for (const Setting& setting : settings)
    std::printf("%-2d%-7s %-9s %14.0f %14.0f %10.3f\n", setting.compression.level,
                setting.compression.run_lengths ? " (RLE)" : "",
                setting.compression.filtered ? "adaptive" : "none", 1e6 * setting.seconds / images,
                static_cast<double>(setting.bytes) / static_cast<double>(pictures.size()),
                static_cast<double>(setting.bytes) / static_cast<double>(best.bytes));
  return 0;
}
