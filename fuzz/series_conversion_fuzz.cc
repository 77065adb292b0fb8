// Fuzzes denwin-series' conversion with its slice and image options: the
// first bytes choose the size, the sample format, the rescale, the window,
// the header count and the image format, the rest is the input file.  The
// program runs as a user would run it, on one file; its status, its -s
// lines and its image, decoded (PNG through libpng's reader), are checked
// against a plain model written here: the short-file rule as byte copies,
// each density as an exact count of 10^-9 units, each level found by
// comparing products, and the decimals printed digit by digit.
#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/png_encoder.h"
#include "series/program.h"
#include "fuzz_arguments.h"

using fuzz::expect;

namespace {

__extension__ typedef __int128 Wide;

const std::string& folder() {
  static const std::string path = [] {
    struct stat info;
    std::string base = "/dev/shm";
    if (stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || access(base.c_str(), W_OK) != 0) {
      const char* tmpdir = std::getenv("TMPDIR");
      base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    }
    std::string pattern = base + "/denwin-series-fuzz-XXXXXX";
    expect(mkdtemp(&pattern[0]) != nullptr);
    return pattern;
  }();
  return path;
}

const char* const kImages[] = {"tga", "pgm", "png"};

void remove_folder() {
  unlink((folder() + "/in.raw").c_str());
  for (const char* image : kImages) unlink((folder() + "/in." + image).c_str());
  rmdir(folder().c_str());
}

std::vector<std::uint8_t> read_whole(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  std::uint8_t chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

// value * 10^-places, written as the option takes it.
std::string decimal_argument(long long value, int places) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (places > 0) {
    if (digits.size() <= static_cast<std::size_t>(places))
      digits.insert(0, static_cast<std::size_t>(places) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<std::size_t>(places), ".");
  }
  return (value < 0 ? "-" : "") + digits;
}

// The exact decimal of a count of 10^-9 units, digit by digit.
std::string decimal_of(Wide nanos) {
  const bool negative = nanos < 0;
  std::string digits;
  for (Wide m = negative ? -nanos : nanos; m > 0 || digits.size() < 10; m /= 10)
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
  std::string whole = digits.substr(0, digits.size() - 9), fraction = digits.substr(digits.size() - 9);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return (negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
}

// The level of a density: the rule's cases, and inside the window the
// largest k with k * width <= 255 * (density - lower), by comparison.
int level_of(Wide density, long long lower, long long upper) {
  const Wide low = static_cast<Wide>(lower) * 1000000000, high = static_cast<Wide>(upper) * 1000000000;
  if (density < low) return density < static_cast<Wide>(-16000) * 1000000000 ? 255 : 0;
  if (density >= high) return 255;
  int k = 0;
  for (int step = 128; step > 0; step /= 2)
    if ((k + step) * (high - low) <= 255 * (density - low)) k += step;
  return k;
}

// The grey levels of an image file, top row first, or none if it does not
// decode as the format, of width x height.
bool decode(const std::vector<std::uint8_t>& file, const std::string& format, bool top,
            int width, int height, std::vector<std::uint8_t>& picture) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  picture.assign(pixels, 0);
  if (format == "tga") {
    if (file.size() != 18 + pixels) return false;
    const std::uint8_t header[18] = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                                     static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8),
                                     8, static_cast<std::uint8_t>(top ? 0x20 : 0)};
    if (std::memcmp(file.data(), header, 18) != 0) return false;
    for (int r = 0; r < height; ++r)  // stored bottom row first unless top
      std::memcpy(picture.data() + static_cast<std::size_t>(r) * width,
                  file.data() + 18 + static_cast<std::size_t>(top ? r : height - 1 - r) * width,
                  static_cast<std::size_t>(width));
    return true;
  }
  if (format == "pgm") {
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    if (file.size() != header.size() + pixels || std::memcmp(file.data(), header.data(), header.size()) != 0)
      return false;
    std::memcpy(picture.data(), file.data() + header.size(), pixels);
    return true;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  const bool as_written = image.format == PNG_FORMAT_GRAY && image.width == static_cast<unsigned>(width) &&
                          image.height == static_cast<unsigned>(height);
  image.format = PNG_FORMAT_GRAY;
  if (!as_written || PNG_IMAGE_SIZE(image) != pixels) {
    png_image_free(&image);
    return false;
  }
  return png_image_finish_read(&image, nullptr, picture.data(), 0, nullptr) != 0;
}

}  // namespace

