// Reads a raw density slice one row at a time.
//
// Input layout: header_blocks * 512 bytes of header, never interpreted,
// then the rows of two-byte samples, 256 rows of 256 unless another size
// is given.  Anything after the last row is never read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/geometry.h"
#include "platform/platform.h"

namespace denwin {

// Where a conversion takes its rows from, the bottom row of the picture
// first: a file (SliceReader) or a frame in memory (FrameRows).
class RowSource {
 public:
  virtual const SliceSize& size() const = 0;
  // Replaces the leading bytes of `row` with the next row's; false only on
  // a read error.
  virtual bool read_row(DensityRow& row) = 0;
  virtual void close() = 0;

 protected:
  ~RowSource() = default;
};

// The rows of a frame of 16-bit samples in memory, its first row the top
// of the picture: handed out last row first.
class FrameRows final : public RowSource {
 public:
  FrameRows(const std::uint16_t* samples, SliceSize size)
      : samples_(samples), size_(size), next_(size.height) {}
  const SliceSize& size() const override { return size_; }
  bool read_row(DensityRow& row) override;
  void close() override { next_ = 0; }

 private:
  const std::uint16_t* samples_;
  SliceSize size_;
  int next_;  // rows still to hand out
};

class SliceReader final : public RowSource {
 public:
  explicit SliceReader(SliceSize size = {}) : size_(size), unread_(size.sample_bytes()) {}
  SliceReader(const SliceReader&) = delete;
  SliceReader& operator=(const SliceReader&) = delete;
  ~SliceReader() { close(); }

  // Opens the file for reading in binary mode, at byte 0.  Fails when the
  // file cannot be opened for reading or is a folder (errno EISDIR).
  // `without_waiting` as for platform::open_for_reading().
  bool open(const char* name, bool without_waiting = false);

  // Takes over a file already open for reading, such as a pipe.
  void adopt(platform::Handle file);

  // Lets a regular file's slice, with a header of `header_blocks`, be read
  // in one read where it takes at most 1 MiB: the reader then keeps room
  // for it, beside its own 32 KiB, from file to file.
  void hold_whole_slices(std::int16_t header_blocks);

  bool is_open() const { return handle_ != platform::kNoHandle; }
  platform::Handle handle() const { return handle_; }
  const SliceSize& size() const override { return size_; }

  // What the open file is, under any of its names; not known when the
  // system cannot tell.
  const platform::FileIdentity& identity() const { return file_.identity; }

  // The length of the open file, as it was when opened, when it is a
  // regular file; false for anything else (a pipe, a device), whose size
  // says nothing.
  bool regular_size(std::int64_t& size) const;

  // Positions the input at header_blocks * 512 bytes.  A negative count
  // leaves it at byte 0; a header past the end makes every read deliver
  // nothing.  A file that cannot seek has its header read and discarded.
  // Returns false only on a read error.
  bool skip_header(std::int16_t header_blocks);

  // Replaces the leading bytes of `row` with the next row's bytes of the
  // file, or as many as it still holds; the rest of `row` keeps its
  // contents.
  // Returns false only on a read error; the end of the file is no error.
  bool read_row(DensityRow& row) override;

  // Reads the first `count` bytes of the file (fewer at its end) into
  // `bytes`, and keeps them, with up to `ahead` bytes read in the same
  // reads, for skip_header() and the rows that follow, so that a pipe
  // loses nothing.  Returns the count read, or -1 on a read error.
  long peek(std::uint8_t* bytes, std::size_t count, std::size_t ahead = 0);

  void close() override;

 private:
  // One read into the buffer from its start, of at most `most` bytes: the
  // count, 0 at the end of the file (then at_end_), or -1 on an error.
  long fill(std::int64_t most);

  SliceSize size_;
  platform::Handle handle_ = platform::kNoHandle;
  platform::OpenFile file_;  // what the system said of it when opened
  // Bytes read ahead: buffer_[next_, end_) are the next bytes of the file,
  // in own_ or in room_.
  std::uint8_t own_[64 * kRowBytes];
  std::vector<std::uint8_t> room_;
  std::uint8_t* buffer_ = own_;
  std::size_t capacity_ = sizeof own_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::int64_t unread_;  // sample bytes not yet asked of the file
  bool at_end_ = false;
  bool peeked_ = false;  // buffer_ holds the file's bytes from byte 0
};

}  // namespace denwin
