#include "density/window_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "density/window.h"

namespace denwin {
namespace {

constexpr Nanos kUnit = kNanosPerUnit;

WindowRule centred(WindowFunction function, std::int64_t centre, std::int64_t width) {
  WindowRule rule;
  rule.function = function;
  rule.centre = centre;
  rule.width = width;
  return rule;
}

WindowRule bounds(std::int64_t lower, std::int64_t upper) {
  WindowRule rule;
  rule.lower = lower;
  rule.upper = upper;
  return rule;
}

int level_at(const LevelSteps& steps, std::int64_t density) {
  return steps.level(static_cast<Nanos>(density) * kUnit);
}

// The steps of the bounds rule give map_density's level for every sample.
TEST(LevelSteps, BoundsRuleIsMapDensity) {
  const std::vector<std::pair<int, int>> windows = {
      {0, 1}, {0, 3}, {0, 255}, {-1000, 1000}, {-32768, 32767}, {-16001, -15999},
      {-20000, -10000}, {-160, 240}, {0, 80}, {-7, 247}, {32766, 32767}};
  for (const auto& [lower, upper] : windows) {
    const LevelSteps steps(bounds(lower, upper));
    const DensityWindow window =
        make_density_window(static_cast<std::int16_t>(lower), static_cast<std::int16_t>(upper));
    int wrong = 0;
    for (int s = -32768; s <= 32767; ++s)
      wrong += level_at(steps, s) != map_density(window, static_cast<std::int16_t>(s));
    EXPECT_EQ(0, wrong) << lower << ".." << upper;
  }
}

// Densities between whole numbers, as a rescale makes them, and windows
// beyond 16 bits: the rule of exact_level.
TEST(LevelSteps, BoundsRuleIsExactLevelBetweenWholeNumbers) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 200; ++i) {
    const std::int64_t lower = static_cast<std::int64_t>(random() % 4000000) - 2000000;
    const std::int64_t upper = lower + 1 + static_cast<std::int64_t>(random() % 70000);
    const LevelSteps steps(bounds(lower, upper));
    for (int j = 0; j < 200; ++j) {
      const Nanos density = static_cast<Nanos>(lower - 20) * kUnit +
                            static_cast<Nanos>(random() % ((upper - lower + 40) * kUnit));
      ASSERT_EQ(exact_level(density, lower, upper), steps.level(density))
          << lower << ".." << upper << " at " << decimal_text(density);
    }
  }
}

struct Case {
  WindowRule rule;
  std::vector<std::pair<int, int>> density_to_level;
};

