#include "image/png_encoder.h"

#include <libdeflate.h>

#include <cstring>
#include <new>
#include <vector>

#include "image/run_deflate.h"

namespace denwin {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkFrame = 12;  // a chunk's length, type and CRC-32
constexpr std::size_t kHeaderData = 13;  // IHDR's fields
// Every byte of the file but the compressed rows.
constexpr std::size_t kFrameBytes = sizeof kSignature + kChunkFrame + kHeaderData + 2 * kChunkFrame;

void put_big_endian(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

// Completes the chunk whose length field is at `chunk` and whose type and
// `length` bytes of data follow it, with its CRC-32 of type and data;
// gives the byte after it.
std::uint8_t* close_chunk(std::uint8_t* chunk, std::size_t length) {
  put_big_endian(chunk, static_cast<std::uint32_t>(length));
  std::uint8_t* const crc = chunk + 8 + length;
  put_big_endian(crc, libdeflate_crc32(0, chunk + 4, 4 + length));
  return crc + 4;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

class PngEncoder final : public ImageEncoder {
 public:
  PngEncoder(int level, bool colour) : level_(level), colour_(colour) {}

  bool begin(ByteSink&, int width, int height) override {
    width_ = width;
    height_ = height;
    rows_given_ = 0;
    try {
      rows_.resize(static_cast<std::size_t>(height) * stride());
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  bool write_row(ByteSink&, const std::uint8_t* levels) override {
    if (rows_given_ >= height_) return false;
    std::uint8_t* row = rows_.data() + static_cast<std::size_t>(rows_given_++) * stride();
    row[0] = 0;
    std::memcpy(row + 1, levels, stride() - 1);
    return true;
  }

  bool end(ByteSink& sink) override {
    return rows_given_ == height_ && encode_picture(sink, width_, height_, rows_.data(), stride());
  }

  std::size_t row_prefix() const override { return 1; }

  bool encode_picture(ByteSink& sink, int width, int height, const std::uint8_t* rows,
                      std::size_t stride) override {
    const std::size_t row_bytes = static_cast<std::size_t>(width) * channels_of(colour_) + 1;
    if (stride != row_bytes) return ImageEncoder::encode_picture(sink, width, height, rows, stride);
    const std::size_t rows_bytes = row_bytes * static_cast<std::size_t>(height);
    if (level_ == 1) return encode_runs(sink, width, height, rows, rows_bytes);
    if (compressor_ == nullptr) compressor_.reset(libdeflate_alloc_compressor(level_));
    if (compressor_ == nullptr) return false;
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor_.get(), rows_bytes);
    if (file_size_ < kFrameBytes + bound) {
      file_.reset();
      file_size_ = 0;
      file_.reset(new (std::nothrow) std::uint8_t[kFrameBytes + bound]);
      if (file_ == nullptr) return false;
      file_size_ = kFrameBytes + bound;
    }
    std::uint8_t* at = put_header(file_.get(), width, height);
    std::uint8_t* data = at;
    std::memcpy(data + 4, "IDAT", 4);
    const std::size_t compressed =
        libdeflate_zlib_compress(compressor_.get(), rows, rows_bytes, data + 8, bound);
    if (compressed == 0) return false;  // not within the bound: cannot happen
    at = close_chunk(data, compressed);
    std::memcpy(at + 4, "IEND", 4);
    at = close_chunk(at, 0);
    return sink.put(file_.get(), static_cast<std::size_t>(at - file_.get()));
  }

 private:
  std::size_t stride() const { return static_cast<std::size_t>(width_) * channels_of(colour_) + 1; }

  // Writes the signature and IHDR at `at`; gives the byte after them.
  std::uint8_t* put_header(std::uint8_t* at, int width, int height) const {
    std::memcpy(at, kSignature, sizeof kSignature);
    std::uint8_t* header = at + sizeof kSignature;
    std::memcpy(header + 4, "IHDR", 4);
    put_big_endian(header + 8, static_cast<std::uint32_t>(width));
    put_big_endian(header + 12, static_cast<std::uint32_t>(height));
    header[16] = 8;                 // bits a sample
    header[17] = colour_ ? 2 : 0;   // RGB, or greyscale
    header[18] = 0;                 // deflate
    header[19] = 0;                 // the filters of method 0
    header[20] = 0;                 // not interlaced
    return close_chunk(header, kHeaderData);
  }

  // Each piece of the stream as an IDAT chunk, framed where it lies: the
  // first after the signature and IHDR, the last before IEND; a picture
  // whose stream is one piece is one write.
  class Chunks final : public RunDeflate::Output {
   public:
    Chunks(const PngEncoder& encoder, ByteSink& sink, int width, int height)
        : encoder_(encoder), sink_(sink), width_(width), height_(height) {}
    bool take(std::uint8_t* bytes, std::size_t size, bool last) override {
      static_assert(RunDeflate::kRoomBefore >= kFrameBytes - 2 * kChunkFrame + 8, "no room for the head");
      static_assert(RunDeflate::kRoomAfter >= 4 + kChunkFrame, "no room for the CRC and IEND");
      std::uint8_t* begin = bytes - 8;
      std::memcpy(begin + 4, "IDAT", 4);
      std::uint8_t* end = close_chunk(begin, size);
      if (first_) {
        begin -= kFrameBytes - 2 * kChunkFrame;
        encoder_.put_header(begin, width_, height_);
        first_ = false;
      }
      if (last) {
        std::memcpy(end + 4, "IEND", 4);
        end = close_chunk(end, 0);
      }
      return sink_.put(begin, static_cast<std::size_t>(end - begin));
    }

   private:
    const PngEncoder& encoder_;
    ByteSink& sink_;
    const int width_, height_;
    bool first_ = true;
  };

  bool encode_runs(ByteSink& sink, int width, int height, const std::uint8_t* rows,
                   std::size_t rows_bytes) {
    if (runs_ == nullptr) runs_.reset(new (std::nothrow) RunDeflate);
    if (runs_ == nullptr) return false;
    Chunks chunks(*this, sink, width, height);
    return runs_->compress(rows, rows_bytes, libdeflate_adler32(1, rows, rows_bytes), chunks,
                           channels_of(colour_));
  }

  const int level_;
  const bool colour_;
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor_;
  std::unique_ptr<RunDeflate> runs_;
  std::vector<std::uint8_t> rows_;  // the rows given one at a time, each with its filter byte
  // The file, built whole; left as the system gives it, each byte
  // written before it is read.
  std::unique_ptr<std::uint8_t[]> file_;
  std::size_t file_size_ = 0;
  int width_ = 0;
  int height_ = 0;
  int rows_given_ = 0;
};

}  // namespace

bool png_encoder_available() { return true; }

std::unique_ptr<ImageEncoder> make_png_encoder(int level, bool colour) {
  return std::make_unique<PngEncoder>(level, colour);
}

std::size_t png_encoding_bytes(std::size_t rows_bytes, int level) {
  return level == 1 ? RunDeflate::room_bytes(rows_bytes)
                    : kFrameBytes + libdeflate_zlib_compress_bound(nullptr, rows_bytes);
}

}  // namespace denwin
