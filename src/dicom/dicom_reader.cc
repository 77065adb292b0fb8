#include "dicom/dicom_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcfcache.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>
#include <openjpeg.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

namespace denwin::dicom {

namespace {

// Values longer than this stay in the file until their length is checked.
constexpr Uint32 kMostReadAtOnce = 4096;

Refusal refusal(Problem problem, std::string detail = {}, std::string value = {}) {
  return {problem, std::move(detail), std::move(value)};
}

// The transfer syntaxes decoded by OpenJPEG, not the toolkit.
bool is_jpeg_2000(const char* uid) {
  return std::strcmp(uid, "1.2.840.10008.1.2.4.90") == 0 ||
         std::strcmp(uid, "1.2.840.10008.1.2.4.91") == 0;
}

bool is_unsigned_integer(const OFString& text, long& value) {
  std::size_t start = text.find_first_not_of(' ');
  std::size_t end = text.find_last_not_of(' ');
  if (start == OFString_npos) return false;
  value = 0;
  for (std::size_t i = start; i <= end; ++i) {
    const char c = text[i];
    if (i == start && c == '+') continue;
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > 100000000) return false;
  }
  return true;
}

// One US attribute that must be there.
bool required_us(DcmItem& item, const DcmTagKey& key, const char* name, Uint16& value,
                 Refusal& why) {
  if (item.findAndGetUint16(key, value).good()) return true;
  why = refusal(Problem::kMissing, name);
  return false;
}

// An attribute of US or SS as the pixels are (or read as either): the
// bits of its first value.
bool value_bits(DcmItem& item, const DcmTagKey& key, Uint16& bits, unsigned long index = 0) {
  if (item.findAndGetUint16(key, bits, index).good()) return true;
  Sint16 value = 0;
  if (item.findAndGetSint16(key, value, index).bad()) return false;
  bits = static_cast<Uint16>(value);
  return true;
}

// A decimal attribute's value at `index`, exactly, or its default when
// the attribute is absent.
bool decimal_attribute(DcmItem& item, const DcmTagKey& key, const char* name,
                       unsigned long index, std::int64_t absent, std::int64_t& nanos,
                       Refusal& why) {
  OFString text;
  if (item.findAndGetOFString(key, text, index).bad() || text.empty()) {
    nanos = absent;
    return true;
  }
  if (read_decimal_string(text.c_str(), nanos)) return true;
  why = refusal(Problem::kBadValue, name, text.c_str());
  return false;
}

// The stored value of a pixel's word: the bits of Bits Stored, the
// others dropped, sign-extended when signed.
struct StoredBits {
  unsigned mask;
  unsigned sign;  // the top bit of Bits Stored, for a signed value; else 0
  // Without a branch, which a loop over the words vectorises: the sign bit
  // flipped and taken away extends it, and leaves an unsigned value be.
  std::uint16_t operator()(unsigned word) const {
    return static_cast<std::uint16_t>(((word & mask) ^ sign) - sign);
  }
};

// OpenJPEG's reads from a fragment in memory.
struct Codestream {
  const Uint8* data;
  OPJ_SIZE_T size;
  OPJ_SIZE_T at = 0;
};

OPJ_SIZE_T read_codestream(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* stream = static_cast<Codestream*>(user);
  const OPJ_SIZE_T left = stream->size - stream->at;
  if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
  const OPJ_SIZE_T n = std::min(left, count);
  std::memcpy(buffer, stream->data + stream->at, n);
  stream->at += n;
  return n;
}

OPJ_OFF_T skip_codestream(OPJ_OFF_T count, void* user) {
  auto* stream = static_cast<Codestream*>(user);
  const auto left = static_cast<OPJ_OFF_T>(stream->size - stream->at);
  const OPJ_OFF_T n = std::max<OPJ_OFF_T>(-static_cast<OPJ_OFF_T>(stream->at), std::min(left, count));
  stream->at = static_cast<OPJ_SIZE_T>(static_cast<OPJ_OFF_T>(stream->at) + n);
  return n;
}

OPJ_BOOL seek_codestream(OPJ_OFF_T offset, void* user) {
  auto* stream = static_cast<Codestream*>(user);
  if (offset < 0 || static_cast<OPJ_SIZE_T>(offset) > stream->size) return OPJ_FALSE;
  stream->at = static_cast<OPJ_SIZE_T>(offset);
  return OPJ_TRUE;
}

void quiet(const char*, void*) {}

// Decodes one JPEG 2000 codestream of a frame into `out`, rows x columns
// stored values; the data set's Bits Stored and signedness decide them.
Refusal decode_jpeg_2000(const Uint8* data, std::size_t size, const DataSet& set,
                         const StoredBits& stored, std::uint16_t* out) {
  Codestream stream{data, size};
  const bool boxed = size >= 12 && std::memcmp(data, "\0\0\0\x0cjP  ", 8) == 0;
  opj_codec_t* codec = opj_create_decompress(boxed ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_stream_t* input = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  opj_image_t* image = nullptr;
  Refusal why;
  const auto fail = [&](const char* reason) {
    why = refusal(Problem::kDecodeFailed, reason);
  };
  if (codec == nullptr || input == nullptr) {
    fail("out of memory");
  } else {
    opj_set_info_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_set_error_handler(codec, quiet, nullptr);
    opj_stream_set_user_data(input, &stream, nullptr);
    opj_stream_set_user_data_length(input, size);
    opj_stream_set_read_function(input, read_codestream);
    opj_stream_set_skip_function(input, skip_codestream);
    opj_stream_set_seek_function(input, seek_codestream);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec, &parameters) || !opj_read_header(input, codec, &image)) {
      fail("the JPEG 2000 codestream's header cannot be read");
    } else if (image->numcomps != 1 ||
               image->x1 - image->x0 != static_cast<OPJ_UINT32>(set.columns) ||
               image->y1 - image->y0 != static_cast<OPJ_UINT32>(set.rows)) {
      // Checked before decoding: the codestream's claims decide no allocation.
      fail("the JPEG 2000 codestream is not one component of Rows x Columns");
    } else if (!opj_decode(codec, input, image) || !opj_end_decompress(codec, input)) {
      fail("the JPEG 2000 codestream cannot be decoded");
    } else if (image->comps[0].data == nullptr || image->comps[0].w != static_cast<OPJ_UINT32>(set.columns) ||
               image->comps[0].h != static_cast<OPJ_UINT32>(set.rows)) {
      fail("the JPEG 2000 codestream is not one component of Rows x Columns");
    } else {
      const OPJ_INT32* values = image->comps[0].data;
      const std::size_t count = set.frame_samples();
      for (std::size_t i = 0; i < count; ++i) out[i] = stored(static_cast<unsigned>(values[i]));
    }
  }
  if (image != nullptr) opj_image_destroy(image);
  if (input != nullptr) opj_stream_destroy(input);
  if (codec != nullptr) opj_destroy_codec(codec);
  return why;
}

