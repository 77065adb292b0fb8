/*
 * Streams a picture uncompressed: begin() sends the text header and keeps the width that sizes
 * each later row.
 */
#include "image/pgm_encoder.h"

#include <string>

#include "image/image_layout.h"

namespace denwin {

bool PgmEncoder::begin(ByteSink& sink, int width, int height) {
  width_ = width;
  const std::string header =
      std::string(colour_ ? "P6\n" : "P5\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  return sink.put(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
}

// Rows go out unpadded: a colour row of width 5 is 15 bytes.
bool PgmEncoder::write_row(ByteSink& sink, const std::uint8_t* levels) {
  return sink.put(levels, static_cast<std::size_t>(width_) * channels_of(colour_));
}

// No row is held back or counted, so nothing remains to write.
bool PgmEncoder::end(ByteSink&) { return true; }

}  // namespace denwin
