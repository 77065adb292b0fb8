// The PNG encoder of a build without libpng: none.
#include "image/png_encoder.h"

namespace denwin {

bool png_encoder_available() { return false; }

std::unique_ptr<ImageEncoder> make_png_encoder(const PngCompression&, bool) { return nullptr; }

}  // namespace denwin
