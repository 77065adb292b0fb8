// Writes an uncompressed 8-bit greyscale Targa image of 256 x 256 pixels,
// one row at a time: the 18-byte header, then the rows in the order given,
// then nothing.
//
// A writer's life: open() or adopt(), the writes, then one ending: close()
// after a run that succeeded, close_after_failure() after one that failed
// but must leave what it wrote, or abandon() for a file about to be
// removed.  The destructor only releases the file, writing nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/geometry.h"
#include "platform/platform.h"

namespace denwin {

constexpr int kTargaHeaderBytes = 18;
constexpr long kTargaFileBytes =
    kTargaHeaderBytes + static_cast<long>(kSliceWidth) * kSliceHeight;

class TargaWriter {
 public:
  // Bytes held before they are handed to the file in one write.
  static constexpr std::size_t kBufferBytes = 128 * kSliceWidth;

  TargaWriter() = default;
  TargaWriter(const TargaWriter&) = delete;
  TargaWriter& operator=(const TargaWriter&) = delete;
  ~TargaWriter() { release(); }

  // Opens the file for writing in binary mode, creating it or cutting it to
  // length 0.  Fails when it cannot be opened for writing, or when it is the
  // file `input` (errno EEXIST): then it is left untouched, and when its
  // name already shows it, it is not even opened.  Only a regular file is cut: a device
  // or a FIFO takes the image as it comes.
  bool open(const char* name, const platform::FileIdentity& input);

  // Takes over a file already open for writing, such as a fresh temporary.
  void adopt(platform::Handle file);

  bool is_open() const { return handle_ != platform::kNoHandle; }

  // Each returns false when the bytes could not be written.  A write error
  // is seen by the call that meets it, and every later call fails too.
  bool write_header();
  bool write_row(const GreyRow& row);

  // Writes out what is still pending and closes the file; false when
  // either step fails, or when any write failed before.
  bool close();

  // For a run that has failed: writes out what is pending, unless a write
  // has failed, and closes the file, whatever comes of either.
  void close_after_failure();

  // Drops what is pending and closes the file.
  void abandon();

 private:
  bool put(const std::uint8_t* bytes, std::size_t size);
  bool flush();
  void release();

  platform::Handle handle_ = platform::kNoHandle;
  // Bytes handed on and not yet written to the file.
  std::uint8_t buffer_[kBufferBytes];
  std::size_t pending_ = 0;
  bool failed_ = false;  // a write has failed; nothing more is written
};

}  // namespace denwin
