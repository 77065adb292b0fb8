#include "image/targa_writer.h"

#include <cerrno>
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
  release();
  // The input under another name or link is refused before it is opened
  // for writing; the check after the open covers a file swapped in between.
  platform::FileIdentity existing;
  if (platform::identity_of(name, existing) && platform::same_file(existing, input)) {
    errno = EEXIST;  // the input itself
    return false;
  }
  platform::Handle file;
  if (!platform::open_for_writing(name, file)) return false;
  platform::FileKind kind = platform::FileKind::kOther;
  int reason = 0;
  if (platform::same_file(platform::open_file_identity(file), input))
    reason = EEXIST;
  else if (!platform::kind_of(file, kind) ||
           (kind == platform::FileKind::kRegular && !platform::cut_to_zero(file)))
    reason = errno;
  if (reason != 0) {
    platform::close_file(file);
    errno = reason;
    return false;
  }
  adopt(file);
  return true;
}

void TargaWriter::adopt(platform::Handle file) {
  release();
  handle_ = file;
}

bool TargaWriter::put(const std::uint8_t* bytes, std::size_t size) {
  if (failed_) return false;
  if (pending_ + size > sizeof buffer_ && !flush()) return false;
  std::memcpy(buffer_ + pending_, bytes, size);
  pending_ += size;
  return true;
}

bool TargaWriter::flush() {
  if (failed_) return false;
  if (pending_ > 0 && !platform::write_all(handle_, buffer_, pending_)) failed_ = true;
  pending_ = 0;
  return !failed_;
}

bool TargaWriter::write_header() { return put(kHeader, sizeof kHeader); }

bool TargaWriter::write_row(const GreyRow& row) { return put(row.levels, sizeof row.levels); }

bool TargaWriter::close() {
  if (handle_ == platform::kNoHandle) return !failed_;
  const bool flushed = flush();
  const bool closed = platform::close_file(handle_);
  handle_ = platform::kNoHandle;
  return flushed && closed;
}

void TargaWriter::close_after_failure() {
  if (handle_ != platform::kNoHandle) flush();
  release();
}

void TargaWriter::abandon() { release(); }

void TargaWriter::release() {
  if (handle_ != platform::kNoHandle) platform::close_file(handle_);
  handle_ = platform::kNoHandle;
  pending_ = 0;
  failed_ = false;
}

}  // namespace denwin
