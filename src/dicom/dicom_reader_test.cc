#include "dicom/dicom_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "dicom_bytes.h"
#include "test_files.h"

namespace denwin::dicom {
namespace {

using denwin_test::Bytes;
using denwin_test::dicom_file;
using denwin_test::put_element;
using denwin_test::put_grey16_layout;
using denwin_test::put_little_endian;
using denwin_test::TempDir;
using denwin_test::write_file;

// Decimal strings as data sets write them, exactly, in units of 10^-9.
TEST(DecimalString, ReadsEveryFormExactly) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"1", 1000000000},         {" -1024 ", -1024000000000},  {"+0.5", 500000000},
      {"1E-3", 1000000},         {"1e-3", 1000000},            {"2.5E2", 250000000000},
      {".25", 250000000},        {"3.", 3000000000},           {"0.000000001", 1},
      {"1.0000000000", 1000000000}, {"0.000001E3", 1000000},   {"-0", 0},
      {"1E-9", 1},               {"999999999", 999999999000000000}, {"12.5E+1", 125000000000},
      {"0E-20", 0},
  };
  for (const auto& [text, nanos] : cases) {
    std::int64_t value = 42;
    EXPECT_TRUE(read_decimal_string(text, value)) << text;
    EXPECT_EQ(nanos, value) << text;
  }
}

// Anything else, and values that units of 10^-9 cannot hold, are refused.
TEST(DecimalString, RefusesWhatItCannotHoldExactly) {
  for (const char* text : {"", " ", "1x", "x1", ".", "1E", "E3", "1..2", "--1", "1 2", "0.0000000001",
                           "1E-10", "1000000000", "1E9", "1E1001", "0x10", "1,5", "nan"}) {
    std::int64_t value = 0;
    EXPECT_FALSE(read_decimal_string(text, value)) << text;
  }
}

TEST(Marker, StandsAtBytes128To131) {
  std::uint8_t bytes[kMarkerEnd] = {};
  EXPECT_FALSE(has_marker(bytes, sizeof bytes));
  bytes[128] = 'D';
  bytes[129] = 'I';
  bytes[130] = 'C';
  bytes[131] = 'M';
  EXPECT_TRUE(has_marker(bytes, sizeof bytes));
  EXPECT_FALSE(has_marker(bytes, sizeof bytes - 1)) << "a file of 131 bytes";
}

// The bytes of a data set written here, explicit VR little endian: a
// 64 x 64 frame of 16-bit unsigned samples, sample i being i, after a
// document of 64 KiB.
constexpr int kSide = 64;

Bytes elements() {
  Bytes out;
  put_grey16_layout(out, kSide, kSide, 0);
  // A long value besides, which makes the data set's copy far larger than
  // its samples.
  put_element(out, 0x0042, 0x0011, "OB", Bytes(65536, 7));
  Bytes pixels;
  for (int i = 0; i < kSide * kSide; ++i) put_little_endian(pixels, static_cast<std::uint32_t>(i), 2);
  put_element(out, 0x7FE0, 0x0010, "OW", pixels);
  return out;
}

// `data` as a raw deflate stream of stored blocks.
Bytes deflated(const Bytes& data) {
  Bytes out;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
    out.push_back(at + n == data.size() ? 1 : 0);
    put_little_endian(out, static_cast<std::uint32_t>(n), 2);
    put_little_endian(out, static_cast<std::uint32_t>(~n & 0xffff), 2);
    out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
    at += n;
  }
  return out;
}

// What a reading asked of the budget, and gave back.
struct Grants {
  std::vector<std::size_t> asked;
  std::size_t given_back = 0;
};

Refusal read_file_as_data_set(const std::string& path, Grants& grants, DataSet& set) {
  ReadOptions options;
  options.reserve = [&](std::size_t bytes) {
    grants.asked.push_back(bytes);
    return true;
  };
  options.give_back = [&](std::size_t bytes) { grants.given_back += bytes; };
  options.most = std::size_t{1100} << 20;
  platform::Handle file;
  EXPECT_TRUE(platform::open_for_reading(path.c_str(), file));
  const Refusal why = read_data_set(file, options, set);
  platform::close_file(file);
  return why;
}

// A reading asks the budget once, before it holds anything large, for all
// it will hold at once: a deflated data set's copy in memory as well as
// the samples; and keeps, once read, only what the samples take.  So the
// jobs in flight hold no more than the budget together, and none waits
// for more while holding some.
TEST(DataSetReading, AsksTheBudgetOnceForItsCopiesAndSamples) {
  if (!supported()) GTEST_SKIP() << "a build that reads no data sets";
  const Codecs codecs;
  const TempDir dir;
  const std::size_t samples_bytes = std::size_t{2} * kSide * kSide;
  const Bytes plain = elements();
  const struct {
    const char* name;
    Bytes file;
    std::size_t copied;  // bytes of its copy in memory
  } cases[] = {
      {"explicit", dicom_file("1.2.840.10008.1.2.1", plain), 0},
      {"deflated", dicom_file("1.2.840.10008.1.2.1.99", deflated(plain)), plain.size()},
  };
  for (const auto& c : cases) {
    write_file(dir.file(c.name), c.file);
    Grants grants;
    DataSet set;
    const Refusal why = read_file_as_data_set(dir.file(c.name), grants, set);
    ASSERT_EQ(Problem::kNone, why.problem) << c.name << ": " << why.detail;
    ASSERT_EQ(1u, grants.asked.size()) << c.name;
    EXPECT_GE(grants.asked[0], c.copied + samples_bytes) << c.name;
    EXPECT_EQ(samples_bytes, set.reserved) << c.name;
    EXPECT_EQ(grants.asked[0] - samples_bytes, grants.given_back) << c.name;
    ASSERT_EQ(static_cast<std::size_t>(kSide * kSide), set.samples.size()) << c.name;
    EXPECT_EQ(4095, set.samples.back()) << c.name;
  }
}

// A data set that cannot be converted keeps nothing of its grant.
TEST(DataSetReading, GivesBackItsWholeGrantWhenItFails) {
  if (!supported()) GTEST_SKIP() << "a build that reads no data sets";
  const Codecs codecs;
  const TempDir dir;
  Bytes plain = elements();
  plain.resize(plain.size() - 2);  // the pixel data a sample short
  for (const auto& [name, syntax, data] :
       {std::make_tuple("short", "1.2.840.10008.1.2.1", plain),
        std::make_tuple("short-deflated", "1.2.840.10008.1.2.1.99", deflated(plain))}) {
    write_file(dir.file(name), dicom_file(syntax, data));
    Grants grants;
    DataSet set;
    EXPECT_NE(Problem::kNone, read_file_as_data_set(dir.file(name), grants, set).problem) << name;
    std::size_t asked = 0;
    for (const std::size_t bytes : grants.asked) asked += bytes;
    EXPECT_EQ(asked, grants.given_back) << name;
    EXPECT_EQ(0u, set.reserved) << name;
  }
}

}  // namespace
}  // namespace denwin::dicom