// Bytes 0 and 1: width and height - 1 (1..64 each); 2: bits 0-1 the sample
// format, 2-3 the image (tga, pgm, png, tga with --origin=top), 4 a rescale,
// 5-6 the places of the slope, 7 those of the intercept's; 3-4 the slope;
// 5-8 the intercept; 9-12 the lower bound; 13-15 the width - 1; 16 the
// header blocks (signed); then the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 17) return 0;
  static const bool cleanup_registered = !folder().empty() && std::atexit(remove_folder) == 0;
  expect(cleanup_registered);
  const int width = data[0] % 64 + 1, height = data[1] % 64 + 1;
  static const char* const kFormats[] = {"s16le", "s16be", "u16le", "u16be"};
  const std::string sample_format = kFormats[data[2] & 3];
  const int image_choice = data[2] >> 2 & 3;
  const std::string image_format = image_choice == 3 ? "tga" : kImages[image_choice];
  const bool top = image_choice == 3;
  const bool rescaled = data[2] >> 4 & 1;
  const int slope_places = data[2] >> 5 & 3, intercept_places = (data[2] >> 7) * 9;
  const auto slope_digits = static_cast<std::int16_t>(data[3] | data[4] << 8);
  // Below 10^9 in magnitude, as the option takes it.
  const auto intercept_digits = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(data[5]) | data[6] << 8 | data[7] << 16 | static_cast<std::uint32_t>(data[8]) << 24) %
      1000000000;
  const auto lower = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(data[9]) | data[10] << 8 | data[11] << 16 | static_cast<std::uint32_t>(data[12]) << 24);
  const long long window = 1 + (data[13] | data[14] << 8 | data[15] << 16);
  const long long upper = static_cast<long long>(lower) + window;
  const int blocks = static_cast<std::int8_t>(data[16]) % 4;
  if (upper > 2147483647 || (rescaled && slope_digits == 0)) return 0;
  const std::uint8_t* file = data + 17;
  const std::size_t file_size = size - 17;

  static const std::string in = folder() + "/in.raw";
  std::FILE* f = std::fopen(in.c_str(), "wb");
  expect(f != nullptr && std::fwrite(file, 1, file_size, f) == file_size && std::fclose(f) == 0);
  const std::string image = folder() + "/in." + image_format;
  unlink(image.c_str());

  std::vector<std::string> args = {"--no-sync", "-j", "1", "-s", "--size",
                                   std::to_string(width) + "x" + std::to_string(height),
                                   "--sample-format", sample_format, "-h", std::to_string(blocks),
                                   "-l", std::to_string(lower), "-u", std::to_string(upper),
                                   "--format", image_format, "-o", folder()};
  if (top) args.push_back("--origin=top");
  if (rescaled)
    args.push_back("--rescale=" + decimal_argument(slope_digits, slope_places) + "," +
                   decimal_argument(intercept_digits, intercept_places));
  args.push_back(in);
  const std::vector<const char*> texts = fuzz::texts_of(args);

  char* out_text = nullptr;
  char* err_text = nullptr;
  std::size_t out_size = 0, err_size = 0;
  std::FILE* out = open_memstream(&out_text, &out_size);
  std::FILE* err = open_memstream(&err_text, &err_size);
  expect(out != nullptr && err != nullptr);
  const denwin::series::SeriesEnding ending =
      denwin::series::run_program(static_cast<int>(texts.size()), texts.data(), out, err);
  std::fclose(out);
  std::fclose(err);
  const std::string printed(out_text, out_size), messages(err_text, err_size);
  std::free(out_text);
  std::free(err_text);

  if (image_format == "png" && !denwin::png_encoder_available()) {
    expect(ending.status == 2);
    return 0;
  }
  expect(ending.status == 0 && ending.signal == 0);
  // Messages: at most the narrow window's and the size warning.
  for (std::size_t at = 0; at < messages.size();) {
    const std::size_t end = messages.find('\n', at);
    expect(end != std::string::npos);
    const std::string line = messages.substr(at, end - at);
    expect(line.rfind("denwin-series: warning: the window's width", 0) == 0 ||
           line.rfind("denwin-series: " + in + ": warning: ", 0) == 0);
    at = end + 1;
  }

  // The model: the rows as the short-file rule makes them, each sample's
  // stored value and density, its level, the extremes.
  const long long slope = rescaled ? slope_digits * (slope_places == 0 ? 1000000000LL : slope_places == 1 ? 100000000LL : slope_places == 2 ? 10000000LL : 1000000LL) : 1000000000LL;
  const long long intercept = rescaled ? (intercept_places == 0 ? intercept_digits * 1000000000LL : intercept_digits) : 0;
  const std::size_t start = 512 * static_cast<std::size_t>(blocks < 0 ? 0 : blocks);
  const std::size_t row_bytes = 2 * static_cast<std::size_t>(width);
  std::vector<std::uint8_t> row(row_bytes, 0), picture(static_cast<std::size_t>(width) * height);
  long stored_min = 65536, stored_max = -65537;
  int level_min = 256, level_max = -1;
  for (int r = 0; r < height; ++r) {
    const std::size_t at = start + row_bytes * static_cast<std::size_t>(r);
    const std::size_t fresh = at >= file_size ? 0 : std::min(row_bytes, file_size - at);
    if (fresh > 0) std::memcpy(row.data(), file + at, fresh);
    for (int c = 0; c < width; ++c) {
      const unsigned a = row[2 * static_cast<std::size_t>(c)], b = row[2 * static_cast<std::size_t>(c) + 1];
      long stored = sample_format.substr(3) == "le" ? a + 256 * b : 256 * a + b;
      if (sample_format[0] == 's' && stored >= 32768) stored -= 65536;
      const int level = level_of(static_cast<Wide>(stored) * slope + intercept, lower, upper);
      picture[static_cast<std::size_t>(height - 1 - r) * width + c] = static_cast<std::uint8_t>(level);
      stored_min = std::min(stored_min, stored);
      stored_max = std::max(stored_max, stored);
      level_min = std::min(level_min, level);
      level_max = std::max(level_max, level);
    }
  }
  std::vector<std::uint8_t> decoded;
  expect(decode(read_whole(image), image_format, top, width, height, decoded));
  expect(decoded == picture);
  Wide low = static_cast<Wide>(stored_min) * slope + intercept;
  Wide high = static_cast<Wide>(stored_max) * slope + intercept;
  if (slope < 0) std::swap(low, high);
  const std::string fields = "\t" + decimal_of(low) + "\t" + decimal_of(high) + "\t" +
                             std::to_string(level_min) + "\t" + std::to_string(level_max) + "\n";
  expect(printed == in + fields + fields);
  return 0;
}
