#include "dicom/dicom_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace denwin::dicom {
namespace {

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

}  // namespace
}  // namespace denwin::dicom