// The fragments of each frame: one frame takes them all; else one
// fragment a frame, or the frames the offset table starts.
Refusal jpeg_2000_frames(DcmPixelSequence& sequence, DataSet& set, const StoredBits& stored) {
  const unsigned long items = sequence.card();
  if (items < 2) return refusal(Problem::kNoPixelData);
  std::vector<std::vector<Uint8>> frames;
  const unsigned long fragments = items - 1;
  if (set.frames != 1 && fragments != static_cast<unsigned long>(set.frames))
    return refusal(Problem::kDecodeFailed,
                   "the JPEG 2000 fragments are not one for each frame");
  std::vector<Uint8> joined;
  for (unsigned long i = 1; i < items; ++i) {
    DcmPixelItem* item = nullptr;
    Uint8* data = nullptr;
    if (sequence.getItem(item, i).bad() || item->getUint8Array(data).bad())
      return refusal(Problem::kUnreadable, "a pixel data fragment cannot be read");
    const Uint32 length = item->getLength();
    if (set.frames == 1) {
      if (data != nullptr) joined.insert(joined.end(), data, data + length);
      continue;
    }
    const Refusal why = decode_jpeg_2000(data, data == nullptr ? 0 : length, set, stored,
                                         set.samples.data() + set.frame_samples() * (i - 1));
    if (why.problem != Problem::kNone) return why;
  }
  if (set.frames == 1) return decode_jpeg_2000(joined.data(), joined.size(), set, stored, set.samples.data());
  return {};
}

// The samples of native pixel data, read from the file straight into
// them, which the toolkit leaves there: a 16-bit value in the host's byte
// order, an 8-bit one (OB, or OW words low-order byte first) by pieces.
Refusal native_samples(DcmElement& pixels, DataSet& set, const StoredBits& stored) {
  const std::size_t count = set.samples.size();
  DcmFileCache cache;
  const auto unreadable = [] { return refusal(Problem::kUnreadable, "the pixel data cannot be read"); };
  if (set.bits_allocated == 16) {
    if (pixels.getPartialValue(set.samples.data(), 0, static_cast<Uint32>(count * 2), &cache).bad())
      return unreadable();
    if (stored.mask != 0xffffu) {
      std::uint16_t* words = set.samples.data();
      for (std::size_t i = 0; i < count; ++i) words[i] = stored(words[i]);
    }
    return {};
  }
  std::vector<Uint8> piece(std::min<std::size_t>(count + 1, std::size_t{1} << 16));
  const std::size_t length = pixels.getLength();
  for (std::size_t at = 0; at < count;) {
    const std::size_t n = std::min(piece.size(), count - at);
    // Words are swapped whole: an odd count is read with the next byte.
    const std::size_t asked = std::min(n + n % 2, length - at);
    if (pixels.getPartialValue(piece.data(), static_cast<Uint32>(at), static_cast<Uint32>(asked),
                               &cache, EBO_LittleEndian)
            .bad())
      return unreadable();
    for (std::size_t i = 0; i < n; ++i) set.samples[at + i] = stored(piece[i]);
    at += n;
  }
  return {};
}

