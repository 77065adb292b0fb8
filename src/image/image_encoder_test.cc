#include "image/image_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "image/pgm_encoder.h"
#include "image/png_encoder.h"
#include "image/targa_encoder.h"

namespace denwin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps what it is given, and fails once it holds `capacity` bytes.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::size_t capacity = SIZE_MAX) : capacity_(capacity) {}
  bool put(const std::uint8_t* bytes, std::size_t size) override {
    if (failed_ || size > capacity_ - held.size()) return !(failed_ = true);
    held.insert(held.end(), bytes, bytes + size);
    return true;
  }
  Bytes held;

 private:
  std::size_t capacity_;
  bool failed_ = false;
};

// A picture of width x height whose levels differ from row to row and
// column to column: level(r, c) for row r from the top.
Bytes picture(int width, int height) {
  Bytes levels(static_cast<std::size_t>(width) * height);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      levels[static_cast<std::size_t>(r) * width + c] = static_cast<std::uint8_t>(r * 31 + c * 7);
  return levels;
}

bool encode(ImageEncoder& encoder, ByteSink& sink, int width, int height, const Bytes& levels) {
  if (!encoder.begin(sink, width, height)) return false;
  for (int r = 0; r < height; ++r)
    if (!encoder.write_row(sink, levels.data() + static_cast<std::size_t>(r) * width)) return false;
  return encoder.end(sink);
}

TEST(PgmEncoder, WritesTheHeaderThenTheRowsTopFirst) {
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {3, 2}, {256, 256}, {16384, 1}}) {
    PgmEncoder encoder;
    MemorySink sink;
    const Bytes levels = picture(width, height);
    ASSERT_TRUE(encode(encoder, sink, width, height, levels));
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes expected(header.begin(), header.end());
    expected.insert(expected.end(), levels.begin(), levels.end());
    EXPECT_EQ(expected, sink.held) << width << "x" << height;
  }
}

// Made for colour, each encoder takes three levels a pixel in the order
// its file stores them: red, green, blue, but Targa's blue, green, red.
TEST(ColourEncoders, WriteThreeLevelsAPixelInTheFormatsOrder) {
  const int width = 3, height = 2;
  const Bytes pixels = picture(width * 3, height);  // row r: width pixels of three levels
  const auto encode_colour = [&](ImageEncoder& encoder) {
    MemorySink sink;
    EXPECT_TRUE(encoder.begin(sink, width, height));
    for (int r = 0; r < height; ++r)
      EXPECT_TRUE(encoder.write_row(sink, pixels.data() + static_cast<std::size_t>(r) * width * 3));
    EXPECT_TRUE(encoder.end(sink));
    return sink.held;
  };
  TargaEncoder targa(false, true);
  EXPECT_TRUE(targa.blue_first());
  Bytes expected = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0};
  expected.insert(expected.end(), pixels.begin(), pixels.end());
  EXPECT_EQ(expected, encode_colour(targa));
  TargaEncoder top(true, true);
  expected[17] = 0x20;
  EXPECT_EQ(expected, encode_colour(top));
  EXPECT_FALSE(TargaEncoder().blue_first());

  PgmEncoder ppm(true);
  EXPECT_FALSE(ppm.blue_first());
  const std::string header = "P6\n3 2\n255\n";
  expected.assign(header.begin(), header.end());
  expected.insert(expected.end(), pixels.begin(), pixels.end());
  EXPECT_EQ(expected, encode_colour(ppm));
}

// A sink that fails at any byte fails the encoding at the call that
// meets it, and the same encoder then encodes a picture whole.
TEST(ImageEncoders, ReportASinkThatFailsAtAnyByte) {
  std::vector<std::unique_ptr<ImageEncoder>> encoders;
  encoders.push_back(std::make_unique<PgmEncoder>());
  if (png_encoder_available()) encoders.push_back(make_png_encoder());
  const int width = 37, height = 5;
  const Bytes levels = picture(width, height);
  for (const auto& encoder : encoders) {
    MemorySink whole;
    ASSERT_TRUE(encode(*encoder, whole, width, height, levels));
    for (std::size_t capacity = 0; capacity < whole.held.size(); ++capacity) {
      MemorySink short_sink(capacity);
      EXPECT_FALSE(encode(*encoder, short_sink, width, height, levels)) << capacity;
    }
    MemorySink again;
    ASSERT_TRUE(encode(*encoder, again, width, height, levels));
    EXPECT_EQ(whole.held, again.held);
  }
}

}  // namespace
}  // namespace denwin
