// Binary greymap (PGM, "P5"): the header "P5\nWIDTH HEIGHT\n255\n", then one
// byte a pixel, the top row first.  Made for colour, a binary pixmap (PPM,
// "P6"): the header "P6\nWIDTH HEIGHT\n255\n", then three bytes a pixel,
// red, green, blue.
#pragma once

#include "image/image_encoder.h"

namespace denwin {

class PgmEncoder final : public ImageEncoder {
 public:
  explicit PgmEncoder(bool colour = false) : colour_(colour) {}
  bool begin(ByteSink& sink, int width, int height) override;
  bool write_row(ByteSink& sink, const std::uint8_t* levels) override;
  bool end(ByteSink& sink) override;

 private:
  bool colour_;
  int width_ = 0;
};

}  // namespace denwin
