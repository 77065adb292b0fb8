#include "image/image_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "image/pgm_encoder.h"
#include "image/pixels.h"
#include "image/png_encoder.h"
#include "image/targa_encoder.h"

namespace denwin {

namespace {

std::unique_ptr<ImageEncoder> make_encoder(const ImageLayout& layout) {
  switch (layout.format) {
    case ImageFormat::kTarga: return std::make_unique<TargaEncoder>(layout.top_origin, layout.colour);
    case ImageFormat::kPng: return make_png_encoder({}, layout.colour);
    case ImageFormat::kPgm: return std::make_unique<PgmEncoder>(layout.colour);
  }
  return nullptr;
}

}  // namespace

bool write_every_byte(platform::Handle handle, const void* data, std::size_t size) {
  const auto* next = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const long n = platform::write_some(handle, next, size);
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;  // the system took nothing and said nothing
      return false;
    }
    next += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

const char* image_extension(ImageFormat format, bool colour) {
  switch (format) {
    case ImageFormat::kTarga: return ".tga";
    case ImageFormat::kPng: return ".png";
    case ImageFormat::kPgm: return colour ? ".ppm" : ".pgm";
  }
  return "";
}

std::size_t ImageWriter::streaming_buffer(const ImageLayout& layout) {
  if (!layout.streams()) return kBufferBytes;
  return kTargaHeaderBytes + std::min(kLargestBuffer, layout.size.pixels() * layout.channels());
}

ImageWriter::ImageWriter(const ImageLayout& layout, std::size_t buffer_bytes)
    : layout_(layout),
      encoder_(make_encoder(layout)),
      colour_row_(layout.colour ? static_cast<std::size_t>(layout.size.width) * 3 + kInterleaveSlack
                                : 0),
      buffer_(new std::uint8_t[buffer_bytes]),
      buffer_size_(buffer_bytes) {}

bool ImageWriter::open(const char* name, const platform::FileIdentity& input) {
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
  handle_ = file;
  owns_handle_ = true;
  return true;
}

void ImageWriter::borrow(platform::Handle file) {
  release();
  handle_ = file;
  owns_handle_ = false;
}

bool ImageWriter::put(const std::uint8_t* bytes, std::size_t size) {
  if (failed_) return false;
  if (pending_ + size > buffer_size_ && !flush()) return false;
  if (size > buffer_size_) {
    if (!write_every_byte(handle_, bytes, size)) failed_ = true;
    return !failed_;
  }
  std::memcpy(buffer_.get() + pending_, bytes, size);
  pending_ += size;
  return true;
}

bool ImageWriter::flush() {
  if (failed_) return false;
  if (pending_ > 0 && !write_every_byte(handle_, buffer_.get(), pending_)) failed_ = true;
  pending_ = 0;
  return !failed_;
}

bool ImageWriter::write_header() {
  rows_ = 0;
  if (encoder_ == nullptr) return !(failed_ = true);
  if (layout_.streams()) return encoder_->begin(*this, layout_.size.width, layout_.size.height);
  // A picture the system has no memory for fails this image, not the run.
  try {
    picture_.resize(layout_.picture_bytes());
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    failed_ = true;
  }
  return !failed_;
}

bool ImageWriter::write_row(const GreyRow& row) { return write_pixels(row.levels); }

bool ImageWriter::write_row(const GreyRow& red, const GreyRow& green, const GreyRow& blue) {
  // In the order the file stores them.
  const bool blue_first = encoder_ != nullptr && encoder_->blue_first();
  const std::uint8_t* first = blue_first ? blue.levels : red.levels;
  const std::uint8_t* third = blue_first ? red.levels : blue.levels;
  interleave_pixels(first, green.levels, third, static_cast<std::size_t>(layout_.size.width),
                    colour_row_.data());
  return write_pixels(colour_row_.data());
}

bool ImageWriter::write_pixels(const std::uint8_t* pixels) {
  const auto row_bytes = static_cast<std::size_t>(layout_.size.width) * layout_.channels();
  if (layout_.streams()) {
    ++rows_;
    return encoder_->write_row(*this, pixels);
  }
  if (failed_ || rows_ >= layout_.size.height) return false;
  // The slice's first row is the last row the file holds.
  const auto place = static_cast<std::size_t>(layout_.size.height - 1 - rows_++);
  std::memcpy(picture_.data() + place * row_bytes, pixels, row_bytes);
  return true;
}

bool ImageWriter::close() {
  if (handle_ == platform::kNoHandle) return !failed_;
  if (layout_.streams() && !failed_) {
    if (!encoder_->end(*this)) failed_ = true;
  } else if (!failed_) {
    const SliceSize& size = layout_.size;
    bool encoded = rows_ == size.height && encoder_->begin(*this, size.width, size.height);
    for (int r = 0; r < size.height && encoded; ++r)
      encoded = encoder_->write_row(
          *this, picture_.data() + static_cast<std::size_t>(r) * size.width * layout_.channels());
    if (!(encoded && encoder_->end(*this))) failed_ = true;
  }
  const bool flushed = flush();
  const bool closed = !owns_handle_ || platform::close_file(handle_);
  handle_ = platform::kNoHandle;
  return flushed && closed;
}

void ImageWriter::close_after_failure() {
  if (handle_ != platform::kNoHandle) flush();
  release();
}

void ImageWriter::abandon() { release(); }

void ImageWriter::release() {
  if (handle_ != platform::kNoHandle && owns_handle_) platform::close_file(handle_);
  handle_ = platform::kNoHandle;
  pending_ = 0;
  failed_ = false;
}

}  // namespace denwin
