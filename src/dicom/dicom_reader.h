// Reads a CT data set (DICOM): its attributes that decide the pixels, and
// its pixel data decoded from any transfer syntax into stored values,
// through the toolkit's data set reader and codecs and OpenJPEG.  The
// levels are none of its business: it hands on the stored values, each
// masked to its Bits Stored and sign-extended, as 16-bit samples that a
// SampleMapping reads (convert/sample_mapping.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "density/rescale.h"
#include "density/window_function.h"
#include "image/geometry.h"
#include "platform/platform.h"

namespace denwin::dicom {

// Whether this build reads data sets at all.
bool supported();

// The decoders, registered while this lives, and the toolkit's own
// messages silenced: one, made at start-up before any thread reads.  In
// denwin-series, whose reader is a module loaded with the first data set
// (dicom_loader.cc), they are registered there, once, and this gives them
// back, and the module, when it ends.
class Codecs {
 public:
  Codecs();
  ~Codecs();
  Codecs(const Codecs&) = delete;
  Codecs& operator=(const Codecs&) = delete;
};

// A file is a data set with its header when "DICM" stands at bytes
// 128 to 131: kMarkerEnd bytes decide.
constexpr std::size_t kMarkerEnd = 132;
bool has_marker(const std::uint8_t* bytes, std::size_t size);

// A decimal string of the data set (DS): blanks around it, an optional
// sign, digits with an optional point, an optional exponent (1E-3); its
// value exactly, in units of 10^-9, below 10^9 in magnitude.  False for
// anything else, and for a value that those units cannot hold exactly.
bool read_decimal_string(const std::string& text, std::int64_t& nanos);

// A Window Center and Width pair of the file, in units of 10^-9.
struct FileWindow {
  std::int64_t centre = 0;
  std::int64_t width = 0;
};

// The first VOI LUT of the file's VOI LUT Sequence: entry i is the output
// of the input first + i; below and above, the first and last entries.
struct VoiLut {
  std::int32_t first = 0;
  int bits = 16;                       // of each output value, 8 to 16
  std::vector<std::uint16_t> entries;  // 1 to 65536
};

// Why a file is not converted, with what the message names.
enum class Problem {
  kNone,
  kUnreadable,        // detail: the toolkit's reason
  kLongStream,        // from a pipe or a device; detail: the most bytes read
  kNoPixelData,
  kMissing,           // detail: the attribute
  kBadValue,          // detail: the attribute, value: its value
  kColour,            // value: the photometric interpretation
  kSyntax,            // detail: the UID, value: its name or ""
  kShortPixelData,    // detail: bytes there, value: bytes needed
  kTooLarge,          // detail: bytes needed
  kDecodeFailed,      // detail: the decoder's reason
  kNotBuilt,          // a build that reads no data sets
  kNoModule,          // the reader's module not loaded; detail: the loader's reason
};

struct Refusal {
  Problem problem = Problem::kNone;
  std::string detail;
  std::string value;
};

struct DataSet {
  int rows = 0;
  int columns = 0;
  int frames = 1;
  int bits_allocated = 16;
  int bits_stored = 16;
  bool is_signed = false;     // Pixel Representation 1
  bool monochrome1 = false;   // else MONOCHROME2
  Rescale rescale;
  // An enhanced object's rescale of each frame (Pixel Value Transformation
  // in its Shared or Per-frame Functional Groups), where it gives one;
  // else empty, and every frame has `rescale`.
  std::vector<Rescale> frame_rescales;
  bool padded = false;        // Pixel Padding Value given
  std::int32_t padding_low = 0, padding_high = 0;  // stored values, inclusive
  std::vector<FileWindow> windows;
  bool has_lut = false;  // a VOI LUT Sequence, and its first LUT
  VoiLut lut;
  bool function_given = false;  // VOI LUT Function
  WindowFunction function = WindowFunction::kLinear;
  // The stored values, frame after frame, each row left to right and the
  // rows top to bottom, as the host's 16-bit words.
  std::vector<std::uint16_t> samples;
  std::size_t reserved = 0;  // the bytes of ReadOptions::reserve's grant kept

  SliceSize size() const { return {columns, rows}; }
  // How the words are read: signed or not, in the host's byte order.
  SampleFormat format() const;
  std::size_t frame_samples() const { return static_cast<std::size_t>(rows) * columns; }
  const std::uint16_t* frame(int index) const { return samples.data() + frame_samples() * index; }
  const Rescale& rescale_of(int index) const {
    return frame_rescales.empty() ? rescale : frame_rescales[static_cast<std::size_t>(index)];
  }
  bool is_padding(std::int32_t stored) const {
    return padded && stored >= padding_low && stored <= padding_high;
  }
};

// The most bytes of a data set copied into memory: one read from a pipe
// or a device, and a deflated one inflated.  The largest data set that a
// run converts, 16384 x 16384 16-bit samples, and room for the rest.
constexpr std::uint64_t kMostCopied = (std::uint64_t{1} << 29) + (std::uint64_t{16} << 20);

struct ReadOptions {
  // Also a data set without the 128-byte preamble and header.
  bool without_header = false;
  // The bytes already read from a file that is no regular file (a pipe):
  // its first ones, which the reader does not read again.
  const std::uint8_t* start = nullptr;
  std::size_t start_size = 0;
  // Asked once, before anything large is allocated, to grant the bytes
  // that the reading will hold at most: its copies in memory and the
  // decoded pixel data; refusing makes the file too large.  None: granted.
  // Never asked for more than `most`.
  std::function<bool(std::size_t)> reserve;
  // Given back what the reading no longer holds of the grant.
  std::function<void(std::size_t)> give_back;
  std::size_t most = SIZE_MAX;
};

// What names a data set's images under --name: its Number of Frames (1
// when absent or unreadable), and its Instance and Series Numbers as the
// file spells them, whole (every value), spaces around trimmed; "" when
// absent.
struct NameAttributes {
  long frames = 1;
  std::int64_t bytes = 0;  // the file's size
  std::string instance;
  std::string series;
};

// Reads those of the data set in the file `path`, stopping before its
// pixel data; false when it reads as none (the conversion says why).
bool read_name_attributes(const char* path, bool without_header, NameAttributes& out);

// Reads the data set of the open file `file`: a regular file from its
// byte 0; anything else (a pipe) from where it stands, after the bytes of
// ReadOptions::start, into a copy in memory of at most kMostCopied bytes.
// Fails, saying why, for anything this program does not convert; nothing
// of the pixel data is allocated before its size is known to fit.  When
// it returns, DataSet::reserved is what it keeps of the grant, for the
// samples; a failure keeps none.
Refusal read_data_set(platform::Handle file, const ReadOptions& options, DataSet& data);

}  // namespace denwin::dicom
