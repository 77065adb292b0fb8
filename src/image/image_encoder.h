// One image format's encoding, behind one interface: rows in, bytes out.
// An encoder is given a greyscale picture's rows in the order its file
// holds them and hands the file's bytes, in order, to a ByteSink.
#pragma once

#include <cstddef>
#include <cstdint>

namespace denwin {

// Where the bytes of a file go, in order.  False when they could not be
// taken; every later put fails too.
class ByteSink {
 public:
  virtual bool put(const std::uint8_t* bytes, std::size_t size) = 0;

 protected:
  ~ByteSink() = default;
};

class ImageEncoder {
 public:
  virtual ~ImageEncoder() = default;
  // Each returns false when the sink failed; the encoding then ends.
  // begin() starts a picture of width x height pixels (1..65535 each);
  // write_row() takes `width` grey levels, 0 black to 255 white, once for
  // each row, or for an encoder made for colour `width` pixels of three
  // levels each, red, green and blue, or blue, green and red where
  // blue_first(); end() follows the last row.  An encoder may be begun again.
  virtual bool begin(ByteSink& sink, int width, int height) = 0;
  virtual bool write_row(ByteSink& sink, const std::uint8_t* levels) = 0;
  virtual bool end(ByteSink& sink) = 0;
  // A colour pixel's levels in the order its file stores them, blue first.
  virtual bool blue_first() const { return false; }

  // The whole picture at once, top row first, each row `stride` bytes
  // after the one before, its levels row_prefix() bytes into it; those
  // bytes are 0 (a PNG row's filter byte: none).  An encoder that
  // compresses a picture whole takes the rows where they are; the others
  // take them row by row.
  virtual std::size_t row_prefix() const { return 0; }
  virtual bool encode_picture(ByteSink& sink, int width, int height, const std::uint8_t* rows,
                              std::size_t stride) {
    if (!begin(sink, width, height)) return false;
    for (int r = 0; r < height; ++r)
      if (!write_row(sink, rows + static_cast<std::size_t>(r) * stride + row_prefix())) return false;
    return end(sink);
  }
};

}  // namespace denwin