// The image's layout: rows, columns, frames and how the pixels' words
// hold their values.
Refusal read_layout(DcmDataset& data, DataSet& set) {
  Refusal why;
  Uint16 rows = 0, columns = 0, samples = 1, allocated = 0, stored = 0, high = 0, representation = 0;
  if (!required_us(data, DCM_Rows, "Rows", rows, why) ||
      !required_us(data, DCM_Columns, "Columns", columns, why) ||
      !required_us(data, DCM_BitsAllocated, "Bits Allocated", allocated, why) ||
      !required_us(data, DCM_BitsStored, "Bits Stored", stored, why) ||
      !required_us(data, DCM_HighBit, "High Bit", high, why) ||
      !required_us(data, DCM_PixelRepresentation, "Pixel Representation", representation, why))
    return why;
  const auto bad = [](const char* name, long value) {
    return refusal(Problem::kBadValue, name, std::to_string(value));
  };
  if (rows < 1 || rows > kLargestSide) return bad("Rows", rows);
  if (columns < 1 || columns > kLargestSide) return bad("Columns", columns);
  if (data.findAndGetUint16(DCM_SamplesPerPixel, samples).good() && samples != 1)
    return bad("Samples per Pixel", samples);
  OFString photometric;
  if (data.findAndGetOFString(DCM_PhotometricInterpretation, photometric).bad())
    return refusal(Problem::kMissing, "Photometric Interpretation");
  if (photometric != "MONOCHROME1" && photometric != "MONOCHROME2")
    return refusal(Problem::kColour, {}, photometric.c_str());
  if (allocated != 8 && allocated != 16) return bad("Bits Allocated", allocated);
  if (stored < 1 || stored > allocated) return bad("Bits Stored", stored);
  if (high != stored - 1) return bad("High Bit", high);
  if (representation > 1) return bad("Pixel Representation", representation);
  OFString frames_text;
  long frames = 1;
  if (data.findAndGetOFString(DCM_NumberOfFrames, frames_text).good() && !frames_text.empty() &&
      (!is_unsigned_integer(frames_text, frames) || frames < 1))
    return refusal(Problem::kBadValue, "Number of Frames", frames_text.c_str());
  set.rows = rows;
  set.columns = columns;
  set.frames = static_cast<int>(frames);
  set.bits_allocated = allocated;
  set.bits_stored = stored;
  set.is_signed = representation == 1;
  set.monochrome1 = photometric == "MONOCHROME1";
  return {};
}

// An enhanced object's rescale in a functional group, when it gives one,
// in place of `rescale`; false with `why` when it is bad.
bool group_rescale(DcmItem* group, Rescale& rescale, Refusal& why) {
  DcmItem* item = nullptr;
  if (group == nullptr ||
      group->findAndGetSequenceItem(DCM_PixelValueTransformationSequence, item, 0).bad() ||
      item == nullptr)
    return true;
  return decimal_attribute(*item, DCM_RescaleSlope, "Rescale Slope", 0, rescale.slope, rescale.slope,
                           why) &&
         decimal_attribute(*item, DCM_RescaleIntercept, "Rescale Intercept", 0, rescale.intercept,
                           rescale.intercept, why) &&
         (rescale.slope != 0 || (why = refusal(Problem::kBadValue, "Rescale Slope", "0"), false));
}

// The rescale: the data set's own, then an enhanced object's, the Shared
// Functional Groups' for every frame, a Per-frame Functional Groups item's
// for its own.
Refusal read_rescales(DcmDataset& data, DataSet& set) {
  Refusal why;
  if (!decimal_attribute(data, DCM_RescaleSlope, "Rescale Slope", 0, kNanosPerUnit,
                         set.rescale.slope, why) ||
      !decimal_attribute(data, DCM_RescaleIntercept, "Rescale Intercept", 0, 0,
                         set.rescale.intercept, why))
    return why;
  if (set.rescale.slope == 0) {
    OFString text;
    data.findAndGetOFString(DCM_RescaleSlope, text);
    return refusal(Problem::kBadValue, "Rescale Slope", text.c_str());
  }
  DcmItem* shared = nullptr;
  data.findAndGetSequenceItem(DCM_SharedFunctionalGroupsSequence, shared, 0);
  if (!group_rescale(shared, set.rescale, why)) return why;
  DcmSequenceOfItems* per_frame = nullptr;
  if (data.findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, per_frame).good() &&
      per_frame != nullptr && per_frame->card() == static_cast<unsigned long>(set.frames)) {
    set.frame_rescales.assign(static_cast<std::size_t>(set.frames), set.rescale);
    for (unsigned long f = 0; f < per_frame->card(); ++f)
      if (!group_rescale(per_frame->getItem(f), set.frame_rescales[f], why)) return why;
  }
  return {};
}

