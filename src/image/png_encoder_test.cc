// The PNG encoder's pictures read back through libpng's own reader, at
// every level, row by row and whole.
#include "image/png_encoder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <optional>
#include <vector>

namespace denwin {
namespace {

using Bytes = std::vector<std::uint8_t>;

class MemorySink final : public ByteSink {
 public:
  bool put(const std::uint8_t* bytes, std::size_t size) override {
    held.insert(held.end(), bytes, bytes + size);
    return true;
  }
  Bytes held;
};

// The grey levels of a PNG file, top row first, or none if it does not read.
std::optional<Bytes> decode(const Bytes& file, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
  const bool grey = image.format == PNG_FORMAT_GRAY;
  image.format = PNG_FORMAT_GRAY;
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  Bytes levels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, levels.data(), 0, nullptr) || !grey)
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

}  // namespace
}  // namespace denwin
