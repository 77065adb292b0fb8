/*
 * Checks the decimal reader, the decimal printer and the window rule against literal expected
 * results. The cases sit at the edges: the largest magnitudes accepted, one unit of 10^-9 either
 * side of a level's start, and values too wide for 64 bits.
 */
#include "density/rescale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace denwin {
namespace {

// Accepted texts must give the exact count of 10^-9 units, and rejected ones must return false.
// The two longest accepted values lie one unit inside the limit of 10^9 on either side.
TEST(ReadDecimal, TakesPlainDecimalsExactly) {
  const std::vector<std::pair<std::string, std::int64_t>> good = {
      {"1", 1000000000},
      {"-1024", -1024000000000},
      {"+0.5", 500000000},
      {"1.25", 1250000000},
      {"-0.000000001", -1},
      {"0", 0},
      {"-0", 0},
      {"007.100", 7100000000},
      {"999999999.999999999", 999999999999999999},
      {"-999999999.999999999", -999999999999999999},
      {"000000012", 12000000000},
      {"-000000001.000000000", -1000000000},
  };
  for (const auto& [text, nanos] : good) {
    std::int64_t value = 42;
    EXPECT_TRUE(read_decimal(text.c_str(), value)) << text;
    EXPECT_EQ(nanos, value) << text;
  }
  // Long digit runs such as "99999999999999999999" would overflow 64 bits if the whole part did
  // not saturate, so they check that path as well as the refusal.
  for (const char* bad : {"", "-", "+", ".5", "1.", "1.0000000001", "1e3", "0x10", " 1", "1 ",
                          "1,5", "--1", "1000000000", "9999999999999", "9999999999999.99999",
                          "-1000000000.5", "99999999999999999999", "1.2.3", "١",
                          // Ten digits, however many of them are leading zeros.
                          "0000000001", "-0000000000", "0000000012.5"}) {
    std::int64_t value = 42;
    EXPECT_FALSE(read_decimal(bad, value)) << bad;
  }
}

TEST(DecimalText, PrintsAsManyDigitsAsTheValueNeeds) {
  // The two long values are densities of extreme stored values at the steepest slope: 65536 *
  // (10^18 - 1) needs more than 64 bits, and prints as 65536 * 10^9 less 0.000065536.
  const std::vector<std::pair<Nanos, std::string>> cases = {
      {0, "0"},
      {-1024000000000, "-1024"},
      {500000000, "0.5"},
      {-500000000, "-0.5"},
      {1, "0.000000001"},
      {-1, "-0.000000001"},
      {1250000000, "1.25"},
      {static_cast<Nanos>(65535) * 999999999999999999 + 999999999999999999,
       "65535999999999.999934464"},
      {static_cast<Nanos>(-65535) * 999999999999999999, "-65534999999999.999934465"},
      {10000000000, "10"},
  };
  for (const auto& [nanos, text] : cases) EXPECT_EQ(text, decimal_text(nanos));
}

// The rule of window.h on densities between whole numbers: a density just
// below a level's start still has the level below.
TEST(ExactLevel, FollowsTheWindowRuleBetweenWholeNumbers) {
  struct Case {
    std::int64_t lower, upper;
    Nanos density;
    int level;
  };
  // Neighbouring densities pin the rounding down: -16000 exactly is black under 0..255, and one
  // unit less is white. In -20000..-10000 that same density is 3999.999999999 above the lower
  // bound, and 255 * 3999.999999999 / 10000 = 101.99... gives 101. The widest window spans 2^32 -
  // 1, where the scaled product exceeds 64 bits.
  const std::vector<Case> cases = {
      {0, 255, 1000000000, 1},
      {0, 255, 999999999, 0},
      {0, 255, 254999999999, 254},
      {0, 255, 255000000000, 255},
      {0, 255, -1, 0},
      {0, 255, -16000000000000, 0},
      {0, 255, -16000000000001, 255},
      {-20000, -10000, -16000000000001, 101},  // inside the window: no data only below it
      {-20000, -10000, -20000000000001, 255},
      {0, 2, 999999999, 127},
      {0, 2, 1000000000, 127},
      {0, 2, 1003921569, 128},  // 255 * 1.003921569 / 2 = 128.0000000...
      {0, 2, 1003921568, 127},
      {-2147483648, 2147483647, 0, 127},
      {-2147483648, 2147483647, -2147483648000000000, 0},
      {-2147483648, 2147483647, static_cast<Nanos>(2147483647) * kNanosPerUnit - 1, 254},
      {-2147483648, 2147483647, static_cast<Nanos>(-3000000000) * kNanosPerUnit, 255},
      {40000, 41000, 65535000000000, 255},
      {40000, 41000, 40500000000000, 127},
  };
  // The density is printed through decimal_text because standard streams have no output operator
  // for a 128-bit integer.
  for (const Case& c : cases)
    EXPECT_EQ(c.level, exact_level(c.density, c.lower, c.upper))
        << c.lower << ".." << c.upper << " at " << decimal_text(c.density);
}

}  // namespace
}  // namespace denwin
