// PNG: 8-bit greyscale, or 8-bit RGB when made for colour, not interlaced,
// the top row first, compressed by libpng.  A build without libpng has no PNG encoder (png_encoder_none.cc):
// then make_png_encoder gives none and png_encoder_available() is false.
#pragma once

#include <memory>

#include "image/image_encoder.h"

namespace denwin {

// The zlib level, strategy and row filters the programs write with: zlib's
// run-length strategy without filters, about a third faster than level 1
// and within 3 % of the smallest file on CT slices (docs/developing.md).
struct PngCompression {
  int level = 1;         // zlib's 0 (none) to 9 (smallest)
  bool filtered = false;  // libpng chooses a filter for each row; else none
  bool run_lengths = true;  // zlib's Z_RLE strategy: matches of the byte before only
};

bool png_encoder_available();

std::unique_ptr<ImageEncoder> make_png_encoder(const PngCompression& compression = {},
                                               bool colour = false);

}  // namespace denwin