TEST(LevelSteps, KnownLevels) {
  WindowRule black = centred(WindowFunction::kLinear, -17000, 100);
  black.no_data = NoData::kBlack;
  WindowRule mapped = centred(WindowFunction::kLinear, -17000, 100);
  mapped.no_data = NoData::kDensity;
  WindowRule inverted = bounds(0, 255);
  inverted.invert = true;
  const std::vector<Case> cases = {
      // LINEAR, brain: 0 up to c - 0.5 - 39.5 = 0, 255 above 79, steps of 255 / 79.
      {centred(WindowFunction::kLinear, 40, 80),
       {{-1, 0}, {0, 0}, {1, 3}, {2, 6}, {40, 129}, {78, 251}, {79, 255}, {80, 255}}},
      // Width 1 is a threshold at c - 0.5.
      {centred(WindowFunction::kLinear, 10, 1), {{-32768, 255}, {-16000, 0}, {9, 0}, {10, 255}, {32767, 255}}},
      {centred(WindowFunction::kLinear, 10, 2), {{8, 0}, {9, 0}, {10, 255}, {11, 255}}},
      {centred(WindowFunction::kLinear, 0, 3), {{-2, 0}, {-1, 63}, {0, 191}, {1, 255}}},
      // Width 256: every level is whole, x - c + 128, and none is lost to rounding.
      {centred(WindowFunction::kLinear, 0, 256),
       {{-129, 0}, {-128, 0}, {-127, 1}, {0, 128}, {126, 254}, {127, 255}}},
      // LINEAR_EXACT: 255 (x - c + w / 2) / w.
      {centred(WindowFunction::kLinearExact, 10, 1), {{9, 0}, {10, 127}, {11, 255}}},
      {centred(WindowFunction::kLinearExact, 0, 3), {{-2, 0}, {-1, 42}, {0, 127}, {1, 212}, {2, 255}}},
      {centred(WindowFunction::kLinearExact, 0, 2), {{-1, 0}, {0, 127}, {1, 255}}},
      // SIGMOID: 127 at the centre (127.5), never 255.
      {centred(WindowFunction::kSigmoid, 0, 1), {{-32768, 255}, {-16000, 0}, {-1, 4}, {0, 127}, {1, 250}, {2, 254}, {32767, 254}}},
      {centred(WindowFunction::kSigmoid, 40, 80), {{-100, 0}, {0, 30}, {40, 127}, {80, 224}, {1000, 254}}},
      // The no-data rule below the window, and the window's own edge.
      {centred(WindowFunction::kLinear, -17000, 100), {{-17051, 255}, {-17050, 255}, {-17049, 2}}},
      {black, {{-32768, 0}, {-17050, 0}, {-17049, 2}}},
      {mapped, {{-32768, 0}, {-17050, 0}, {-17049, 2}}},
      // LINEAR_EXACT's first case takes in the edge, c - w / 2; the bounds rule's does not.
      {centred(WindowFunction::kLinearExact, -16000, 10),
       {{-16006, 255}, {-16005, 255}, {-16004, 25}, {-16001, 102}}},
      {bounds(-16005, -15995), {{-16006, 255}, {-16005, 0}, {-16004, 25}, {-16001, 102}}},
      {centred(WindowFunction::kSigmoid, -17000, 100), {{-17051, 255}, {-17050, 30}, {-16001, 254}}},
      {bounds(-17000, -16000), {{-17001, 255}, {-17000, 0}}},
      {inverted, {{-16001, 0}, {-16000, 255}, {0, 255}, {1, 254}, {255, 0}, {256, 0}}},
  };
  for (const Case& c : cases) {
    const LevelSteps steps(c.rule);
    for (const auto& [density, level] : c.density_to_level)
      EXPECT_EQ(level, level_at(steps, density))
          << "function " << static_cast<int>(c.rule.function) << ", centre " << c.rule.centre
          << ", width " << c.rule.width << ", density " << density;
  }
}

// The two rules differ inside the brain window on 67 of its 81 densities,
// by up to 4 levels.
TEST(LevelSteps, LinearDiffersFromTheBoundsRuleInsideTheBrainWindow) {
  const LevelSteps linear(centred(WindowFunction::kLinear, 40, 80));
  const LevelSteps today(bounds(0, 80));
  int differ = 0, most = 0;
  for (int x = 0; x <= 80; ++x) {
    const int apart = std::abs(level_at(linear, x) - level_at(today, x));
    differ += apart != 0;
    most = std::max(most, apart);
  }
  EXPECT_EQ(67, differ);
  EXPECT_EQ(4, most);
}

// LINEAR_EXACT and the bounds rule with lower = c - w / 2 are one function
// on every even width: the same first density for every level, and the
// same level for every density but those at the window's lower edge that
// the no-data rule makes white under LINEAR_EXACT alone.
TEST(LevelSteps, LinearExactIsTheBoundsRuleOnEveryEvenWidth) {
  for (std::int64_t width = 2; width <= 65534; width += 2) {
    const std::int64_t centre = -32768 + width / 2 + (width * 7919) % (65536 - width);
    const LevelSteps exact(centred(WindowFunction::kLinearExact, centre, width));
    const LevelSteps today(bounds(centre - width / 2, centre + width / 2));
    for (int k = 1; k <= 255; ++k)
      ASSERT_EQ(today.first(k), exact.first(k)) << "width " << width << ", level " << k;
    const std::int64_t edge = centre - width / 2;
    for (const std::int64_t x : {edge - 1, edge, edge + 1, centre, centre + width / 2 + 1})
      if (!(x <= edge && x < -16000)) {
        ASSERT_EQ(level_at(today, x), level_at(exact, x)) << "width " << width << " at " << x;
      }
  }
}

