// The layout of every image denwin-series writes, read here from the bytes
// of its files as each format lays them out: the header, the rows in the
// order the format and the options put them, a colour pixel's channels in
// the order the format stores them (Targa blue, green, red; PNG and PPM
// red, green, blue), and a PNG file's chunks, each with its CRC, ending in
// IEND.  The levels are a table worked out by hand from the presets'
// bounds, not by the program's rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binary_fixture.h"
#include "dicom_bytes.h"
#include "test_files.h"

namespace denwin_test {
namespace {

// A slice of 3 by 2 samples, its first row first.
const std::vector<std::int16_t> kSamples = {10, 40, 70, -20, 150, 1000};

// The levels of those samples under the presets, floor(255 (s - lower) /
// (upper - lower)) within 0..255: brain from 0 to 80, subdural from -27
// to 227, bone from -500 to 1300.  Sample 40, for one: 255 * 40 / 80 =
// 127.5, 255 * 67 / 254 = 67.3, 255 * 540 / 1800 = 76.5.
struct Pixel {
  std::uint8_t brain, subdural, bone;
};
const Pixel kLevels[6] = {{31, 37, 72}, {127, 67, 76},  {223, 97, 80},
                          {0, 7, 68},   {255, 177, 92}, {255, 255, 212}};

#ifdef DENWIN_TEST_PNG
constexpr bool kWritesPng = true;
#else
constexpr bool kWritesPng = false;
#endif
#ifdef DENWIN_TEST_DICOM
constexpr bool kReadsDicom = true;
#else
constexpr bool kReadsDicom = false;
#endif

constexpr int kWidth = 3;
constexpr int kHeight = 2;

// The picture, its top row first: each pixel's red, green and blue levels
// (brain, subdural, bone), or its grey level under one of them (0, 1, 2).
// The slice's first row is at the top or at the bottom.
Bytes picture(bool first_row_top, int grey_of = -1) {
  Bytes levels;
  for (int row = 0; row < kHeight; ++row) {
    const int slice_row = first_row_top ? row : kHeight - 1 - row;
    for (int column = 0; column < kWidth; ++column) {
      const Pixel& p = kLevels[slice_row * kWidth + column];
      const std::uint8_t channels[3] = {p.brain, p.subdural, p.bone};
      for (int channel = 0; channel < 3; ++channel) {
        if (grey_of < 0 || channel == grey_of) levels.push_back(channels[channel]);
      }
    }
  }
  return levels;
}

// The picture's rows in the other order.
Bytes upside_down(const Bytes& levels, std::size_t row_bytes) {
  Bytes turned;
  for (std::size_t at = levels.size(); at > 0; at -= row_bytes)
    turned.insert(turned.end(), levels.begin() + static_cast<std::ptrdiff_t>(at - row_bytes),
                  levels.begin() + static_cast<std::ptrdiff_t>(at));
  return turned;
}

// Each pixel's three levels in the opposite order: red, green, blue as blue,
// green, red.
Bytes reversed_pixels(Bytes levels) {
  for (std::size_t at = 0; at + 2 < levels.size(); at += 3) std::swap(levels[at], levels[at + 2]);
  return levels;
}

// --- PNG, read from its layout -------------------------------------------

std::uint32_t big_endian(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// CRC-32 as PNG defines it (ISO 3309): the reflected polynomial 0xEDB88320,
// bit by bit, starting from all ones and inverted at the end.
std::uint32_t crc32(const Bytes& bytes, std::size_t at, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = at; i < at + size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct Chunk {
  std::string type;
  Bytes data;
};

// A PNG file's chunks, or the first fault of its layout in `fault`: the
// signature, each chunk's length, type and CRC, IHDR first, IEND last and
// empty, and nothing after it.
std::vector<Chunk> png_chunks(const Bytes& file, std::string& fault) {
  static const Bytes kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<Chunk> chunks;
  if (file.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), file.begin())) {
    fault = "no PNG signature";
    return chunks;
  }
  std::size_t at = 8;
  while (at < file.size()) {
    if (file.size() - at < 12) {
      fault = "a chunk cut short at byte " + std::to_string(at);
      return chunks;
    }
    const std::uint32_t length = big_endian(file, at);
    if (length > file.size() - at - 12) {
      fault = "a chunk longer than the file at byte " + std::to_string(at);
      return chunks;
    }
    Chunk chunk{std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                            file.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))};
    if (crc32(file, at + 4, 4 + length) != big_endian(file, at + 8 + length)) {
      fault = "chunk " + chunk.type + " at byte " + std::to_string(at) + " has a wrong CRC";
      return chunks;
    }
    chunks.push_back(std::move(chunk));
    at += 12 + length;
    if (chunks.back().type == "IEND") break;
  }
  if (chunks.empty() || chunks.front().type != "IHDR") {
    fault = "the first chunk is not IHDR";
  } else if (chunks.back().type != "IEND" || !chunks.back().data.empty()) {
    fault = "the last chunk is not an empty IEND";
  } else if (at != file.size()) {
    fault = std::to_string(file.size() - at) + " bytes after IEND";
  }
  return chunks;
}

