// Binary greymap (PGM, "P5"): the header "P5\nWIDTH HEIGHT\n255\n", then one
// byte a pixel, the top row first.
#pragma once

#include "image/image_encoder.h"

namespace denwin {

class PgmEncoder final : public ImageEncoder {
 public:
  bool begin(ByteSink& sink, int width, int height) override;
  bool write_row(ByteSink& sink, const std::uint8_t* levels) override;
  bool end(ByteSink& sink) override;

 private:
  int width_ = 0;
};

}  // namespace denwin
