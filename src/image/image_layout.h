// What an image is, apart from its pixels: its file format, its size,
// the order of its rows and its channels.  For every part that names
// images without writing them.
#pragma once

#include <cstddef>

#include "image/geometry.h"

namespace denwin {

enum class ImageFormat { kTarga, kPng, kPgm };

// The compression levels: 0 stores, 1 is the fastest, 12 the smallest;
// libdeflate's, but for level 1, which codes a picture's runs
// (image/run_deflate.h).  The default, chosen by measurement
// (docs/figures.md): level 1 compresses greyscale CT slices two to eight
// times as fast as libdeflate's levels 1 to 6, into files as long as
// zlib's level 1 with its run-length strategy made, which the programs
// wrote before; colour ones no larger than that either.
constexpr int kPngLowestLevel = 0;
constexpr int kPngHighestLevel = 12;
constexpr int kPngDefaultLevel = 1;

// The channels of a pixel: three, red, green and blue, in a colour image;
// one grey level otherwise.  The one place that says so, both ways.
constexpr std::size_t channels_of(bool colour) { return colour ? 3 : 1; }
constexpr bool is_colour(std::size_t channels) { return channels == channels_of(true); }

struct ImageLayout {
  SliceSize size;
  ImageFormat format = ImageFormat::kTarga;
  bool top_origin = false;  // Targa: the top row first, the origin at the top left
  // The slice's first row is the picture's top row; else its bottom row,
  // the fixed picture of a raw slice.
  bool first_row_top = false;
  // Three channels a pixel, red, green and blue: 24-bit true-colour Targa
  // (its bytes blue, green, red), RGB PNG, or binary PPM ("P6").
  bool colour = false;
  int png_level = kPngDefaultLevel;  // 0 to 12, as above

  std::size_t channels() const { return channels_of(colour); }
  std::size_t row_bytes() const { return static_cast<std::size_t>(size.width) * channels(); }

  bool top_row_first() const { return format != ImageFormat::kTarga || top_origin; }
  // The file holds the rows in the order the slice gives them, and its
  // encoder takes them so: not PNG, whose rows are compressed whole.
  bool streams() const { return format != ImageFormat::kPng && top_row_first() == first_row_top; }
  // A row of the kept picture: a PNG row's filter byte, then its levels.
  std::size_t picture_stride() const { return (format == ImageFormat::kPng ? 1 : 0) + row_bytes(); }
  // What a writer of this layout keeps besides its buffer: the whole
  // picture unless the file takes the rows as they come.
  std::size_t picture_bytes() const {
    return streams() ? 0 : picture_stride() * static_cast<std::size_t>(size.height);
  }
};

// ".tga", ".png" or ".pgm"; for a colour image ".tga", ".png" or ".ppm".
const char* image_extension(ImageFormat format, bool colour = false);

}  // namespace denwin