// The bytes of a zlib stream of stored blocks, which a PNG image
// compressed at level 0 holds, its Adler-32 checked; none, with `fault`
// set, for anything else.
std::optional<Bytes> stored_zlib(const Bytes& stream, std::string& fault) {
  if (stream.size() < 6 || (stream[0] & 0x0F) != 8 || (stream[0] * 256 + stream[1]) % 31 != 0 ||
      (stream[1] & 0x20) != 0) {
    fault = "no zlib header";
    return std::nullopt;
  }
  Bytes data;
  std::size_t at = 2;
  for (bool last = false; !last;) {
    // A block's three header bits begin a byte: a stored block ends on a
    // byte's boundary.
    if (stream.size() - at < 5) {
      fault = "a block cut short";
      return std::nullopt;
    }
    last = (stream[at] & 1) != 0;
    if ((stream[at] >> 1 & 3) != 0) {
      fault = "a compressed block: only stored blocks are read here";
      return std::nullopt;
    }
    const unsigned length = stream[at + 1] | stream[at + 2] << 8;
    const unsigned complement = stream[at + 3] | stream[at + 4] << 8;
    if ((length ^ 0xFFFFu) != complement || length > stream.size() - at - 5) {
      fault = "a stored block's length is wrong";
      return std::nullopt;
    }
    data.insert(data.end(), stream.begin() + static_cast<std::ptrdiff_t>(at + 5),
                stream.begin() + static_cast<std::ptrdiff_t>(at + 5 + length));
    at += 5 + length;
  }
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  if (stream.size() - at != 4 || big_endian(stream, at) != (b << 16 | a)) {
    fault = "a wrong Adler-32 or bytes after it";
    return std::nullopt;
  }
  return data;
}

// The levels of a PNG image's rows, each row's filter undone, top row first.
std::optional<Bytes> unfiltered(const Bytes& rows, int width, int height, int channels,
                                std::string& fault) {
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  if (rows.size() != (stride + 1) * height) {
    fault = "the rows hold " + std::to_string(rows.size()) + " bytes";
    return std::nullopt;
  }
  Bytes levels;
  for (int r = 0; r < height; ++r) {
    const std::uint8_t filter = rows[r * (stride + 1)];
    const std::uint8_t* row = rows.data() + r * (stride + 1) + 1;
    const std::size_t start = levels.size();
    for (std::size_t i = 0; i < stride; ++i) {
      const int left = i >= static_cast<std::size_t>(channels) ? levels[start + i - channels] : 0;
      const int up = r > 0 ? levels[start - stride + i] : 0;
      const int corner = r > 0 && i >= static_cast<std::size_t>(channels)
                             ? levels[start - stride + i - channels]
                             : 0;
      int predicted = 0;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = left; break;
        case 2: predicted = up; break;
        case 3: predicted = (left + up) / 2; break;
        case 4: {
          const int p = left + up - corner;
          const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - corner);
          predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
          break;
        }
        default:
          fault = "filter " + std::to_string(filter) + " on row " + std::to_string(r);
          return std::nullopt;
      }
      levels.push_back(static_cast<std::uint8_t>(row[i] + predicted));
    }
  }
  return levels;
}

// --- the runs --------------------------------------------------------------

const std::vector<std::string> kGreyNames = {"brain", "subdural", "bone"};

