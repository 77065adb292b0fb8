#include "image/slice_reader.h"

#include <sys/stat.h>

namespace denwin {

bool SliceReader::open(const char* name) {
  close();
  stream = std::fopen(name, "rb");
  if (stream == nullptr) return false;
  struct stat info;
  // A directory opens for reading on some systems, but holds no slice.
  if (fstat(fileno(stream), &info) != 0 || S_ISDIR(info.st_mode)) {
    close();
    return false;
  }
  identity = FileIdentity{info.st_dev, info.st_ino};
  return true;
}

void SliceReader::skip_header(std::int16_t header_blocks) {
  const long offset = static_cast<long>(header_blocks) * kHeaderBlockBytes;
  if (offset < 0) return;
  // A seek that fails leaves the position where it was; the rows are then
  // read from there.
  std::fseek(stream, offset, SEEK_SET);
}

bool SliceReader::read_row(DensityRow& row) {
  const std::size_t delivered = std::fread(row.bytes, 1, kRowBytes, stream);
  return delivered == kRowBytes || !std::ferror(stream);
}

void SliceReader::close() {
  if (stream != nullptr) std::fclose(stream);
  stream = nullptr;
}

}  // namespace denwin
