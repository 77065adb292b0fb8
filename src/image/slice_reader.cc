/*
 * Delivers a slice row by row from a file, pipe or socket through one read-ahead buffer. A file is
 * opened or adopted, its header skipped once, and then rows are read; skipping later would move
 * the file underneath bytes already buffered. The end of the input and the count of sample bytes
 * still to ask for persist between calls, and closing resets both for the next file.
 */
#include "image/slice_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace denwin {

bool open_to_read(const char* name, platform::Handle& handle) {
  platform::Handle file;
  if (!platform::open_for_reading(name, file)) return false;
  platform::FileKind kind = platform::FileKind::kOther;
  if (!platform::kind_of(file, kind) || kind == platform::FileKind::kFolder) {
    // Saved first, since closing the file may change errno.
    const int reason = kind == platform::FileKind::kFolder ? EISDIR : errno;
    platform::close_file(file);
    errno = reason;
    return false;
  }
  handle = file;
  return true;
}

bool SliceReader::open(const char* name) {
  close();
  platform::Handle file;
  if (!open_to_read(name, file)) return false;
  adopt(file);
  return true;
}

void SliceReader::adopt(platform::Handle file) {
  // Must come first: it clears the handle and identity set below.
  close();
  handle_ = file;
  identity_ = platform::open_file_identity(file);
}

bool SliceReader::regular_size(std::int64_t& size) const {
  return is_open() && platform::regular_file_size(handle_, size);
}

bool SliceReader::skip_header(std::int16_t header_blocks) {
  const std::int64_t offset = static_cast<std::int64_t>(header_blocks) * kHeaderBlockBytes;
  // A count of -1 gives -512 and needs no seek.
  if (offset <= 0) return true;
  if (platform::seek_from_start(handle_, offset)) return true;
  // A pipe, a terminal or a socket: read the header and drop it.
  for (std::int64_t left = offset; left > 0;) {
    const auto ask = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof buffer_));
    const long n = platform::read_some(handle_, buffer_, ask);
    if (n < 0) return false;
    if (n == 0) {
      // A header cut short is no error; read_row() then returns without asking the file again.
      at_end_ = true;
      return true;
    }
    left -= n;
  }
  return true;
}

bool SliceReader::read_row(DensityRow& row) {
  const std::size_t row_bytes = size_.row_bytes();
  std::size_t filled = 0;
  while (filled < row_bytes) {
    if (next_ == end_) {
      if (at_end_ || unread_ == 0) return true;
      // Never more than the slice holds: nothing after its last row is read.
      const auto ask =
          static_cast<std::size_t>(std::min<std::int64_t>(unread_, sizeof buffer_));
      const long n = platform::read_some(handle_, buffer_, ask);
      if (n < 0) return false;
      if (n == 0) {
        at_end_ = true;
        return true;
      }
      next_ = 0;
      end_ = static_cast<std::size_t>(n);
      unread_ -= n;
    }
    // A row may span several reads: if 300 bytes of a 512-byte row arrive first, the next pass
    // takes at most 212.
    const std::size_t take = std::min(end_ - next_, row_bytes - filled);
    std::memcpy(row.bytes + filled, buffer_ + next_, take);
    next_ += take;
    filled += take;
  }
  return true;
}

void SliceReader::close() {
  if (handle_ != platform::kNoHandle) platform::close_file(handle_);
  handle_ = platform::kNoHandle;
  identity_ = platform::FileIdentity{};
  next_ = end_ = 0;
  unread_ = size_.sample_bytes();
  at_end_ = false;
}

}  // namespace denwin