// Padding: on stored values, signed as the pixels are.
void read_padding(DcmDataset& data, DataSet& set) {
  const auto as_stored = [&](Uint16 raw) -> std::int32_t {
    const StoredBits bits{(1u << set.bits_stored) - 1, set.is_signed ? 1u << (set.bits_stored - 1) : 0};
    const std::uint16_t value = bits(raw);
    return set.is_signed ? static_cast<std::int16_t>(value) : value;
  };
  Uint16 padding = 0, limit = 0;
  if (value_bits(data, DCM_PixelPaddingValue, padding)) {
    set.padded = true;
    set.padding_low = set.padding_high = as_stored(padding);
    if (value_bits(data, DCM_PixelPaddingRangeLimit, limit)) {
      const std::int32_t other = as_stored(limit);
      set.padding_low = std::min(set.padding_low, other);
      set.padding_high = std::max(set.padding_high, other);
    }
  }
}

// The windows the file gives: a centre and a width each.
Refusal read_windows(DcmDataset& data, DataSet& set) {
  Refusal why;
  const unsigned long centres = data.tagExistsWithValue(DCM_WindowCenter)
                                    ? static_cast<unsigned long>(std::max<long>(0, [&] {
                                        DcmElement* e = nullptr;
                                        return data.findAndGetElement(DCM_WindowCenter, e).good()
                                                   ? static_cast<long>(e->getVM())
                                                   : 0L;
                                      }()))
                                    : 0;
  for (unsigned long i = 0; i < centres; ++i) {
    FileWindow window;
    OFString width_text;
    if (data.findAndGetOFString(DCM_WindowWidth, width_text, i).bad()) break;
    if (!decimal_attribute(data, DCM_WindowCenter, "Window Center", i, 0, window.centre, why) ||
        !decimal_attribute(data, DCM_WindowWidth, "Window Width", i, 0, window.width, why))
      return why;
    set.windows.push_back(window);
  }
  return {};
}

// The first VOI LUT the file gives, when it gives one.
Refusal read_lut(DcmDataset& data, DataSet& set) {
  DcmItem* lut = nullptr;
  if (data.findAndGetSequenceItem(DCM_VOILUTSequence, lut, 0).bad() || lut == nullptr) return {};
  Uint16 count = 0, first = 0, bits = 0;
  DcmElement* descriptor = nullptr;
  if (lut->findAndGetElement(DCM_LUTDescriptor, descriptor).bad() ||
      !value_bits(*lut, DCM_LUTDescriptor, count, 0) || !value_bits(*lut, DCM_LUTDescriptor, first, 1) ||
      !value_bits(*lut, DCM_LUTDescriptor, bits, 2))
    return refusal(Problem::kMissing, "LUT Descriptor");
  // The first input mapped is signed when the descriptor is.
  const bool signed_descriptor = descriptor->getVR() == EVR_SS;
  if (bits < 8 || bits > 16) return refusal(Problem::kBadValue, "LUT Descriptor bits", std::to_string(bits));
  const std::size_t entries = count == 0 ? 65536 : count;
  const Uint16* values = nullptr;
  unsigned long held = 0;
  if (lut->findAndGetUint16Array(DCM_LUTData, values, &held).bad() || values == nullptr)
    return refusal(Problem::kMissing, "LUT Data");
  if (held < entries) return refusal(Problem::kBadValue, "LUT Data of entries", std::to_string(held));
  set.has_lut = true;
  set.lut.first = signed_descriptor ? static_cast<Sint16>(first) : first;
  set.lut.bits = bits;
  set.lut.entries.assign(values, values + entries);
  return {};
}

// The VOI LUT Function, when the file gives one.
Refusal read_function(DcmDataset& data, DataSet& set) {
  OFString function;
  if (data.findAndGetOFString(DCM_VOILUTFunction, function).bad() || function.empty()) return {};
  set.function_given = true;
  if (function == "LINEAR")
    set.function = WindowFunction::kLinear;
  else if (function == "LINEAR_EXACT")
    set.function = WindowFunction::kLinearExact;
  else if (function == "SIGMOID")
    set.function = WindowFunction::kSigmoid;
  else
    return refusal(Problem::kBadValue, "VOI LUT Function", function.c_str());
  return {};
}

