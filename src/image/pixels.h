// Colour pixels from the rows of their channels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace denwin {

// Bytes past the 3 * width of interleave_pixels's result that it may
// write: none, so that it can write into a row of a whole picture.
constexpr std::size_t kInterleaveSlack = 0;

// out[3 c], out[3 c + 1], out[3 c + 2] = first[c], second[c], third[c] for
// each column c below width.  `out` holds 3 * width + kInterleaveSlack
// bytes and overlaps none of the channels.
void interleave_pixels(const std::uint8_t* first, const std::uint8_t* second,
                       const std::uint8_t* third, std::size_t width, std::uint8_t* out);

}  // namespace denwin
