#include "image/targa_writer.h"

#include <cstring>

namespace denwin {

namespace {

// Every 16-bit field little-endian: width and height 256 are 00 01.
constexpr std::uint8_t kHeader[kTargaHeaderBytes] = {
    0,              // ID length: no image ID
    0,              // colour-map type: none
    3,              // image type: uncompressed black-and-white
    0, 0, 0, 0, 0,  // colour map: first entry, length and entry size, all 0
    0, 0,           // X-origin
    0, 0,           // Y-origin
    0x00, 0x01,     // image width: 256
    0x00, 0x01,     // image height: 256
    8,              // pixel depth: 8 bits
    0,              // image descriptor: no alpha bits, origin lower left
};
static_assert(kSliceWidth == 256 && kSliceHeight == 256,
              "the Targa header spells out a 256 x 256 image");

}  // namespace

bool TargaWriter::open(const char* name, const platform::FileIdentity& input) {
  discard();
  // The input under another name or link is refused before it is opened
  // for writing; the check after the open covers a file swapped in between.
  platform::FileIdentity existing;
  if (platform::identity_of(name, existing) && platform::same_file(existing, input))
    return false;
  platform::Handle file;
  if (!platform::open_output(name, input, file)) return false;
  adopt(file);
  return true;
}

void TargaWriter::adopt(platform::Handle file) {
  discard();
  handle = file;
}

bool TargaWriter::put(const std::uint8_t* bytes, std::size_t size) {
  if (failed) return false;
  if (pending + size > sizeof buffer && !flush()) return false;
  std::memcpy(buffer + pending, bytes, size);
  pending += size;
  return true;
}

bool TargaWriter::flush() {
  if (failed) return false;
  if (pending > 0 && !platform::write_all(handle, buffer, pending)) failed = true;
  pending = 0;
  return !failed;
}

bool TargaWriter::write_header() { return put(kHeader, sizeof kHeader); }

bool TargaWriter::write_row(const GreyRow& row) { return put(row.levels, sizeof row.levels); }

bool TargaWriter::close() {
  if (handle == platform::kNoHandle) return !failed;
  const bool flushed = flush();
  const bool closed = platform::close_file(handle);
  handle = platform::kNoHandle;
  return flushed && closed;
}

void TargaWriter::discard() {
  if (handle != platform::kNoHandle) {
    flush();
    platform::close_file(handle);
  }
  handle = platform::kNoHandle;
  pending = 0;
  failed = false;
}

}  // namespace denwin