Refusal read_attributes(DcmDataset& data, DataSet& set) {
  Refusal why = read_layout(data, set);
  if (why.problem == Problem::kNone) why = read_rescales(data, set);
  if (why.problem != Problem::kNone) return why;
  read_padding(data, set);
  why = read_windows(data, set);
  if (why.problem == Problem::kNone) why = read_lut(data, set);
  if (why.problem == Problem::kNone) why = read_function(data, set);
  return why;
}

}  // namespace

bool supported() { return true; }

Codecs::Codecs() {
  // The toolkit's warnings would go to standard error, beside the program's.
  OFLog::configure(OFLogger::OFF_LOG_LEVEL);
  DcmRLEDecoderRegistration::registerCodecs();
  DJDecoderRegistration::registerCodecs();
  DJLSDecoderRegistration::registerCodecs();
}

Codecs::~Codecs() {
  DJLSDecoderRegistration::cleanup();
  DJDecoderRegistration::cleanup();
  DcmRLEDecoderRegistration::cleanup();
}

namespace {

constexpr const char* kDeflatedSyntax = "1.2.840.10008.1.2.1.99";

// A file descriptor that closes itself.
struct OwnedFile {
  int fd = -1;
  OwnedFile() = default;
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  ~OwnedFile() {
    if (fd >= 0) ::close(fd);
  }
};

// What a reading holds of the jobs' budget: granted once, before its first
// copy in memory or its pixel data, for the most that they may come to
// together, and given back as the reading learns what it needs.  A grant
// asked for once more is only checked against the first.
class Reservation {
 public:
  explicit Reservation(const ReadOptions& options) : options_(options) {}
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  bool made() const { return made_; }
  std::size_t held() const { return held_; }
  std::size_t most() const { return options_.most; }
  bool cover(std::size_t bytes) {
    if (made_) return bytes <= held_;
    made_ = true;
    if (options_.reserve && !options_.reserve(bytes)) return false;
    held_ = bytes;
    return true;
  }
  // Keeps `bytes` of the grant and gives back the rest.
  void keep(std::size_t bytes) {
    if (bytes >= held_) return;
    if (options_.reserve && options_.give_back) options_.give_back(held_ - bytes);
    held_ = bytes;
  }

 private:
  const ReadOptions& options_;
  bool made_ = false;
  std::size_t held_ = 0;
};

// The bytes of a copy in memory, an unnamed file, where the toolkit reads
// it as it reads any file: by name, leaving long values there.
std::string write_all(int fd, const unsigned char* data, std::size_t size) {
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = ::write(fd, data + at, size - at);
    if (n <= 0) return std::string("no memory for its copy: ") + std::strerror(errno);
    at += static_cast<std::size_t>(n);
  }
  return "";
}

std::string make_copy(OwnedFile& copy) {
  copy.fd = ::memfd_create("denwin-data-set", MFD_CLOEXEC);
  return copy.fd < 0 ? std::string("no memory for its copy: ") + std::strerror(errno) : "";
}

// Inflates the raw deflate stream that `file` holds from where it stands,
// at most `most` bytes of it, into `out`, or only counting them when
// there is none; a reason when it cannot, or "".
std::string inflate_stream(std::FILE* file, std::uint64_t most, int out, std::uint64_t& total) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return "no memory to inflate its data set";
  std::vector<unsigned char> in(1 << 16), produced_bytes(1 << 16);
  total = 0;
  std::string reason;
  bool at_end = false;  // of the file
  int status = Z_OK;
  while (status != Z_STREAM_END && reason.empty()) {
    if (stream.avail_in == 0 && !at_end) {
      const std::size_t n = std::fread(in.data(), 1, in.size(), file);
      at_end = n == 0;
      stream.next_in = in.data();
      stream.avail_in = static_cast<uInt>(n);
    }
    stream.next_out = produced_bytes.data();
    stream.avail_out = static_cast<uInt>(produced_bytes.size());
    status = inflate(&stream, Z_NO_FLUSH);
    // No progress with the file read whole: the stream's end is missing,
    // and what came before stands.
    if (status == Z_BUF_ERROR && at_end) break;
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      reason = "its deflated data set cannot be inflated";
      break;
    }
    const std::size_t produced = produced_bytes.size() - stream.avail_out;
    total += produced;
    if (total > most) {
      reason = "its deflated data set inflates to more than " + std::to_string(most) + " bytes";
      break;
    }
    if (out >= 0) reason = write_all(out, produced_bytes.data(), produced);
  }
  inflateEnd(&stream);
  return reason;
}

