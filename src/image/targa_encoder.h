// Uncompressed 8-bit black-and-white Targa: the 18-byte header, then one
// byte a pixel; or, made for colour, 24-bit true colour: three bytes a
// pixel, given and stored blue, green, red.  The origin is the lower left
// corner, the rows given bottom first, unless the encoder is made for the
// top left corner: then the descriptor's bit 5 is set and the rows are
// given top first.
#pragma once

#include "image/image_encoder.h"

namespace denwin {

constexpr int kTargaHeaderBytes = 18;

class TargaEncoder final : public ImageEncoder {
 public:
  explicit TargaEncoder(bool top_origin = false, bool colour = false)
      : top_origin_(top_origin), colour_(colour) {}
  bool begin(ByteSink& sink, int width, int height) override;
  bool write_row(ByteSink& sink, const std::uint8_t* levels) override;
  bool end(ByteSink& sink) override;
  bool blue_first() const override { return colour_; }

 private:
  bool top_origin_;
  bool colour_;  // 24-bit true colour, each pixel blue, green, red
  int width_ = 0;
};

}  // namespace denwin