// SIGMOID against the real function in long double wherever the value is
// not within 1e-9 of a whole level, which long double cannot decide.
TEST(LevelSteps, SigmoidIsTheRealFunctionRoundedDown) {
  std::mt19937 random(11);
  for (int i = 0; i < 40; ++i) {
    const std::int64_t centre = static_cast<std::int64_t>(random() % 4001) - 2000;
    const std::int64_t width = 1 + static_cast<std::int64_t>(random() % (i < 20 ? 300 : 65535));
    WindowRule rule = centred(WindowFunction::kSigmoid, centre, width);
    rule.no_data = NoData::kDensity;
    const LevelSteps steps(rule);
    int wrong = 0;
    for (int x = -32768; x <= 32767; ++x) {
      const long double value =
          255.0L / (1.0L + std::exp(-4.0L * (x - centre) / static_cast<long double>(width)));
      const long double whole = std::floor(value);
      if (value - whole < 1e-9L || whole + 1 - value < 1e-9L) continue;
      wrong += level_at(steps, x) != static_cast<int>(whole);
    }
    EXPECT_EQ(0, wrong) << "centre " << centre << ", width " << width;
  }
}

// The window rule, from c - floor(w / 2) to that + w, on whole and
// decimal centres and widths (units of 10^-9): an odd whole width's extra
// unit and a width's fraction lie above the centre.
TEST(CentredSpan, PutsTheWholeHalfWidthBelowTheCentre) {
  constexpr std::int64_t kOne = kNanosPerUnit;
  struct Case {
    std::int64_t centre, width, lower, upper;
  };
  const std::vector<Case> cases = {
      {40 * kOne, 80 * kOne, 0, 80 * kOne},
      {40 * kOne, 401 * kOne, -160 * kOne, 241 * kOne},
      {0, kOne, 0, kOne},
      {-kOne, 4294967295 * kOne, -2147483648 * kOne, 2147483647 * kOne},
      {40 * kOne + kOne / 2, 80 * kOne, kOne / 2, 80 * kOne + kOne / 2},
      {40 * kOne, 80 * kOne + kOne / 2, 0, 80 * kOne + kOne / 2},
      {40 * kOne, 81 * kOne + kOne / 2, 0, 81 * kOne + kOne / 2},
      {40 * kOne, 82 * kOne - 1, 0, 82 * kOne - 1},
      {-40 * kOne - kOne / 4, 3 * kOne, -41 * kOne - kOne / 4, -38 * kOne - kOne / 4},
      {0, kOne / 2, 0, kOne / 2},
      {0, 2 * kOne - 1, 0, 2 * kOne - 1},
      {-1, 1, -1, 0},
  };
  for (const Case& c : cases) {
    const WindowSpan span = centred_span(c.centre, c.width);
    EXPECT_EQ(c.lower, span.lower) << c.centre << "," << c.width;
    EXPECT_EQ(c.upper, span.upper) << c.centre << "," << c.width;
  }
}

// A rule made of a decimal centre and width holds each value split into its
// whole part, rounded down, and the part left over.
TEST(CentredRule, SplitsEachValueIntoUnitsAndParts) {
  const WindowRule rule =
      centred_rule(WindowFunction::kLinear, -40 * kNanosPerUnit - 250000000, 80500000000);
  EXPECT_EQ(WindowFunction::kLinear, rule.function);
  EXPECT_EQ(-41, rule.centre);
  EXPECT_EQ(750000000, rule.centre_part);
  EXPECT_EQ(80, rule.width);
  EXPECT_EQ(500000000, rule.width_part);
  EXPECT_EQ(-81, rule.lower);  // -40.25 - 40
  EXPECT_EQ(750000000, rule.lower_part);
  EXPECT_EQ(0, rule.upper);  // -80.25 + 80.5
  EXPECT_EQ(250000000, rule.upper_part);
}