// A deflated data set's elements inflated into a copy in memory, as
// explicit little-endian elements.  The toolkit reads a deflated stream
// whole, allocating each element at the length it claims, while from a
// file it leaves an element longer than kMostReadAtOnce where it is until
// asked for it: so the program inflates the stream itself, bounded.  The
// stream is inflated twice when no grant is made yet, first only to
// count: then the grant covers the copy and the samples that its pixel
// data may give, two bytes a byte at most.  `in_use` is what the reading
// already holds, and grows by the copy.  An empty reason and no
// descriptor when `path` is no deflated data set.
std::string inflate_deflated(const char* path, Reservation& reservation, std::uint64_t& in_use,
                             OwnedFile& inflated) {
  DcmFileFormat meta_only;
  // Stops at the first element after the header, before its value.
  if (meta_only
          .loadFileUntilTag(path, EXS_Unknown, EGL_noChange, kMostReadAtOnce, ERM_fileOnly,
                            DcmTagKey(0x0003, 0x0000))
          .bad())
    return "";
  OFString syntax;
  DcmMetaInfo* meta = meta_only.getMetaInfo();
  if (meta == nullptr || meta->findAndGetOFString(DCM_TransferSyntaxUID, syntax).bad() ||
      syntax != kDeflatedSyntax)
    return "";
  Uint32 group_length = 0;
  if (meta->findAndGetUint32(DCM_FileMetaInformationGroupLength, group_length).bad())
    return "its deflated data set has no File Meta Information Group Length";
  // The preamble, "DICM", the group length element (12 bytes), the rest.
  const long start = 128 + 4 + 12 + static_cast<long>(group_length);
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return "its deflated data set cannot be read";
  std::string reason;
  std::uint64_t total = 0;
  if (std::fseek(file, start, SEEK_SET) != 0) {
    reason = "its deflated data set cannot be read";
  } else if (!reservation.made()) {
    reason = inflate_stream(file, kMostCopied, -1, total);
    const std::uint64_t most = std::min<std::uint64_t>(total * 3, reservation.most());
    if (reason.empty() && !reservation.cover(static_cast<std::size_t>(most)))
      reason = "no memory for its inflated data set";
    if (reason.empty() && std::fseek(file, start, SEEK_SET) != 0)
      reason = "its deflated data set cannot be read";
  }
  if (reason.empty()) reason = make_copy(inflated);
  if (reason.empty()) {
    const std::uint64_t room = reservation.held() > in_use ? reservation.held() - in_use : 0;
    reason = inflate_stream(file, std::min<std::uint64_t>(kMostCopied, room), inflated.fd, total);
    in_use += total;
  }
  std::fclose(file);
  return reason;
}

// Loads the data set at `path` into `format`, a deflated one from its
// inflated copy, which `inflated` then holds open for the elements left
// in it; a bad condition's text, or "".
std::string load(const char* path, bool without_header, bool until_pixel_data, DcmFileFormat& format,
                 Reservation& reservation, std::uint64_t& in_use, OwnedFile& inflated) {
  const std::string refused = inflate_deflated(path, reservation, in_use, inflated);
  if (!refused.empty()) return refused;
  std::string source = path;
  E_TransferSyntax syntax = EXS_Unknown;
  E_FileReadMode mode = without_header ? ERM_autoDetect : ERM_fileOnly;
  if (inflated.fd >= 0) {
    source = "/proc/self/fd/" + std::to_string(inflated.fd);
    syntax = EXS_LittleEndianExplicit;
    mode = ERM_dataset;
  }
  const OFCondition loaded =
      until_pixel_data
          ? format.loadFileUntilTag(source.c_str(), syntax, EGL_noChange, kMostReadAtOnce, mode,
                                    DCM_PixelData)
          : format.loadFile(source.c_str(), syntax, EGL_noChange, kMostReadAtOnce, mode);
  return loaded.bad() ? std::string(loaded.text()) : std::string();
}

// Copies what a pipe or a device still holds after its first bytes,
// already read, into `copy`: at most kMostCopied bytes in all.
Refusal copy_stream(platform::Handle file, const ReadOptions& options, OwnedFile& copy,
                    std::int64_t& size) {
  std::string reason = make_copy(copy);
  if (reason.empty()) reason = write_all(copy.fd, options.start, options.start_size);
  if (!reason.empty()) return refusal(Problem::kUnreadable, reason);
  std::vector<unsigned char> buffer(1 << 16);
  std::uint64_t total = options.start_size;
  for (;;) {
    const long n = platform::read_some(file, buffer.data(), buffer.size());
    if (n < 0) return refusal(Problem::kUnreadable, std::strerror(errno));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > kMostCopied) return refusal(Problem::kLongStream, std::to_string(kMostCopied));
    reason = write_all(copy.fd, buffer.data(), static_cast<std::size_t>(n));
    if (!reason.empty()) return refusal(Problem::kUnreadable, reason);
  }
  size = static_cast<std::int64_t>(total);
  return {};
}

}  // namespace

