#include "image/png_encoder.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>

namespace denwin {

namespace {

// libpng reports a failure by calling this, which must not return: it
// goes back to the setjmp of the call that is running, silently.
[[noreturn]] void on_error(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<ByteSink*>(png_get_io_ptr(png));
  if (!sink->put(data, size)) png_error(png, "write");
}
void on_flush(png_structp) {}

// Each call into libpng is made between a setjmp and the end of a
// function that holds no object needing a destructor, so that the jump
// back from on_error skips nothing but libpng's own frames.
class PngEncoder final : public ImageEncoder {
 public:
  PngEncoder(const PngCompression& compression, bool colour)
      : compression_(compression), colour_(colour) {}
  ~PngEncoder() override { release(); }

  bool begin(ByteSink& sink, int width, int height) override {
    release();
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (png_ == nullptr) return false;
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_write_fn(png_, &sink, on_write, on_flush);
    png_set_IHDR(png_, info_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 8, colour_ ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png_, compression_.level);
    if (compression_.run_lengths) png_set_compression_strategy(png_, Z_RLE);
    png_set_filter(png_, PNG_FILTER_TYPE_BASE,
                   compression_.filtered ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
    png_write_info(png_, info_);
    return true;
  }

  bool write_row(ByteSink&, const std::uint8_t* levels) override {
    if (png_ == nullptr || setjmp(png_jmpbuf(png_))) return fail();
    png_write_row(png_, levels);
    return true;
  }

  bool end(ByteSink&) override {
    if (png_ == nullptr || setjmp(png_jmpbuf(png_))) return fail();
    png_write_end(png_, nullptr);
    release();
    return true;
  }

 private:
  bool fail() {
    release();
    return false;
  }
  void release() {
    if (png_ != nullptr) png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr);
    png_ = nullptr;
    info_ = nullptr;
  }

  const PngCompression compression_;
  const bool colour_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace

bool png_encoder_available() { return true; }

std::unique_ptr<ImageEncoder> make_png_encoder(const PngCompression& compression, bool colour) {
  return std::make_unique<PngEncoder>(compression, colour);
}

}  // namespace denwin