// Each function with a decimal centre and width against its formula in
// exact rationals, written here on densities between whole numbers: the
// bounds rule floor(255 (x - l) / (u - l)), LINEAR floor(255 (2 (x - c) + w)
// / (2 (w - 1))), LINEAR_EXACT floor(255 (2 (x - c) + w) / (2 w)), each
// clamped to 0..255 by its first and last cases; the no-data rule left out.
TEST(LevelSteps, DecimalCentresAndWidthsAreExact) {
  using Wide = Nanos;
  const Wide one = kNanosPerUnit;
  const auto floor_div = [](Wide a, Wide b) {  // b > 0
    const Wide q = a / b;
    return q * b > a ? q - 1 : q;
  };
  std::mt19937_64 random(23);
  for (int i = 0; i < 300; ++i) {
    // Centres and widths of one to nine decimals, some whole.
    static const std::int64_t kSteps[] = {1, 10, 1000, 500000000, 250000000, 1000000000};
    const std::int64_t step = kSteps[random() % 6];
    const std::int64_t centre =
        static_cast<std::int64_t>(random() % 4000000000000ULL) / step * step - 2000000000000;
    const std::int64_t width =
        static_cast<std::int64_t>(1000000000 + random() % 3000000000000ULL) / step * step;
    const WindowSpan span = centred_span(centre, width);
    for (const WindowFunction function :
         {WindowFunction::kBounds, WindowFunction::kLinear, WindowFunction::kLinearExact}) {
      WindowRule rule = function == WindowFunction::kBounds ? bounds_rule(span.lower, span.upper)
                                                            : centred_rule(function, centre, width);
      rule.no_data = NoData::kDensity;
      const LevelSteps steps(rule);
      int wrong = 0;
      for (int j = 0; j < 300; ++j) {
        // Densities near the window and its edges, on any unit of 10^-9.
        const Wide x = span.lower - width / 8 +
                       static_cast<Wide>(random() % static_cast<std::uint64_t>(width + width / 4));
        const Wide c = centre, w = width;
        Wide level = 0;
        if (function == WindowFunction::kBounds)
          level = x < span.lower ? 0 : floor_div(255 * (x - span.lower), w);
        else if (function == WindowFunction::kLinear)
          level = w == one ? (2 * (x - c) + one > 0 ? 255 : 0)
                           : floor_div(255 * (2 * (x - c) + w), 2 * (w - one));
        else
          level = floor_div(255 * (2 * (x - c) + w), 2 * w);
        level = std::min<Wide>(std::max<Wide>(level, 0), 255);
        wrong += steps.level(x) != level;
      }
      EXPECT_EQ(0, wrong) << "function " << static_cast<int>(function) << ", centre "
                          << decimal_text(centre) << ", width " << decimal_text(width);
    }
  }
}

// SIGMOID with decimal centres and widths against the real function, as above.
TEST(LevelSteps, SigmoidOfDecimalsIsTheRealFunctionRoundedDown) {
  std::mt19937 random(29);
  for (int i = 0; i < 20; ++i) {
    const std::int64_t centre = static_cast<std::int64_t>(random() % 4000001) - 2000000;  // 10^-3
    const std::int64_t width = 500 + static_cast<std::int64_t>(random() % 3000000);
    WindowRule rule = centred_rule(WindowFunction::kSigmoid, centre * 1000000, width * 1000000);
    rule.no_data = NoData::kDensity;
    const LevelSteps steps(rule);
    int wrong = 0;
    for (int x = -5000; x <= 5000; ++x) {
      const long double value =
          255.0L / (1.0L + std::exp(-4.0L * (x - centre / 1000.0L) / (width / 1000.0L)));
      const long double whole = std::floor(value);
      if (value - whole < 1e-9L || whole + 1 - value < 1e-9L) continue;
      wrong += level_at(steps, x) != static_cast<int>(whole);
    }
    EXPECT_EQ(0, wrong) << "centre " << centre << "e-3, width " << width << "e-3";
  }
}

}  // namespace
}  // namespace denwin
