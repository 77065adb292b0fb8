#include "convert/sample_mapping.h"

#include <gtest/gtest.h>

#include <vector>

namespace denwin {
namespace {

// How many lane values `mapping` gives another level than `expected`
// does, in whichever form the mapping took.
template <typename F>
long wrong_levels(const SampleMapping& mapping, F expected) {
  long wrong = 0;
  for (std::int32_t lane = -32768; lane <= 32767; ++lane) {
    const auto value = static_cast<std::int16_t>(lane);
    const std::uint8_t level = mapping.has_table() ? mapping.table_level(value)
                                                   : map_density(mapping.window(), value);
    wrong += level != expected(value);
  }
  return wrong;
}

// Every lane value of every mapping against the exact rule, in whichever
// form the mapping took; and the form is the fast one whenever it can be.
TEST(SampleMapping, GivesTheExactLevelOfEveryLaneValue) {
  struct Case {
    SampleFormat format;
    Rescale rescale;
    std::int64_t lower, upper;
    bool window_form;
  };
  constexpr std::int64_t kOne = kNanosPerUnit;
  const std::vector<Case> cases = {
      {SampleFormat::kS16le, {}, 0, 255, true},
      {SampleFormat::kS16le, {}, -32768, 32767, true},
      {SampleFormat::kS16le, {}, -32769, 0, false},
      {SampleFormat::kS16le, {}, 0, 32768, false},
      {SampleFormat::kS16be, {}, -16000, 0, true},
      {SampleFormat::kU16le, {}, 0, 65535, true},
      {SampleFormat::kU16le, {}, 40000, 41000, true},
      {SampleFormat::kU16be, {}, -1, 100, false},
      {SampleFormat::kU16le, {kOne, -1024 * kOne}, -1024, 3071, true},
      {SampleFormat::kU16le, {kOne, -1024 * kOne}, -20000, 3071, false},
      {SampleFormat::kU16le, {kOne, -40000 * kOne}, -20000, -10000, true},  // no data inside
      {SampleFormat::kS16le, {kOne, 20000 * kOne}, -12000, 52767, true},   // no data never
      {SampleFormat::kS16le, {kOne, -20000 * kOne}, -52768, -20000, true},  // all below is none
      {SampleFormat::kS16le, {kOne, kOne / 2}, -160, 240, false},
      {SampleFormat::kS16le, {kOne / 2, 0}, -160, 240, false},
      {SampleFormat::kU16be, {1250000000, -1024 * kOne}, -1024, 80000, false},
      {SampleFormat::kS16le, {2 * kOne, 0}, -16001, -15999, false},
      {SampleFormat::kS16be, {-kOne, 0}, -300, 300, false},
      {SampleFormat::kU16le, {-3 * kOne / 1000, 16 * kOne}, 0, 1, false},
      {SampleFormat::kS16le, {999999999999999999, -999999999999999999}, -2147483648LL,
       2147483647, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lower << ".." << c.upper << " slope " << c.rescale.slope
                                    << " intercept " << c.rescale.intercept);
    const SampleMapping mapping(c.format, c.rescale, c.lower, c.upper);
    EXPECT_EQ(c.window_form, !mapping.has_table());
    EXPECT_EQ(0, wrong_levels(mapping, [&](std::int16_t value) {
      return exact_level(density_nanos(c.rescale, stored_value(value, c.format)), c.lower, c.upper);
    }));
  }
}

// A window of any rule: the bounds rule in the forms above, any other rule
// a table of the rule's level of each lane value's density.
TEST(SampleMapping, MapsEveryWindowRuleOnEveryLaneValue) {
  constexpr std::int64_t kOne = kNanosPerUnit;
  struct Case {
    SampleFormat format;
    Rescale rescale;
    WindowRule rule;
    bool window_form;
  };
  WindowRule bounds;
  bounds.lower = -160;
  bounds.upper = 240;
  WindowRule inverted = bounds;
  inverted.invert = true;
  WindowRule black = bounds;
  black.no_data = NoData::kBlack;
  const auto centred = [](WindowFunction function, std::int64_t centre, std::int64_t width) {
    WindowRule rule;
    rule.function = function;
    rule.centre = centre;
    rule.width = width;
    return rule;
  };
  const std::vector<Case> cases = {
      {SampleFormat::kS16le, {}, bounds, true},
      {SampleFormat::kU16le, {kOne, -1024 * kOne}, bounds, true},
      {SampleFormat::kS16le, {}, inverted, false},
      {SampleFormat::kS16be, {}, black, false},
      {SampleFormat::kS16le, {}, centred(WindowFunction::kLinear, 40, 80), false},
      {SampleFormat::kU16le, {kOne / 2, -1024 * kOne}, centred(WindowFunction::kSigmoid, 40, 80),
       false},
      {SampleFormat::kU16be, {1250000000, 0}, centred(WindowFunction::kLinearExact, 40000, 3),
       false},
      // Bounds between whole numbers: the table form.
      {SampleFormat::kS16le, {}, bounds_rule(-160 * kOne + kOne / 2, 240 * kOne + 1), false},
  };
  for (const Case& c : cases) {
    const SampleMapping mapping(c.format, c.rescale, c.rule);
    EXPECT_EQ(c.window_form, !mapping.has_table());
    const LevelSteps steps(c.rule);
    EXPECT_EQ(0, wrong_levels(mapping, [&](std::int16_t value) {
      return steps.level(density_nanos(c.rescale, stored_value(value, c.format)));
    })) << static_cast<int>(c.rule.function);
  }
}

// What a data set adds, in its order: the window, then MONOCHROME1's
// reversal, then the padding's colour, then --invert.
TEST(SampleMapping, ReversesThenPaintsThePaddingThenInverts) {
  WindowRule rule;
  rule.function = WindowFunction::kBounds;
  rule.lower = 0;
  rule.upper = 255;
  rule.no_data = NoData::kWhite;  // left out: the padding says what is no data
  struct Case {
    bool reversed;
    NoData padding;
    bool invert;
    std::int16_t stored;
    int level;
  };
  const std::vector<Case> cases = {
      {false, NoData::kBlack, false, 10, 10},     {true, NoData::kBlack, false, 10, 245},
      {true, NoData::kBlack, true, 10, 10},       {false, NoData::kBlack, false, -2000, 0},
      {false, NoData::kBlack, false, -1990, 0},   {false, NoData::kBlack, false, -1989, 0},
      {true, NoData::kBlack, false, -2000, 0},    {true, NoData::kBlack, true, -2000, 255},
      {true, NoData::kWhite, false, -1995, 255},  {true, NoData::kDensity, false, -1995, 255},
      {false, NoData::kDensity, true, -1995, 255}, {true, NoData::kBlack, false, -20000, 255},
      {false, NoData::kBlack, false, 300, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored << (c.reversed ? " reversed" : "")
                                    << (c.invert ? " inverted" : ""));
    const ImageTraits traits{c.reversed, true, -2000, -1990, c.padding, c.invert};
    const SampleMapping mapping(SampleFormat::kS16le, Rescale{}, rule, traits);
    ASSERT_TRUE(mapping.has_table());
    EXPECT_EQ(c.level, mapping.table_level(c.stored));
  }
}

}  // namespace
}  // namespace denwin
