// Writes an uncompressed 8-bit greyscale Targa image of 256 x 256 pixels,
// one row at a time: the 18-byte header, then the rows in the order given,
// then nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/geometry.h"
#include "platform/platform.h"

namespace denwin {

constexpr int kTargaHeaderBytes = 18;
constexpr long kTargaFileBytes =
    kTargaHeaderBytes + static_cast<long>(kSliceWidth) * kSliceHeight;

// The output row buffer: one grey level per pixel, 0 black to 255 white.
struct GreyRow {
  std::uint8_t levels[kSliceWidth] = {};
};

struct TargaWriter {
  platform::Handle handle = platform::kNoHandle;
  // Bytes handed on and not yet written to the file.
  std::uint8_t buffer[128 * kSliceWidth];
  std::size_t pending = 0;
  bool failed = false;  // a write has failed; nothing more is written

  TargaWriter() = default;
  TargaWriter(const TargaWriter&) = delete;
  TargaWriter& operator=(const TargaWriter&) = delete;
  ~TargaWriter() { discard(); }

  // Opens the file for writing in binary mode, creating it or cutting it to
  // length 0.  Fails when it cannot be opened for writing, or when it is the
  // file `input`: then it is left untouched, and when its name already
  // shows it, it is not even opened.
  bool open(const char* name, const platform::FileIdentity& input);

  // Takes over a file already open for writing, such as a fresh temporary.
  void adopt(platform::Handle file);

  // Each returns false when the bytes could not be written.  A write error
  // is seen by the call that meets it, and every later call fails too.
  bool write_header();
  bool write_row(const GreyRow& row);

  // Writes out what is still pending and closes the file; false when
  // either step fails, or when any write failed before.
  bool close();

  // Writes out what is pending, if no write has failed, and closes the
  // file without caring how that went; for runs that have already failed.
  void discard();

 private:
  bool put(const std::uint8_t* bytes, std::size_t size);
  bool flush();
};

}  // namespace denwin
