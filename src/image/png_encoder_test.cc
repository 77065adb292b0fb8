// The PNG encoder's pictures read back through libpng's own reader, at
// every level, row by row and whole.
#include "image/png_encoder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <functional>
#include <optional>
#include <vector>

namespace denwin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Collects what the encoder writes, in order, so that the whole file can be decoded from memory.
// Its put() reports no failure, so a false from the encoder does not come from a refused write.
class MemorySink final : public ByteSink {
 public:
  bool put(const std::uint8_t* bytes, std::size_t size) override {
    held.insert(held.end(), bytes, bytes + size);
    return true;
  }
  Bytes held;
};

// The grey levels of a PNG file, top row first, or for `colour` its red,
// green and blue levels, or none if it does not read or is of the other
// kind.
std::optional<Bytes> decode(const Bytes& file, int& width, int& height, bool colour = false) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
  const png_uint_32 format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  const bool as_made = image.format == format;
  image.format = format;
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  Bytes levels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, levels.data(), 0, nullptr) || !as_made)
    return std::nullopt;
  return levels;
}

TEST(PngEncoder, PicturesReadBackLevelForLevel) {
  const std::vector<std::pair<int, int>> sizes = {{1, 1}, {1, 300}, {300, 1}, {255, 3}, {512, 512}};
  for (const auto& [width, height] : sizes) {
    Bytes levels(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < levels.size(); ++i)
      levels[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    // The same rows with a filter byte of 0 before each.
    Bytes rows;
    for (int r = 0; r < height; ++r) {
      rows.push_back(0);
      rows.insert(rows.end(), levels.begin() + static_cast<std::ptrdiff_t>(r) * width,
                  levels.begin() + static_cast<std::ptrdiff_t>(r + 1) * width);
    }
    for (int level = kPngLowestLevel; level <= kPngHighestLevel; ++level) {
      SCOPED_TRACE(testing::Message() << width << "x" << height << " level " << level);
      const auto encoder = make_png_encoder(level);
      MemorySink sink;
      ASSERT_TRUE(encoder->begin(sink, width, height));
      for (int r = 0; r < height; ++r)
        ASSERT_TRUE(encoder->write_row(sink, levels.data() + static_cast<std::size_t>(r) * width));
      ASSERT_TRUE(encoder->end(sink));
      int read_width = 0, read_height = 0;
      EXPECT_EQ(levels, decode(sink.held, read_width, read_height));
      EXPECT_EQ(width, read_width);
      EXPECT_EQ(height, read_height);
      MemorySink whole;
      ASSERT_EQ(1u, encoder->row_prefix());
      ASSERT_TRUE(encoder->encode_picture(whole, width, height, rows.data(),
                                          static_cast<std::size_t>(width) + 1));
      EXPECT_EQ(sink.held, whole.held);
    }
  }
}

// Pictures that take each of the encoder's ways: runs of every length up
// to past the longest match, a picture of one level whose runs fill many
// blocks, noise that is stored, levels so skewed that the shortest code
// would be longer than 15 bits, a run that starts a row, a stream of
// several pieces (each an IDAT chunk) at level 1; colour pictures
// whose pixels repeat, or their levels, or neither.
TEST(PngEncoder, RunsNoiseAndSkewedLevelsReadBack) {
  struct Case {
    const char* name;
    int width, height;
    std::function<std::uint8_t(std::size_t)> level;  // of each byte
    bool colour = false;
  };
  // Runs of 1, 2, 3 ... 600 of alternating levels, then again.
  std::vector<std::uint8_t> runs;
  for (int length = 1; runs.size() < 700 * 700; length = length % 600 + 1)
    runs.insert(runs.end(), static_cast<std::size_t>(length), static_cast<std::uint8_t>(length % 2 ? 7 : 200));
  // One row: with its filter byte and the block's end (1 each), level k
  // (1 to 17) as often as the (k + 2)-th Fibonacci number, no level twice
  // in a row, so that no run hides them: the shortest code for them takes
  // 18 bits for the rarest.
  std::vector<std::uint8_t> skewed;
  std::size_t left[18] = {};
  for (std::size_t k = 1, a = 2, b = 3; k <= 17; ++k, b = a + b, a = b - a) left[k] = a;
  for (std::size_t last = 0;;) {
    std::size_t most = 0;
    for (std::size_t k = 1; k <= 17; ++k)
      if (k != last && left[k] > left[most]) most = k;
    if (most == 0) break;
    skewed.push_back(static_cast<std::uint8_t>(most));
    --left[most];
    last = most;
  }
  const std::vector<Case> cases = {
      {"runs of every length", 700, 700, [&](std::size_t i) { return runs[i]; }},
      {"one level", 2048, 1100, [](std::size_t) { return std::uint8_t{0}; }},
      {"one level, a pixel of another", 300, 300, [](std::size_t i) { return static_cast<std::uint8_t>(i == 45000 ? 1 : 255); }},
      {"noise", 777, 300, [](std::size_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 24); }},
      {"noise of more than a piece of the stream", 1600, 1500,
       [](std::size_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 24); }},
      {"two levels at random", 256, 256, [](std::size_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 31); }},
      {"skewed", static_cast<int>(skewed.size()), 1, [&](std::size_t i) { return skewed[i]; }},
      {"rows that start with a run", 5, 400, [](std::size_t i) { return static_cast<std::uint8_t>(i % 5 < 4 ? 9 : i); }},
      {"colour: runs of pixels", 300, 200,
       [](std::size_t i) { return static_cast<std::uint8_t>(i / 3 % 97 < 50 ? i % 3 * 80 : i / 3 % 7); }, true},
      {"colour: runs of levels and pixels", 64, 64,
       [](std::size_t i) { return static_cast<std::uint8_t>(i % 200 < 100 ? 5 : i % 3 + (i / 600) % 2); }, true},
      {"colour: noise", 600, 150, [](std::size_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 24); }, true},
  };
  for (const Case& c : cases) {
    const std::size_t row_bytes = static_cast<std::size_t>(c.width) * (c.colour ? 3 : 1);
    Bytes levels(row_bytes * c.height);
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = c.level(i);
    for (int level = kPngLowestLevel; level <= kPngHighestLevel; ++level) {
      if (level > 9 && levels.size() > 300000) continue;  // minutes for nothing more
      SCOPED_TRACE(testing::Message() << c.name << ", level " << level);
      const auto encoder = make_png_encoder(level, c.colour);
      MemorySink sink;
      ASSERT_TRUE(encoder->begin(sink, c.width, c.height));
      for (int r = 0; r < c.height; ++r)
        ASSERT_TRUE(encoder->write_row(sink, levels.data() + r * row_bytes));
      ASSERT_TRUE(encoder->end(sink));
      int read_width = 0, read_height = 0;
      EXPECT_EQ(levels, decode(sink.held, read_width, read_height, c.colour));
      // The encoder's file is within the room the memory rule counts, or
      // its stream is written piece by piece.
      if (level != 1) {
        EXPECT_LE(sink.held.size(), png_encoding_bytes(levels.size() + c.height, level));
      }
    }
  }
}

}  // namespace
}  // namespace denwin
