#include "image/targa_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace denwin {

namespace {

// Every 16-bit field little-endian: width and height 256 are 00 01.
constexpr std::uint8_t kHeader[kTargaHeaderBytes] = {
    0,              // ID length: no image ID
    0,              // colour-map type: none
    3,              // image type: uncompressed black-and-white
    0, 0, 0, 0, 0,  // colour map: first entry, length and entry size, all 0
    0, 0,           // X-origin
    0, 0,           // Y-origin
    0x00, 0x01,     // image width: 256
    0x00, 0x01,     // image height: 256
    8,              // pixel depth: 8 bits
    0,              // image descriptor: no alpha bits, origin lower left
};
static_assert(kSliceWidth == 256 && kSliceHeight == 256,
              "the Targa header spells out a 256 x 256 image");

}  // namespace

bool TargaWriter::open(const char* name, const FileIdentity& input) {
  discard();
  // Opened without truncation first, so that an output that turns out to be
  // the input is refused before a byte of it is lost.
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat info;
  bool usable = fstat(fd, &info) == 0 &&
                !(info.st_dev == input.device && info.st_ino == input.inode);
  if (usable && S_ISREG(info.st_mode)) usable = ftruncate(fd, 0) == 0;
  if (usable) stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    ::close(fd);
    return false;
  }
  return true;
}

bool TargaWriter::write_header() {
  return std::fwrite(kHeader, 1, sizeof kHeader, stream) == sizeof kHeader;
}

bool TargaWriter::write_row(const GreyRow& row) {
  return std::fwrite(row.levels, 1, kSliceWidth, stream) == kSliceWidth;
}

bool TargaWriter::close() {
  if (stream == nullptr) return true;
  const bool flushed = std::fflush(stream) == 0;
  const bool closed = std::fclose(stream) == 0;
  stream = nullptr;
  return flushed && closed;
}

void TargaWriter::discard() {
  if (stream != nullptr) std::fclose(stream);
  stream = nullptr;
}

}  // namespace denwin