bool read_name_attributes(const char* path, bool without_header, NameAttributes& out) {
  static std::once_flag silenced;
  std::call_once(silenced, [] { OFLog::configure(OFLogger::OFF_LOG_LEVEL); });
  // Read before any job runs, beside no other reading: no budget.
  const ReadOptions unbounded{};
  Reservation reservation(unbounded);
  reservation.cover(SIZE_MAX);
  std::uint64_t in_use = 0;
  DcmFileFormat format;
  OwnedFile inflated;
  if (!load(path, without_header, true, format, reservation, in_use, inflated).empty()) return false;
  out.bytes = static_cast<std::int64_t>(OFStandard::getFileSize(path));
  DcmDataset& data = *format.getDataset();
  OFString text;
  long frames = 1;
  if (data.findAndGetOFString(DCM_NumberOfFrames, text).good() && is_unsigned_integer(text, frames) &&
      frames >= 1)
    out.frames = frames;
  const auto whole = [&](const DcmTagKey& tag, std::string& value) {
    OFString all;
    if (data.findAndGetOFStringArray(tag, all).bad()) return;
    value.assign(all.c_str(), all.size());
    const std::size_t first = value.find_first_not_of(' ');
    const std::size_t last = value.find_last_not_of(' ');
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
  };
  whole(DCM_InstanceNumber, out.instance);
  whole(DCM_SeriesNumber, out.series);
  return true;
}

