// Writes a slice's grey or colour picture as an image file, one row at a time:
// the rows come in the slice's order, its first row first, which is the
// bottom row of the picture unless the layout puts it at the top.  The
// format's encoder gives the bytes (image_encoder.h); a layout whose file
// holds the rows in the order they come (a Targa image with its origin at
// the lower left, or any image whose first row is its top row and whose
// file holds the top row first) takes each row as it comes, and every other
// layout is kept whole and written when the writer closes.
//
// A writer's life: open() or borrow(), the writes, then one ending: close()
// after a run that succeeded, close_after_failure() after one that failed
// but must leave what it wrote, or abandon() for a file about to be
// removed.  The destructor only releases the file, writing nothing.  A
// file the writer opened is closed by the ending; a borrowed one stays
// open, its owner's to close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/geometry.h"
#include "image/image_encoder.h"
#include "image/image_layout.h"
#include "platform/platform.h"

namespace denwin {

// Writes every byte, or fails; a write that takes nothing fails with errno
// EIO.
bool write_every_byte(platform::Handle handle, const void* data, std::size_t size);

class ImageWriter final : private ByteSink {
 public:
  // Bytes held before they are handed to the file in one write, unless
  // the writer is given another figure.
  static constexpr std::size_t kBufferBytes = 128 * kSliceWidth;
  // The most pixels' bytes a writer's buffer may hold besides a header.
  static constexpr std::size_t kLargestBuffer = 1024 * kSliceWidth;

  // For an image written as its rows come (streams()), a buffer that takes the whole image, its header and
  // up to kLargestBuffer bytes of pixels, so that the file system receives it in one write,
  // which costs it less than several; for a PNG image, built whole by its
  // encoder and handed over in one piece, none; for any other layout,
  // whose writer keeps the whole picture already, kBufferBytes.
  static std::size_t streaming_buffer(const ImageLayout& layout);

  // Everything a writer of this layout keeps while it writes an image: its
  // buffer, its picture and, for PNG, the file its encoder builds.
  static std::size_t kept_bytes(const ImageLayout& layout);

  explicit ImageWriter(const ImageLayout& layout = {}, std::size_t buffer_bytes = kBufferBytes);
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;
  ~ImageWriter() { release(); }

  // Opens the file for writing in binary mode, creating it or cutting it to
  // length 0.  Fails when it cannot be opened for writing, or when it is the
  // file `input` (errno EEXIST): then it is left untouched, and when its
  // name already shows it, it is not even opened.  Only a regular file is
  // cut: a device or a FIFO takes the image as it comes.
  bool open(const char* name, const platform::FileIdentity& input);

  // Writes to a file already open for writing, such as a fresh temporary,
  // which stays open after the writer's ending.
  void borrow(platform::Handle file);

  bool is_open() const { return handle_ != platform::kNoHandle; }

  // Whether each pixel takes three channels, red, green and blue, as the
  // layout says; else one grey level.
  bool colour() const { return layout_.colour; }

  // Where the next image puts the slice's first row, for an input that
  // knows its own (ImageLayout::first_row_top); before write_header().
  void set_first_row_top(bool top) { layout_.first_row_top = top; }

  // Each returns false when the bytes could not be written.  A write error
  // is seen by the call that meets it, and every later call fails too.
  // write_header() begins an image; then each row, once.
  bool write_header();
  // Where the next row goes: width x channels bytes, which the caller
  // fills and then hands in with commit_row().  None when the image has
  // failed or has all its rows.
  std::uint8_t* next_row();
  bool commit_row();
  // A grey row copied in.
  bool write_row(const GreyRow& row);
  // For a colour image: a row of each channel, interleaved into the image.
  bool write_row(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue);
  bool write_row(const GreyRow& red, const GreyRow& green, const GreyRow& blue) {
    return write_row(red.levels, green.levels, blue.levels);
  }

  // Writes out what is still pending and closes the file (a borrowed one
  // stays open); false when either step fails, or when any write failed
  // before.
  bool close();

  // For a run that has failed: writes out what is pending, unless a write
  // has failed, and closes the file, whatever comes of either.
  void close_after_failure();

  // Drops what is pending and closes the file.
  void abandon();

 private:
  bool put(const std::uint8_t* bytes, std::size_t size) override;
  bool flush();
  void release();

  ImageLayout layout_;
  const std::unique_ptr<ImageEncoder> encoder_;  // none: PNG in a build without it
  // The picture of a layout written top row first, filled bottom up, each
  // row picture_stride() bytes; allocated by the first image and kept.
  // Left as the system gives it but for each row's leading bytes: every
  // level is written before the picture is encoded.
  std::unique_ptr<std::uint8_t[]> picture_;
  // A row handed out when a streaming writer's buffer cannot hold one.
  std::unique_ptr<std::uint8_t[]> spare_row_;
  std::uint8_t* handed_out_ = nullptr;  // the row next_row() gave, not yet committed
  int rows_ = 0;                       // rows given since the header
  platform::Handle handle_ = platform::kNoHandle;
  bool owns_handle_ = false;  // opened here, so closed here
  // Bytes handed on and not yet written to the file.
  // Left as the system gives it: a byte is read only once written.
  const std::unique_ptr<std::uint8_t[]> buffer_;
  const std::size_t buffer_size_;
  std::size_t pending_ = 0;
  bool failed_ = false;  // a write has failed; nothing more is written
};

}  // namespace denwin
