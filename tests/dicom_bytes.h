// DICOM files built by hand, byte by byte, for the tests that read them:
// elements in explicit VR little endian, and the preamble, "DICM" and the
// file meta group before a data set.
#pragma once

#include <cstdint>
#include <string>

#include "test_files.h"

namespace denwin_test {

// The low `bytes` bytes of `value`, least significant first.
inline void put_little_endian(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The characters of `s`, as an element's value.
inline Bytes text_value(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A US value.
inline Bytes us_value(std::uint32_t v) {
  Bytes out;
  put_little_endian(out, v, 2);
  return out;
}

// An element in explicit VR little endian: its tag, its VR, its length (OB
// and OW: two bytes kept 0, then four; any other: two) and its value, made
// even with a NUL (UI) or a space.
inline void put_element(Bytes& out, std::uint16_t group, std::uint16_t element, const char* vr,
                        Bytes value) {
  if (value.size() % 2 != 0) value.push_back(vr[0] == 'U' && vr[1] == 'I' ? 0 : ' ');
  put_little_endian(out, group, 2);
  put_little_endian(out, element, 2);
  out.push_back(static_cast<std::uint8_t>(vr[0]));
  out.push_back(static_cast<std::uint8_t>(vr[1]));
  if (std::string(vr) == "OB" || std::string(vr) == "OW") {
    put_little_endian(out, 0, 2);
    put_little_endian(out, static_cast<std::uint32_t>(value.size()), 4);
  } else {
    put_little_endian(out, static_cast<std::uint32_t>(value.size()), 2);
  }
  out.insert(out.end(), value.begin(), value.end());
}

// The elements that lay out a frame of `rows` by `columns` grey samples
// (MONOCHROME2) of 16 bits, all of them stored, unsigned
// (`pixel_representation` 0) or signed (1): what goes before the pixel
// data, in the order of their tags.
inline void put_grey16_layout(Bytes& out, int rows, int columns, int pixel_representation) {
  put_element(out, 0x0028, 0x0002, "US", us_value(1));
  put_element(out, 0x0028, 0x0004, "CS", text_value("MONOCHROME2"));
  put_element(out, 0x0028, 0x0010, "US", us_value(static_cast<std::uint32_t>(rows)));
  put_element(out, 0x0028, 0x0011, "US", us_value(static_cast<std::uint32_t>(columns)));
  put_element(out, 0x0028, 0x0100, "US", us_value(16));
  put_element(out, 0x0028, 0x0101, "US", us_value(16));
  put_element(out, 0x0028, 0x0102, "US", us_value(15));
  put_element(out, 0x0028, 0x0103, "US", us_value(static_cast<std::uint32_t>(pixel_representation)));
}

// A DICOM file: the 128-byte preamble, "DICM", the file meta group (its
// length, the elements of `meta` that come before the transfer syntax,
// then the transfer syntax `syntax`), and `data_set`, elements as the
// syntax lays them out.
inline Bytes dicom_file(const std::string& syntax, const Bytes& data_set, Bytes meta = {}) {
  put_element(meta, 0x0002, 0x0010, "UI", text_value(syntax));
  Bytes out(128, 0);
  for (const char c : std::string("DICM")) out.push_back(static_cast<std::uint8_t>(c));
  Bytes length;
  put_little_endian(length, static_cast<std::uint32_t>(meta.size()), 4);
  put_element(out, 0x0002, 0x0000, "UL", length);
  out.insert(out.end(), meta.begin(), meta.end());
  out.insert(out.end(), data_set.begin(), data_set.end());
  return out;
}

}  // namespace denwin_test