namespace {

// The name the toolkit reads the file by: the open file itself, never its
// name again, or for a pipe or a device its copy in memory, which `copy`
// then holds and `in_use` counts.  `file_size` the bytes there are.
Refusal name_to_read(platform::Handle file, const ReadOptions& options, Reservation& reservation,
                     OwnedFile& copy, std::int64_t& file_size, std::uint64_t& in_use, std::string& path) {
  if (platform::regular_file_size(file, file_size)) {
    path = "/proc/self/fd/" + std::to_string(file);
    return {};
  }
  // A pipe or a device, read once into memory: its size is known only
  // once it is read, so it holds the whole budget while it is read.
  if (!reservation.cover(reservation.most())) return refusal(Problem::kLongStream, std::to_string(kMostCopied));
  const Refusal copied = copy_stream(file, options, copy, file_size);
  if (copied.problem != Problem::kNone) return copied;
  in_use = static_cast<std::uint64_t>(file_size);
  path = "/proc/self/fd/" + std::to_string(copy.fd);
  return {};
}

// The samples of encapsulated pixel data, `samples` of them taking
// `needed` bytes once decoded: JPEG 2000 by OpenJPEG, the others by the
// toolkit's codecs.
Refusal encapsulated_samples(DcmDataset& data, DcmElement* element, std::int64_t file_size,
                             std::int64_t samples, std::int64_t needed, const StoredBits& stored,
                             DataSet& set) {
  const E_TransferSyntax syntax = data.getOriginalXfer();
  const DcmXfer transfer(syntax);
  const char* uid = transfer.getXferID();
  // Encapsulated pixel data is the toolkit's pixel data element; a value
  // of another kind under that tag (read with another VR) is none.
  if (element->ident() != EVR_PixelData) return refusal(Problem::kNoPixelData);
  auto& pixels = static_cast<DcmPixelData&>(*element);
  DcmPixelSequence* sequence = nullptr;
  if (pixels.getEncapsulatedRepresentation(syntax, nullptr, sequence).bad() || sequence == nullptr)
    return refusal(Problem::kNoPixelData);
  // Every fragment is in the file: none claims more than it holds.
  std::int64_t fragments = 0;
  for (unsigned long i = 0; i < sequence->card(); ++i) {
    DcmPixelItem* item = nullptr;
    if (sequence->getItem(item, i).good()) fragments += item->getLength();
  }
  if (fragments > file_size)
    return refusal(Problem::kShortPixelData, std::to_string(file_size), std::to_string(fragments));
  if (is_jpeg_2000(uid)) {
    set.samples.resize(static_cast<std::size_t>(samples));
    return jpeg_2000_frames(*sequence, set, stored);
  }
  if (!DcmCodecList::canChangeCoding(syntax, EXS_LittleEndianExplicit)) {
    const char* name = transfer.getXferName();
    return refusal(Problem::kSyntax, uid,
                   name != nullptr && std::strcmp(name, "Unknown Transfer Syntax") != 0 ? name : "");
  }
  const OFCondition decoded = data.chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
  if (decoded.bad() || !data.canWriteXfer(EXS_LittleEndianExplicit))
    return refusal(Problem::kDecodeFailed, decoded.bad() ? decoded.text() : "no decoder took it");
  if (data.findAndGetElement(DCM_PixelData, element).bad() || element == nullptr)
    return refusal(Problem::kNoPixelData);
  if (static_cast<std::int64_t>(element->getLength()) < needed)
    return refusal(Problem::kShortPixelData, std::to_string(element->getLength()), std::to_string(needed));
  set.samples.resize(static_cast<std::size_t>(samples));
  return native_samples(*element, set, stored);
}

// The pixel data's samples, within the grant, of which `kept`, on
// success, the bytes the samples hold from now on; `in_use` the bytes
// of the copies in memory, `file_size` the most any value may hold.
Refusal read_pixel_data(DcmDataset& data, std::int64_t file_size, std::uint64_t in_use,
                        Reservation& reservation, DataSet& set, std::size_t& kept) {
  DcmElement* element = nullptr;
  if (data.findAndGetElement(DCM_PixelData, element).bad() || element == nullptr)
    return refusal(Problem::kNoPixelData);
  const std::int64_t frame_samples = static_cast<std::int64_t>(set.rows) * set.columns;
  const std::int64_t samples = frame_samples * set.frames;
  const std::int64_t needed = samples * (set.bits_allocated / 8);
  // The samples take a word each, read straight from the file; decoded by
  // the toolkit, as much again.
  const auto grant = [&](std::int64_t bytes) {
    if (!reservation.cover(static_cast<std::size_t>(in_use + static_cast<std::uint64_t>(bytes))))
      return false;
    kept = static_cast<std::size_t>(samples * 2);
    return true;
  };
  if (samples * 4 > std::numeric_limits<std::int32_t>::max())
    return refusal(Problem::kTooLarge, std::to_string(samples * 2));
  const StoredBits stored{(1u << set.bits_stored) - 1, set.is_signed ? 1u << (set.bits_stored - 1) : 0};
  if (!DcmXfer(data.getOriginalXfer()).isEncapsulated()) {
    const std::int64_t claimed = element->getLength();
    if (claimed > file_size)
      return refusal(Problem::kShortPixelData, std::to_string(file_size), std::to_string(needed));
    if (claimed < needed)
      return refusal(Problem::kShortPixelData, std::to_string(claimed), std::to_string(needed));
    if (!grant(samples * 2)) return refusal(Problem::kTooLarge, std::to_string(samples * 2));
    set.samples.resize(static_cast<std::size_t>(samples));
    return native_samples(*element, set, stored);
  }
  if (!grant(samples * 4)) return refusal(Problem::kTooLarge, std::to_string(samples * 2));
  return encapsulated_samples(data, element, file_size, samples, needed, stored, set);
}

// The reading of read_data_set(): `kept`, on success, the bytes of the
// grant that the samples hold from now on.  Its copies in memory and the
// toolkit's data set are gone when it returns.
Refusal read_into(platform::Handle file, const ReadOptions& options, Reservation& reservation,
                  DataSet& set, std::size_t& kept) {
  std::int64_t file_size = 0;
  std::uint64_t in_use = 0;  // bytes of the copies in memory
  OwnedFile copy;
  std::string path;
  const Refusal unnamed = name_to_read(file, options, reservation, copy, file_size, in_use, path);
  if (unnamed.problem != Problem::kNone) return unnamed;
  DcmFileFormat format;
  OwnedFile inflated;
  const std::string unloaded =
      load(path.c_str(), options.without_header, false, format, reservation, in_use, inflated);
  if (!unloaded.empty()) return refusal(Problem::kUnreadable, unloaded);
  // A deflated data set's elements are in its inflated copy.
  if (inflated.fd >= 0 && !platform::regular_file_size(inflated.fd, file_size))
    return refusal(Problem::kUnreadable, "its inflated data set cannot be read");
  DcmDataset& data = *format.getDataset();
  // Bytes of anything parse as some data set when no header says what
  // they are: one with neither of these is none.
  if (!data.tagExists(DCM_Rows) && !data.tagExists(DCM_PixelData))
    return refusal(Problem::kUnreadable, "it holds neither Rows nor Pixel Data");
  const Refusal attributes = read_attributes(data, set);
  if (attributes.problem != Problem::kNone) return attributes;
  return read_pixel_data(data, file_size, in_use, reservation, set, kept);
}

}  // namespace

Refusal read_data_set(platform::Handle file, const ReadOptions& options, DataSet& set) {
  // The toolkit's warnings would go to standard error, beside the
  // program's own messages, whoever calls this.
  static std::once_flag silenced;
  std::call_once(silenced, [] { OFLog::configure(OFLogger::OFF_LOG_LEVEL); });
  Reservation reservation(options);
  std::size_t kept = 0;
  const Refusal why = read_into(file, options, reservation, set, kept);
  if (why.problem != Problem::kNone) {
    set.samples = std::vector<std::uint16_t>();
    kept = 0;
  }
  reservation.keep(kept);
  set.reserved = options.reserve ? reservation.held() : 0;
  return why;
}

}  // namespace denwin::dicom
