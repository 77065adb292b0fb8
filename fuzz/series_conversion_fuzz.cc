// Fuzzes denwin-series' conversion with its slice, image and window
// options: the first bytes choose the size, the sample format, the rescale,
// the window, the header count, the image format, the window function,
// --invert, --no-data and further windows, the rest is the input file.  The
// program runs as a user would run it, on one file; its status, its -s
// lines and its image, decoded (PNG through libpng's reader), are checked
// against a plain model written here: the short-file rule as byte copies,
// each density as an exact count of 10^-9 units, each level found by
// comparing products (the DICOM functions from their formulas in
// fractions, SIGMOID in long double away from whole levels), and the
// decimals printed digit by digit.
#include <dirent.h>
#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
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

// At exit: every file in the folder, which this process made and alone
// writes (the input, and any image or named temporary a run left), then the
// folder.
void remove_folder() {
  std::vector<std::string> names;
  if (DIR* listing = opendir(folder().c_str())) {
    while (const dirent* entry = readdir(listing))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.push_back(folder() + "/" + entry->d_name);
    closedir(listing);
  }
  for (const std::string& name : names) unlink(name.c_str());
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

// The level of a density through a window of centre c and width w under
// FUNCTION (1 LINEAR, 2 LINEAR_EXACT, 3 SIGMOID), from the standard's
// formulas, times 2 * 10^9 to stay in integers; -1 where long double cannot
// tell SIGMOID's level.  `below`: where the function's first case holds
// (for SIGMOID, below c - w / 2), for the no-data rule.
int function_level(int function, Wide density, long long c, long long w, bool& below) {
  const Wide unit = 1000000000, x2 = 2 * density;
  const auto floor_div = [](Wide a, Wide b) { return a / b - (a % b != 0 && a < 0); };
  if (function == 3) {
    below = x2 < (2 * static_cast<Wide>(c) - w) * unit;
    const long double value = 255.0L / (1.0L + std::exp(-4.0L * (static_cast<long double>(density) / 1e9L -
                                                                static_cast<long double>(c)) /
                                                        static_cast<long double>(w)));
    const long double whole = std::floor(value);
    if (value - whole < 1e-6L || whole + 1 - value < 1e-6L) return -1;
    return static_cast<int>(whole);
  }
  // LINEAR: 0 up to c - 0.5 - (w - 1) / 2, 255 above c - 0.5 + (w - 1) / 2,
  // else ((x - (c - 0.5)) / (w - 1) + 0.5) * 255.  LINEAR_EXACT: 0 up to
  // c - w / 2, 255 above c + w / 2, else ((x - c) / w + 0.5) * 255.
  const Wide step = function == 1 ? w - 1 : w;
  const Wide bottom = function == 1 ? 2 * static_cast<Wide>(c) - 1 - (w - 1) : 2 * static_cast<Wide>(c) - w;
  const Wide top = function == 1 ? 2 * static_cast<Wide>(c) - 1 + (w - 1) : 2 * static_cast<Wide>(c) + w;
  below = x2 <= bottom * unit;
  if (below) return 0;
  if (x2 > top * unit) return 255;
  return static_cast<int>(floor_div(255 * (x2 - bottom * unit), 2 * step * unit));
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
// header blocks (signed); 17: bits 0-1 the window function (0 none: -l and
// -u), 2 --invert, 3-4 --no-data (none, black, density, white), 5-6 the
// windows besides the first (given with --window, each moved and widened
// by byte 18); then the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 19) return 0;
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
  const int function = data[17] & 3;
  const bool invert = data[17] >> 2 & 1;
  const int no_data = data[17] >> 3 & 3;
  const int more_windows = (data[17] >> 5 & 3) % 3;
  if (upper > 2147483647 || (rescaled && slope_digits == 0)) return 0;
  // Each window by its lower bound and width; by centre and width when a
  // function or --window needs it, the centre lower + width / 2.
  struct Window {
    long long lower, width;
  };
  std::vector<Window> windows = {{lower, window}};
  for (int i = 1; i <= more_windows; ++i) {
    const long long width = window * (1 + (data[18] >> (4 * (i - 1)) & 15)) + i;
    const long long low = std::max<long long>(-2147483648LL, lower - 97LL * i * (data[18] & 7));
    if (low + width > 2147483647) return 0;
    windows.push_back({low, width});
  }
  // Two windows that are one are refused as a usage error, which is not
  // what this target looks at.
  for (std::size_t i = 1; i < windows.size(); ++i)
    for (std::size_t j = i + 1; j < windows.size(); ++j)
      if (windows[i].lower == windows[j].lower && windows[i].width == windows[j].width) return 0;
  const bool by_window = more_windows > 0;
  const std::uint8_t* file = data + 19;
  const std::size_t file_size = size - 19;

  static const std::string in = folder() + "/in.raw";
  std::FILE* f = std::fopen(in.c_str(), "wb");
  expect(f != nullptr && std::fwrite(file, 1, file_size, f) == file_size && std::fclose(f) == 0);
  const auto centre_of = [](const Window& w) { return w.lower + w.width / 2; };
  std::vector<std::string> images;
  for (const Window& w : windows)
    images.push_back(folder() + "/in" +
                     (by_window ? ".c" + std::to_string(centre_of(w)) + "w" + std::to_string(w.width)
                                : std::string()) +
                     "." + image_format);

  std::vector<std::string> args = {"--no-sync", "-j", "1", "-s", "--size",
                                   std::to_string(width) + "x" + std::to_string(height),
                                   "--sample-format", sample_format, "-h", std::to_string(blocks),
                                   "--format", image_format, "-o", folder()};
  if (by_window) {
    for (const Window& w : windows)
      args.push_back("--window=" + std::to_string(centre_of(w)) + "," + std::to_string(w.width));
  } else if (function != 0) {
    args.insert(args.end(), {"--centre", std::to_string(centre_of(windows[0])), "--width",
                             std::to_string(window)});
  } else {
    args.insert(args.end(), {"-l", std::to_string(lower), "-u", std::to_string(upper)});
  }
  static const char* const kFunctions[] = {"", "linear", "linear-exact", "sigmoid"};
  if (function != 0) args.push_back(std::string("--function=") + kFunctions[function]);
  if (invert) args.push_back("--invert");
  static const char* const kNoData[] = {"", "black", "density", "white"};
  if (no_data != 0) args.push_back(std::string("--no-data=") + kNoData[no_data]);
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
  // A file with the DICOM marker at bytes 128 to 131 is read as a data set
  // (--input=auto), never as a raw slice: it converts or fails as one.
  if (file_size >= 132 && std::memcmp(file + 128, "DICM", 4) == 0) {
    expect(ending.signal == 0 && (ending.status == 0 || ending.status == 1));
    expect(messages.find("W: ") == std::string::npos);  // the toolkit's own logger is silent
    return 0;
  }
  expect(ending.status == 0 && ending.signal == 0);
  // Messages: at most the narrow window's and the size warning.
  for (std::size_t at = 0; at < messages.size();) {
    const std::size_t end = messages.find('\n', at);
    expect(end != std::string::npos);
    const std::string line = messages.substr(at, end - at);
    expect(line.rfind("denwin-series: warning: the window", 0) == 0 ||
           line.rfind("denwin-series: " + in + ": warning: ", 0) == 0);
    at = end + 1;
  }

  // The model: the rows as the short-file rule makes them, each sample's
  // stored value and density, its level, the extremes.
  const long long slope = rescaled ? slope_digits * (slope_places == 0 ? 1000000000LL : slope_places == 1 ? 100000000LL : slope_places == 2 ? 10000000LL : 1000000LL) : 1000000000LL;
  const long long intercept = rescaled ? (intercept_places == 0 ? intercept_digits * 1000000000LL : intercept_digits) : 0;
  const std::size_t start = 512 * static_cast<std::size_t>(blocks < 0 ? 0 : blocks);
  const std::size_t row_bytes = 2 * static_cast<std::size_t>(width);
  std::vector<std::uint8_t> row(row_bytes, 0);
  std::vector<std::vector<std::uint8_t>> pictures(
      windows.size(), std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height));
  std::vector<std::vector<bool>> known(pictures.size(),
                                       std::vector<bool>(pictures[0].size(), true));
  long stored_min = 65536, stored_max = -65537;
  std::vector<int> level_min(windows.size(), 256), level_max(windows.size(), -1);
  for (int r = 0; r < height; ++r) {
    const std::size_t at = start + row_bytes * static_cast<std::size_t>(r);
    const std::size_t fresh = at >= file_size ? 0 : std::min(row_bytes, file_size - at);
    if (fresh > 0) std::memcpy(row.data(), file + at, fresh);
    for (int c = 0; c < width; ++c) {
      const unsigned a = row[2 * static_cast<std::size_t>(c)], b = row[2 * static_cast<std::size_t>(c) + 1];
      long stored = sample_format.substr(3) == "le" ? a + 256 * b : 256 * a + b;
      if (sample_format[0] == 's' && stored >= 32768) stored -= 65536;
      const Wide density = static_cast<Wide>(stored) * slope + intercept;
      const std::size_t place = static_cast<std::size_t>(height - 1 - r) * width + c;
      for (std::size_t k = 0; k < windows.size(); ++k) {
        const long long low = windows[k].lower, high = low + windows[k].width;
        int level = level_of(density, low, high);
        bool below = density < static_cast<Wide>(low) * 1000000000;
        if (function != 0)
          level = function_level(function, density, centre_of(windows[k]), windows[k].width, below);
        if (level < 0) {  // no level to check; the extremes then neither
          known[k][place] = false;
          level_min[k] = -2;
          continue;
        }
        if (below && density < static_cast<Wide>(-16000) * 1000000000 && no_data != 2)
          level = no_data == 1 ? 0 : 255;
        else if (function == 0 && below)
          level = 0;
        if (invert) level = 255 - level;
        pictures[k][place] = static_cast<std::uint8_t>(level);
        if (level_min[k] != -2) level_min[k] = std::min(level_min[k], level);
        level_max[k] = std::max(level_max[k], level);
      }
      stored_min = std::min(stored_min, stored);
      stored_max = std::max(stored_max, stored);
    }
  }
  bool extremes_known = true;
  for (std::size_t k = 0; k < windows.size(); ++k) {
    std::vector<std::uint8_t> decoded;
    const std::vector<std::uint8_t> bytes = read_whole(images[k]);
    // Each run's windows name new images: removed once read, they neither
    // pile up in the folder nor pass for a later run's.
    unlink(images[k].c_str());
    expect(decode(bytes, image_format, top, width, height, decoded));
    for (std::size_t p = 0; p < decoded.size(); ++p)
      if (known[k][p]) expect(decoded[p] == pictures[k][p]);
    extremes_known = extremes_known && level_min[k] != -2;
  }
  Wide low = static_cast<Wide>(stored_min) * slope + intercept;
  Wide high = static_cast<Wide>(stored_max) * slope + intercept;
  if (slope < 0) std::swap(low, high);
  std::string fields = "\t" + decimal_of(low) + "\t" + decimal_of(high);
  for (std::size_t k = 0; k < windows.size(); ++k)
    fields += "\t" + std::to_string(level_min[k]) + "\t" + std::to_string(level_max[k]);
  fields += "\n";
  if (extremes_known) expect(printed == in + fields + fields);
  return 0;
}
