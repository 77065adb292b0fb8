/*
 * Builds an image file from rows of levels through one buffer, with the writer itself as the sink
 * its encoder puts bytes into. Each row is filled in place between next_row() and commit_row(): in
 * the buffer, or a spare row too wide for it, when the file takes rows as they come, else in a
 * kept picture that close() has encoded. pending_ counts the buffered bytes. Once failed_ is set
 * nothing more reaches the file until release() clears it.
 */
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
    case ImageFormat::kPng: return make_png_encoder(layout.png_level, layout.colour);
    case ImageFormat::kPgm: return std::make_unique<PgmEncoder>(layout.colour);
  }
  return nullptr;
}

}  // namespace

bool write_every_byte(platform::Handle handle, const void* data, std::size_t size) {
  const auto* next = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // A call may take fewer bytes than asked: 600 bytes taken as 512 and then 88 need two passes.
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
  if (layout.format == ImageFormat::kPng) return 0;
  if (!layout.streams()) return kBufferBytes;
  // A 256 x 256 grey image gets the header plus 65536 bytes; a 2048 x 2048 one gets the header
  // plus the cap, 262144, or 128 rows.
  return kTargaHeaderBytes + std::min(kLargestBuffer, layout.size.pixels() * layout.channels());
}

std::size_t ImageWriter::kept_bytes(const ImageLayout& layout) {
  // A streaming layout's picture_bytes() is 0, so it counts its buffer alone; a kept 256 x 256
  // grey Targa counts 32768 + 65536.
  const std::size_t encoding =
      layout.format == ImageFormat::kPng ? png_encoding_bytes(layout.picture_bytes(), layout.png_level) : 0;
  return streaming_buffer(layout) + layout.picture_bytes() + encoding;
}

ImageWriter::ImageWriter(const ImageLayout& layout, std::size_t buffer_bytes)
    : layout_(layout),
      encoder_(make_encoder(layout)),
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
  // The file is cut only once its identity and kind are known, so a refused one keeps its
  // contents. The error waits in `reason` because closing may change errno.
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

// Pending bytes are flushed before a piece that does not fit beside them, which keeps the file in
// order. A piece larger than the whole buffer then goes straight to the file.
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
  // Cleared even when the write failed: those bytes are not tried again.
  pending_ = 0;
  return !failed_;
}

bool ImageWriter::write_header() {
  rows_ = 0;
  handed_out_ = nullptr;
  if (encoder_ == nullptr) return !(failed_ = true);
  if (layout_.streams()) return encoder_->begin(*this, layout_.size.width, layout_.size.height);
  if (picture_ == nullptr) {
    // A picture the system has no memory for fails this image, not the run.
    picture_.reset(new (std::nothrow) std::uint8_t[layout_.picture_bytes()]);
    if (picture_ == nullptr) {
      errno = ENOMEM;
      return !(failed_ = true);
    }
    // One byte a row for PNG, 0 for the others. Rows are handed out past it, so zeroing it once
    // serves every image this writer makes.
    const std::size_t prefix = layout_.picture_stride() - layout_.row_bytes();
    for (int r = 0; r < layout_.size.height && prefix > 0; ++r)
      std::memset(picture_.get() + static_cast<std::size_t>(r) * layout_.picture_stride(), 0, prefix);
  }
  return !failed_;
}

std::uint8_t* ImageWriter::next_row() {
  if (failed_ || encoder_ == nullptr || rows_ >= layout_.size.height) return nullptr;
  const std::size_t row_bytes = layout_.row_bytes();
  if (!layout_.streams()) {
    // Where the file holds the row: the slice's first row last, unless the
    // file takes the rows in the slice's order (PNG's top row first).
    const bool in_order = layout_.top_row_first() == layout_.first_row_top;
    // In order here means PNG, since any other such layout streams. Otherwise, of 256 rows, the
    // first goes to place 255 and the last to 0.
    const auto place = static_cast<std::size_t>(in_order ? rows_ : layout_.size.height - 1 - rows_);
    const std::size_t stride = layout_.picture_stride();
    handed_out_ = picture_.get() + place * stride + (stride - row_bytes);
  } else if (row_bytes <= buffer_size_) {
    // The row is the file's bytes as they are: it goes into the buffer.
    if (pending_ + row_bytes > buffer_size_ && !flush()) return nullptr;
    // With a 32768-byte buffer, an 18-byte header and 256-byte rows, 127 rows end at 32530; the
    // next would end at 32786, so it follows a flush and starts at 0.
    handed_out_ = buffer_.get() + pending_;
  } else {
    if (spare_row_ == nullptr) spare_row_.reset(new std::uint8_t[row_bytes]);
    handed_out_ = spare_row_.get();
  }
  return handed_out_;
}

// Adding to pending_ is what makes a row filled in the buffer part of the file; a spare row goes
// through the encoder to put(). Clearing handed_out_ stops a second commit of the same row.
bool ImageWriter::commit_row() {
  if (handed_out_ == nullptr) return false;
  std::uint8_t* const row = handed_out_;
  handed_out_ = nullptr;
  ++rows_;
  if (!layout_.streams()) return true;
  if (row == spare_row_.get()) return encoder_->write_row(*this, row);
  pending_ += layout_.row_bytes();
  return true;
}

bool ImageWriter::write_row(const GreyRow& row) {
  std::uint8_t* const destination = next_row();
  if (destination == nullptr) return false;
  std::memcpy(destination, row.levels, layout_.row_bytes());
  return commit_row();
}

bool ImageWriter::write_row(const std::uint8_t* red, const std::uint8_t* green,
                            const std::uint8_t* blue) {
  std::uint8_t* const destination = next_row();
  if (destination == nullptr) return false;
  // In the order the file stores them.
  const bool blue_first = encoder_->blue_first();
  // Swapping the outer two channels is enough. encoder_ is set here, as next_row() gives no place
  // without one.
  interleave_pixels(blue_first ? blue : red, green, blue_first ? red : blue,
                    static_cast<std::size_t>(layout_.size.width), destination);
  return commit_row();
}

bool ImageWriter::close() {
  if (handle_ == platform::kNoHandle) return !failed_;
  if (layout_.streams() && !failed_) {
    if (!encoder_->end(*this)) failed_ = true;
  } else if (!failed_) {
    // The picture's memory starts out unset, so it is encoded only when every row has been
    // committed.
    const SliceSize& size = layout_.size;
    if (rows_ != size.height ||
        !encoder_->encode_picture(*this, size.width, size.height, picture_.get(),
                                  layout_.picture_stride()))
      failed_ = true;
  }
  // Kept as two steps so that the file is closed even when the flush fails.
  const bool flushed = flush();
  const bool closed = !owns_handle_ || platform::close_file(handle_);
  handle_ = platform::kNoHandle;
  return flushed && closed;
}

// A kept picture is not encoded here, so its rows never reach the file.
void ImageWriter::close_after_failure() {
  if (handle_ != platform::kNoHandle) flush();
  release();
}

void ImageWriter::abandon() { release(); }

// The picture and spare row stay allocated for the next image; clearing failed_ lets the writer
// take another file.
void ImageWriter::release() {
  if (handle_ != platform::kNoHandle && owns_handle_) platform::close_file(handle_);
  handle_ = platform::kNoHandle;
  pending_ = 0;
  handed_out_ = nullptr;
  failed_ = false;
}

}  // namespace denwin