class ImageLayoutTest : public SeriesFolderTest {
 protected:
  // Converts `input` with every preset's grey image and their colour
  // image into folder out/, under these options.
  RunResult convert(const std::vector<std::string>& options, const std::string& input) {
    std::vector<std::string> args = {"--no-sync", "-o", "out", "--window=brain",
                                     "--window=subdural", "--window=bone",
                                     "--rgb=brain,subdural,bone"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input);
    return run(args);
  }

  std::optional<Bytes> image(const std::string& name) { return get("out/" + name); }

  void SetUp() override { make_folder("out"); }
};

// Targa and PPM, byte for byte: each header, and the rows in the order the
// layout stores them.  Targa's origin at the lower left stores the bottom
// row first, at the top left (byte 17's bit 5) the top row first.
TEST_F(ImageLayoutTest, TargaAndPixmapRowsAndChannelsInTheirFormatsOrder) {
  write_file(dir.file("s.raw"), slice_file(kSamples, 0));
  struct Case {
    std::vector<std::string> options;
    bool first_row_top;
    bool targa;
    bool top_origin;
  };
  const std::vector<Case> cases = {
      {{}, false, true, false},
      {{"--origin=top"}, false, true, true},
      {{"--first-row=top"}, true, true, false},
      {{"--first-row=top", "--origin=top"}, true, true, true},
      {{"--format=pgm"}, false, false, false},
      {{"--format=pgm", "--first-row=top"}, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    const RunResult result = convert(
        concat({"-h", "0", "--size=3x2"}, c.options), "s.raw");
    ASSERT_EQ(0, result.status) << result.err;
    for (int channels : {1, 3}) {
      for (int grey = 0; grey < (channels == 1 ? 3 : 1); ++grey) {
        const std::string base = channels == 1 ? "s." + kGreyNames[grey] : "s.rgb";
        Bytes levels = picture(c.first_row_top, channels == 1 ? grey : -1);
        Bytes expected;
        std::string name;
        if (c.targa) {
          name = base + ".tga";
          expected = {0, 0, static_cast<std::uint8_t>(channels == 1 ? 3 : 2), 0, 0, 0, 0, 0, 0, 0,
                      0, 0, kWidth, 0, kHeight, 0, static_cast<std::uint8_t>(8 * channels),
                      static_cast<std::uint8_t>(c.top_origin ? 0x20 : 0)};
          if (!c.top_origin) levels = upside_down(levels, kWidth * channels);
          if (channels == 3) levels = reversed_pixels(levels);
        } else {
          name = base + (channels == 1 ? ".pgm" : ".ppm");
          const std::string header = channels == 1 ? "P5\n3 2\n255\n" : "P6\n3 2\n255\n";
          expected.assign(header.begin(), header.end());
        }
        expected.insert(expected.end(), levels.begin(), levels.end());
        EXPECT_EQ(expected, image(name)) << name;
      }
    }
  }
}

// PNG: at every level the chunks' CRCs are right and the file ends in an
// empty IEND; at level 0, whose blocks are stored, the header and the
// levels, top row first, red, green and blue.
TEST_F(ImageLayoutTest, PngChunksEndInIendAndHoldTheRowsTopFirst) {
  if (!kWritesPng) GTEST_SKIP() << "this build writes no PNG images";
  write_file(dir.file("s.raw"), slice_file(kSamples, 0));
  for (const bool first_row_top : {false, true}) {
    for (const char* level : {"0", "1", "5", "12"}) {
      std::vector<std::string> options = {"-h", "0", "--size=3x2", "--format=png",
                                          std::string("--png-level=") + level};
      if (first_row_top) options.push_back("--first-row=top");
      SCOPED_TRACE(::testing::PrintToString(options));
      const RunResult result = convert(options, "s.raw");
      ASSERT_EQ(0, result.status) << result.err;
      for (int grey = -1; grey < 3; ++grey) {
        const int channels = grey < 0 ? 3 : 1;
        const std::string name = (grey < 0 ? "s.rgb" : "s." + kGreyNames[grey]) + ".png";
        SCOPED_TRACE(name);
        const std::optional<Bytes> file = image(name);
        ASSERT_TRUE(file.has_value());
        std::string fault;
        const std::vector<Chunk> chunks = png_chunks(*file, fault);
        ASSERT_EQ("", fault);
        // Width, height, 8 bits, grey (0) or RGB (2), deflate, filters of
        // method 0, not interlaced.
        const Bytes header = {0, 0, 0, kWidth, 0, 0, 0, kHeight, 8,
                              static_cast<std::uint8_t>(channels == 1 ? 0 : 2), 0, 0, 0};
        EXPECT_EQ(header, chunks.front().data);
        if (std::string(level) != "0") continue;
        Bytes stream;
        for (const Chunk& chunk : chunks)
          if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
        const std::optional<Bytes> rows = stored_zlib(stream, fault);
        ASSERT_TRUE(rows.has_value()) << fault;
        EXPECT_EQ(picture(first_row_top, grey), unfiltered(*rows, kWidth, kHeight, channels, fault))
            << fault;
      }
    }
  }
}

// --- DICOM ---------------------------------------------------------------

// A CT image of signed 16-bit samples, its rows in `samples` first row
// first, in explicit VR little endian: the 128-byte preamble, DICM, the
// file meta group and the data set.
Bytes data_set(int columns, int rows, const std::vector<std::int16_t>& samples) {
  const std::string ct = "1.2.840.10008.5.1.4.1.1.2";
  const std::string instance = "1.2.826.0.1.3680043.2.1125.1";
  Bytes meta;
  put_element(meta, 0x0002, 0x0001, "OB", {0, 1});
  put_element(meta, 0x0002, 0x0002, "UI", text_value(ct));
  put_element(meta, 0x0002, 0x0003, "UI", text_value(instance));
  Bytes elements;
  put_element(elements, 0x0008, 0x0016, "UI", text_value(ct));
  put_element(elements, 0x0008, 0x0018, "UI", text_value(instance));
  put_element(elements, 0x0008, 0x0060, "CS", text_value("CT"));
  put_grey16_layout(elements, rows, columns, 1);
  Bytes pixels;
  for (const std::int16_t sample : samples) put_little_endian(pixels, static_cast<std::uint16_t>(sample), 2);
  put_element(elements, 0x7FE0, 0x0010, "OW", pixels);
  return dicom_file("1.2.840.10008.1.2.1", elements, meta);
}

// A DICOM data set's first row is the picture's top row, in every format:
// the picture of a raw slice of the same samples with --first-row=top.
TEST_F(ImageLayoutTest, ADataSetsFirstRowIsAtTheTop) {
  if (!kReadsDicom) GTEST_SKIP() << "this build reads no DICOM data sets";
  if (testing_windows_build()) GTEST_SKIP() << "the Windows build reads no DICOM data sets";
  put("s.dcm", data_set(kWidth, kHeight, kSamples));
  const RunResult targa = convert({}, "s.dcm");
  ASSERT_EQ(0, targa.status) << targa.err;
  // Targa: the bottom row stored first, blue, green, red.
  Bytes expected = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, kWidth, 0, kHeight, 0, 24, 0};
  const Bytes stored = reversed_pixels(upside_down(picture(true), kWidth * 3));
  expected.insert(expected.end(), stored.begin(), stored.end());
  EXPECT_EQ(expected, image("s.rgb.tga"));
  const RunResult pixmap = convert({"--format=pgm"}, "s.dcm");
  ASSERT_EQ(0, pixmap.status) << pixmap.err;
  const std::string header = "P6\n3 2\n255\n";
  expected.assign(header.begin(), header.end());
  const Bytes top_first = picture(true);
  expected.insert(expected.end(), top_first.begin(), top_first.end());
  EXPECT_EQ(expected, image("s.rgb.ppm"));
  const std::string grey_header = "P5\n3 2\n255\n";
  for (int grey = 0; grey < 3; ++grey) {
    expected.assign(grey_header.begin(), grey_header.end());
    const Bytes levels = picture(true, grey);
    expected.insert(expected.end(), levels.begin(), levels.end());
    EXPECT_EQ(expected, image("s." + kGreyNames[grey] + ".pgm")) << kGreyNames[grey];
  }
}

}  // namespace
}  // namespace denwin_test
