#include "image/slice_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace denwin {

bool SliceReader::open(const char* name, bool without_waiting) {
  close();
  platform::Handle file;
  if (!platform::open_to_read(name, file, file_, without_waiting)) {
    file_ = platform::OpenFile{};
    return false;
  }
  handle_ = file;
  return true;
}

void SliceReader::adopt(platform::Handle file) {
  close();
  handle_ = file;
  if (!platform::describe(file, file_)) file_ = platform::OpenFile{};
}

void SliceReader::hold_whole_slices(std::int16_t header_blocks) {
  constexpr std::int64_t kMostHeld = std::int64_t{1} << 20;
  const std::int64_t whole =
      std::max<std::int64_t>(header_blocks, 0) * kHeaderBlockBytes + size_.sample_bytes();
  if (whole <= static_cast<std::int64_t>(sizeof own_) || whole > kMostHeld) return;
  room_.resize(static_cast<std::size_t>(whole));
  buffer_ = room_.data();
  capacity_ = room_.size();
}

bool SliceReader::regular_size(std::int64_t& size) const {
  if (!is_open() || !file_.sized) return false;
  size = file_.size;
  return true;
}

bool SliceReader::skip_header(std::int16_t header_blocks) {
  const std::int64_t offset = static_cast<std::int64_t>(header_blocks) * kHeaderBlockBytes;
  const bool peeked = peeked_;
  peeked_ = false;
  // The bytes peeked at are the file's from byte 0: a header within them
  // is dropped from them, with no seek.
  if (offset > 0 && !(peeked && offset <= static_cast<std::int64_t>(end_)) &&
      platform::seek_from_start(handle_, offset)) {
    next_ = end_ = 0;
    return true;
  }
  // A pipe, a terminal or a socket: read the header and drop it, first
  // from the bytes peeked at.
  std::int64_t left = std::max<std::int64_t>(offset, 0);
  const auto dropped = static_cast<std::size_t>(std::min<std::int64_t>(left, end_ - next_));
  next_ += dropped;
  left -= static_cast<std::int64_t>(dropped);
  while (left > 0) {
    const long n = fill(left);
    if (n <= 0) return n == 0;
    left -= n;
  }
  // What is left of the peeked bytes is the first of the samples.
  if (static_cast<std::int64_t>(end_ - next_) > unread_)
    end_ = next_ + static_cast<std::size_t>(unread_);
  unread_ -= static_cast<std::int64_t>(end_ - next_);
  return true;
}

long SliceReader::fill(std::int64_t most) {
  const auto ask = static_cast<std::size_t>(std::min<std::int64_t>(most, static_cast<std::int64_t>(capacity_)));
  const long n = platform::read_some(handle_, buffer_, ask);
  if (n == 0) at_end_ = true;
  return n;
}

long SliceReader::peek(std::uint8_t* bytes, std::size_t count, std::size_t ahead) {
  count = std::min(count, capacity_);
  ahead = std::min(std::max(ahead, count), capacity_);
  next_ = end_ = 0;
  // One read takes what the header and the first rows need, as a read
  // after the header's seek would.
  while (end_ < count) {
    const long n = platform::read_some(handle_, buffer_ + end_, ahead - end_);
    if (n < 0) return -1;
    if (n == 0) break;
    end_ += static_cast<std::size_t>(n);
  }
  peeked_ = true;
  const std::size_t got = std::min(count, end_);
  std::memcpy(bytes, buffer_, got);
  return static_cast<long>(got);
}

bool FrameRows::read_row(DensityRow& row) {
  if (next_ == 0) return true;
  --next_;
  // The row's bytes are little-endian samples, whatever the host's order:
  // on a little-endian host, the words' own bytes.
  const std::uint16_t* samples = samples_ + static_cast<std::size_t>(next_) * size_.width;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(row.bytes, samples, static_cast<std::size_t>(size_.width) * sizeof *samples);
#else
  for (int x = 0; x < size_.width; ++x) {
    row.bytes[2 * x] = static_cast<std::uint8_t>(samples[x]);
    row.bytes[2 * x + 1] = static_cast<std::uint8_t>(samples[x] >> 8);
  }
#endif
  return true;
}

bool SliceReader::read_row(DensityRow& row) {
  const std::size_t row_bytes = size_.row_bytes();
  std::size_t filled = 0;
  while (filled < row_bytes) {
    if (next_ == end_) {
      if (at_end_ || unread_ == 0) return true;
      // Never more than the slice holds: nothing after its last row is read.
      const long n = fill(unread_);
      if (n <= 0) return n == 0;
      next_ = 0;
      end_ = static_cast<std::size_t>(n);
      unread_ -= n;
    }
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
  file_ = platform::OpenFile{};
  next_ = end_ = 0;
  unread_ = size_.sample_bytes();
  at_end_ = false;
  peeked_ = false;
}

}  // namespace denwin
