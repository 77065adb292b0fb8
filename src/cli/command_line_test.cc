/*
 * Checks parse_command_line against tables of argument lists. Each test sends its lists through
 * parse, which passes the strings on as a pointer array with no program name in front. Usable
 * lists are compared field by field with the options they must give, unusable ones must give no
 * value, and option letters are tried after both prefixes.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "denwin_cases.h"

namespace denwin {
namespace {

// The names in the result point into the strings of args, so args must still exist when a caller
// reads them.
std::optional<ConversionOptions> parse(const std::vector<std::string>& args) {
  std::vector<const char*> texts;
  for (const auto& a : args) texts.push_back(a.c_str());
  return parse_command_line(static_cast<int>(texts.size()), texts.data());
}

struct Usable {
  std::vector<std::string> args;
  std::string input, output;
  int lower, upper, header_blocks;
  bool show_stats;
};

TEST(ParseCommandLine, ReadsUsableCommandLines) {
  const std::string long_name(300, 'n');
  // An option without attached digits reads 0: after "-l" the separate "100" becomes the output
  // name, and "/home/slice.raw" is option h with the text "ome/slice.raw", so header_blocks is 0.
  // A sign ends the skipping of blanks, so "-l- 7" gives 0 too. An empty first name leaves the
  // input unset, so "in" takes its place.
  const std::vector<Usable> cases = {
      {{"in", "out"}, "in", "out", 0, 255, 1, false},
      {{"a", "b", "c"}, "a", "c", 0, 255, 1, false},
      {{"-l-1000", "in", "-u1000", "out", "-s"}, "in", "out", -1000, 1000, 1, true},
      {{"in", "out", "-l5", "-l7"}, "in", "out", 7, 255, 1, false},
      {{"in", "out", "-L20"}, "in", "out", 20, 255, 1, false},
      {{"in", "out", "/l20"}, "in", "out", 20, 255, 1, false},
      {{"in", "out", "-S"}, "in", "out", 0, 255, 1, true},
      {{"in", "out", "-sx", "-s"}, "in", "out", 0, 255, 1, true},
      {{"in", "-l", "100"}, "in", "100", 0, 255, 1, false},
      {{"in", "out", "-l12ab"}, "in", "out", 12, 255, 1, false},
      {{"in", "out", "-lab"}, "in", "out", 0, 255, 1, false},
      {{"in", "out", "-l+7"}, "in", "out", 7, 255, 1, false},
      {{"in", "out", "-l-7"}, "in", "out", -7, 255, 1, false},
      {{"in", "out", "-l \t7"}, "in", "out", 7, 255, 1, false},
      {{"in", "out", "-l- 7"}, "in", "out", 0, 255, 1, false},
      {{"in", "out", "-l-"}, "in", "out", 0, 255, 1, false},
      {{"in", "out", "/home/slice.raw"}, "in", "out", 0, 255, 0, false},
      {{"in", "out", "-h-3"}, "in", "out", 0, 255, -3, false},
      {{"in", "out", "-l-32768", "-u32767"}, "in", "out", -32768, 32767, 1, false},
      {{"in", "out", "-u0000000000000000000000000032767"}, "in", "out", 0, 32767, 1, false},
      {{"in", "out", "-u-0"}, "in", "out", 0, 0, 1, false},
      {{"", "in", "out"}, "in", "out", 0, 255, 1, false},
      {{"in", "", "out"}, "in", "out", 0, 255, 1, false},
      {{"in", long_name}, "in", long_name, 0, 255, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto options = parse(c.args);
    // Ends the test here on failure, since reading through an empty optional is undefined.
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(c.input, options->input_name);
    EXPECT_EQ(c.output, options->output_name);
    EXPECT_EQ(c.lower, options->lower);
    EXPECT_EQ(c.upper, options->upper);
    EXPECT_EQ(c.header_blocks, options->header_blocks);
    EXPECT_EQ(c.show_stats, options->show_stats);
  }
}

TEST(ParseCommandLine, RejectsUnusableCommandLines) {
  for (const auto& c : denwin_test::unusable_command_lines()) {
    SCOPED_TRACE(::testing::PrintToString(c));
    EXPECT_FALSE(parse(c).has_value());
  }
}

// Each letter after either prefix, and what it sets.
TEST(ParseCommandLine, OnlyTheFourLettersAreOptionsInEitherCase) {
  using denwin_test::LetterMeaning;
  for (const auto& [byte, meaning] : denwin_test::option_letters()) {
    for (const char prefix : {'-', '/'}) {
      SCOPED_TRACE(std::string(1, prefix) + " and byte " + std::to_string(byte));
      // The names point into this temporary list, which is gone after the statement, so only the
      // numbers and the flag may be read below.
      const auto options = parse({"in", "out", std::string(1, prefix) + static_cast<char>(byte)});
      ASSERT_EQ(meaning != LetterMeaning::kUnusable, options.has_value());
      if (!options) continue;
      // A bare letter carries no digits, so h and u set 0 in place of 1 and 255; l also sets 0,
      // which equals its default.
      EXPECT_EQ(meaning == LetterMeaning::kHeaderBlocksZero ? 0 : 1, options->header_blocks);
      EXPECT_EQ(0, options->lower);
      EXPECT_EQ(meaning == LetterMeaning::kUpperZero ? 0 : 255, options->upper);
      EXPECT_EQ(meaning == LetterMeaning::kStats, options->show_stats);
    }
  }
}

}  // namespace
}  // namespace denwin
