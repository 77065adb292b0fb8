#include "image/slice_reader.h"

#include <algorithm>

namespace denwin {

bool SliceReader::open(const char* name) {
  close();
  return platform::open_input(name, handle, identity);
}

bool SliceReader::skip_header(std::int16_t header_blocks) {
  const std::int64_t offset = static_cast<std::int64_t>(header_blocks) * kHeaderBlockBytes;
  if (offset <= 0) return true;
  if (platform::seek_from_start(handle, offset)) return true;
  // A pipe, a terminal or a socket: read the header and drop it.
  for (std::int64_t left = offset; left > 0;) {
    const auto ask = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof buffer));
    const long n = platform::read_some(handle, buffer, ask);
    if (n < 0) return false;
    if (n == 0) {
      at_end = true;
      return true;
    }
    left -= n;
  }
  return true;
}

bool SliceReader::read_row(DensityRow& row) {
  std::size_t filled = 0;
  while (filled < kRowBytes) {
    if (next == end) {
      if (at_end || unread == 0) return true;
      // Never more than the slice holds: nothing after its last row is read.
      const auto ask = static_cast<std::size_t>(std::min<long>(unread, sizeof buffer));
      const long n = platform::read_some(handle, buffer, ask);
      if (n < 0) return false;
      if (n == 0) {
        at_end = true;
        return true;
      }
      next = 0;
      end = static_cast<std::size_t>(n);
      unread -= n;
    }
    const std::size_t take = std::min(end - next, kRowBytes - filled);
    std::memcpy(row.bytes + filled, buffer + next, take);
    next += take;
    filled += take;
  }
  return true;
}

void SliceReader::close() {
  if (handle != platform::kNoHandle) platform::close_file(handle);
  handle = platform::kNoHandle;
  next = end = 0;
  unread = kSliceBytes;
  at_end = false;
}

}  // namespace denwin
