#include "image/targa_encoder.h"

#include "image/image_layout.h"

namespace denwin {

bool TargaEncoder::begin(ByteSink& sink, int width, int height) {
  width_ = width;
  const auto low = [](int value) { return static_cast<std::uint8_t>(value & 0xFF); };
  const auto high = [](int value) { return static_cast<std::uint8_t>(value >> 8 & 0xFF); };
  // Every 16-bit field little-endian: width and height 256 are 00 01.
  const std::uint8_t header[kTargaHeaderBytes] = {
      0,                           // ID length: no image ID
      0,                           // colour-map type: none
      colour_ ? std::uint8_t{2} : std::uint8_t{3},  // uncompressed true colour, or black-and-white
      0, 0, 0, 0, 0,               // colour map: first entry, length and entry size, all 0
      0, 0,                        // X-origin
      0, 0,                        // Y-origin
      low(width), high(width),     // image width
      low(height), high(height),   // image height
      colour_ ? std::uint8_t{24} : std::uint8_t{8},  // pixel depth
      top_origin_ ? std::uint8_t{0x20} : std::uint8_t{0},  // no alpha bits; the origin
  };
  return sink.put(header, sizeof header);
}

bool TargaEncoder::write_row(ByteSink& sink, const std::uint8_t* levels) {
  return sink.put(levels, static_cast<std::size_t>(width_) * channels_of(colour_));
}

bool TargaEncoder::end(ByteSink&) { return true; }

}  // namespace denwin
