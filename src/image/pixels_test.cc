#include "image/pixels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/geometry.h"

namespace denwin {
namespace {

// Every width a vector step ends on or leaves a tail of each length, the
// usual ones and the widest: each pixel is its columns' three bytes, and
// nothing is written past the slack.
TEST(InterleavePixels, EachPixelTakesItsColumnOfEachChannel) {
  std::vector<std::size_t> widths;
  for (std::size_t width = 1; width <= 70; ++width) widths.push_back(width);
  widths.insert(widths.end(), {255, 256, 257, 512, static_cast<std::size_t>(kLargestSide)});
  std::uint32_t seed = 12345;
  const auto next_byte = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  for (const std::size_t width : widths) {
    std::vector<std::uint8_t> channels[3];
    for (auto& channel : channels)
      for (std::size_t c = 0; c < width; ++c) channel.push_back(next_byte());
    const std::size_t room = 3 * width + kInterleaveSlack;
    std::vector<std::uint8_t> out(room + 8, 0xA5);
    interleave_pixels(channels[0].data(), channels[1].data(), channels[2].data(), width,
                      out.data());
    for (std::size_t c = 0; c < width; ++c)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(channels[k][c], out[3 * c + k]) << "width " << width << ", column " << c;
    for (std::size_t at = room; at < out.size(); ++at)
      ASSERT_EQ(0xA5, out[at]) << "width " << width << ", byte " << at;
  }
}

}  // namespace
}  // namespace denwin
