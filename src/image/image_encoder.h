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
};

}  // namespace denwin
