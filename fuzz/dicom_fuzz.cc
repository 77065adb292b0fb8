// Fuzzes the DICOM reader: the input is a file's bytes, read as a data set
// as denwin-series reads one (with its header, and under --input=dicom
// without).  Whatever the bytes, the reader either refuses them, saying
// why, or hands on what it promises: Rows and Columns within 1..16384,
// as many stored values as the frames hold, each within the range of its
// Bits Stored and signedness, a slope that is not 0; and the levels of
// every stored value through the data set's traits are those of the plain
// window with MONOCHROME1, the padding and --invert applied here in their
// order.  The same bytes read from a pipe give the same data set.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "convert/sample_mapping.h"
#include "dicom/dicom_reader.h"
#include "fuzz_arguments.h"

using fuzz::expect;

namespace {

const denwin::dicom::Codecs& codecs() {
  static const denwin::dicom::Codecs registered;
  return registered;
}

// A file of the input's bytes, made once and rewritten for each input.
int input_file() {
  static const int fd = [] {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
                          "/denwin-dicom-fuzz-XXXXXX";
    const int made = mkstemp(&pattern[0]);
    expect(made >= 0);
    unlink(pattern.c_str());
    return made;
  }();
  return fd;
}

void check(const denwin::dicom::DataSet& set) {
  expect(set.rows >= 1 && set.rows <= denwin::kLargestSide);
  expect(set.columns >= 1 && set.columns <= denwin::kLargestSide);
  expect(set.frames >= 1);
  expect(set.samples.size() == set.frame_samples() * static_cast<std::size_t>(set.frames));
  expect(set.rescale.slope != 0);
  expect(set.bits_stored >= 1 && set.bits_stored <= set.bits_allocated);
  const std::int32_t low = set.is_signed ? -(1 << (set.bits_stored - 1)) : 0;
  const std::int32_t high = low + (1 << set.bits_stored) - 1;
  for (const std::uint16_t word : set.samples) {
    const std::int32_t value = set.is_signed ? static_cast<std::int16_t>(word) : word;
    expect(value >= low && value <= high);
  }
  // The traits' order against the plain window's levels.
  denwin::WindowRule rule;
  rule.lower = -1024;
  rule.upper = 1024;
  rule.no_data = denwin::NoData::kDensity;
  const denwin::SampleMapping plain(set.format(), set.rescale, rule);
  const denwin::ImageTraits traits{set.monochrome1, set.padded, set.padding_low,
                                   set.padding_high, denwin::NoData::kWhite, true};
  const denwin::SampleMapping mapped(set.format(), set.rescale, rule, traits);
  for (std::size_t i = 0; i < set.samples.size() && i < 4096; ++i) {
    const auto lane = static_cast<std::int16_t>(set.is_signed ? set.samples[i] : set.samples[i] ^ 0x8000u);
    int level = plain.table_level(lane);
    if (set.monochrome1) level = 255 - level;
    const std::int32_t stored = set.is_signed ? static_cast<std::int16_t>(set.samples[i]) : set.samples[i];
    if (set.is_padding(stored)) level = 255;
    level = 255 - level;
    expect(mapped.table_level(lane) == level);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  codecs();
  const int fd = input_file();
  expect(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = write(fd, data + at, size - at);
    expect(n > 0);
    at += static_cast<std::size_t>(n);
  }
  for (const bool without_header : {false, true}) {
    denwin::dicom::ReadOptions options;
    options.without_header = without_header;
    // The memory rule of a run, smaller: the fuzzer's own limit is 2 GiB.
    options.most = std::size_t{256} << 20;
    options.reserve = [](std::size_t bytes) { return bytes <= (std::size_t{256} << 20); };
    denwin::dicom::DataSet set;
    const denwin::dicom::Refusal why = denwin::dicom::read_data_set(fd, options, set);
    if (why.problem == denwin::dicom::Problem::kNone) check(set);
    // The same bytes from a pipe, its first ones already read as a job
    // reads them, give the same data set, unless the copy in memory that a
    // pipe is read into leaves too little room for it, or too much.
    int ends[2];
    if (pipe(ends) != 0) continue;
    const std::size_t start = size < denwin::dicom::kMarkerEnd ? size : denwin::dicom::kMarkerEnd;
    bool written = fcntl(ends[1], F_SETPIPE_SZ, 1 << 20) >= static_cast<int>(size);
    for (std::size_t at = start; written && at < size;) {
      const ssize_t n = write(ends[1], data + at, size - at);
      written = n > 0;
      at += written ? static_cast<std::size_t>(n) : 0;
    }
    close(ends[1]);
    if (written) {
      options.start = data;
      options.start_size = start;
      denwin::dicom::DataSet piped;
      const denwin::dicom::Refusal piped_why = denwin::dicom::read_data_set(ends[0], options, piped);
      const auto for_memory = [](const denwin::dicom::Refusal& refusal) {
        return refusal.problem == denwin::dicom::Problem::kTooLarge ||
               (refusal.problem == denwin::dicom::Problem::kUnreadable &&
                (refusal.detail.find("memory") != std::string::npos ||
                 refusal.detail.find("inflates to more than") != std::string::npos));
      };
      if (why.problem == denwin::dicom::Problem::kNone &&
          piped_why.problem == denwin::dicom::Problem::kNone) {
        expect(piped.rows == set.rows && piped.columns == set.columns &&
               piped.frames == set.frames && piped.samples == set.samples);
      } else if ((why.problem == denwin::dicom::Problem::kNone) !=
                 (piped_why.problem == denwin::dicom::Problem::kNone)) {
        expect(for_memory(why.problem == denwin::dicom::Problem::kNone ? piped_why : why));
      }
    }
    close(ends[0]);
  }
  return 0;
}
