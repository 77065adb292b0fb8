// PNG: 8-bit greyscale, or 8-bit RGB when made for colour, not interlaced,
// the top row first, every row without a filter, the whole picture
// compressed at once: at level 1 by its runs (image/run_deflate.h), into
// one IDAT chunk, or for a picture whose stream may pass a few MiB one
// IDAT chunk for each few MiB of it, written as they are made; at the
// other levels by libdeflate, into one IDAT chunk.  The file's
// chunks (signature, IHDR, IDAT, IEND) are written here.  A build without
// libdeflate has no PNG encoder (png_encoder_none.cc): then
// make_png_encoder gives none and png_encoder_available() is false.
#pragma once

#include <cstddef>
#include <memory>

#include "image/image_encoder.h"
#include "image/image_layout.h"

namespace denwin {

bool png_encoder_available();

// An encoder that keeps its compressor, and the buffer the file is built
// in, from picture to picture.
std::unique_ptr<ImageEncoder> make_png_encoder(int level = kPngDefaultLevel, bool colour = false);

// The most bytes the encoder keeps at `level` beside a picture whose rows,
// each with its filter byte, take `rows_bytes`: the file it builds, at
// most the compressor's bound and the chunks around it, or at level 1 the
// room of the pieces of the stream, each written as it is made, a few MiB
// at most.
std::size_t png_encoding_bytes(std::size_t rows_bytes, int level);

}  // namespace denwin
