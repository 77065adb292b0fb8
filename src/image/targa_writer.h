// Writes an uncompressed 8-bit greyscale Targa image of 256 x 256 pixels,
// one row at a time: the 18-byte header, then the rows in the order given,
// then nothing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image/geometry.h"
#include "image/slice_reader.h"

namespace denwin {

constexpr int kTargaHeaderBytes = 18;
constexpr long kTargaFileBytes =
    kTargaHeaderBytes + static_cast<long>(kSliceWidth) * kSliceHeight;

// The output row buffer: one grey level per pixel, 0 black to 255 white.
struct GreyRow {
  std::uint8_t levels[kSliceWidth] = {};
};

struct TargaWriter {
  std::FILE* stream = nullptr;

  TargaWriter() = default;
  TargaWriter(const TargaWriter&) = delete;
  TargaWriter& operator=(const TargaWriter&) = delete;
  ~TargaWriter() { discard(); }

  // Opens the file for writing in binary mode, creating it or cutting it to
  // length 0.  Fails when it cannot be opened for writing, or when it is the
  // file `input` (then it is left untouched).
  bool open(const char* name, const FileIdentity& input);

  // Each returns false when the bytes could not be handed on.
  bool write_header();
  bool write_row(const GreyRow& row);

  // Writes out what the stream still holds and closes the file; false when
  // either step fails.
  bool close();

  // Closes the file without caring whether pending bytes reach it; for runs
  // that have already failed.
  void discard();
};

}  // namespace denwin
