// The PNG encoder of a build without libdeflate: none.
#include "image/png_encoder.h"

namespace denwin {

bool png_encoder_available() { return false; }

std::unique_ptr<ImageEncoder> make_png_encoder(int, bool) { return nullptr; }

std::size_t png_encoding_bytes(std::size_t, int) { return 0; }

}  // namespace denwin
