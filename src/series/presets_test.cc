/*
 * Checks the built-in presets, the rules for names, and the reading of window files. The window
 * files are strings given to add_window_lines, so nothing is read from disk. Results are mostly
 * compared as the text of preset_listing, which covers order, values and sources at once, and bad
 * lines by their whole refusal.
 */
#include "series/presets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "density/rescale.h"

namespace denwin::series {
namespace {

TEST(Presets, BuiltInTableListsEveryWindow) {
  EXPECT_EQ(
      "brain\t40\t80\tRadiopaedia\n"
      "subdural\t100\t254\tRadiopaedia\n"
      "stroke\t32\t8\tRadiopaedia\n"
      "brain-bone\t600\t2800\tRadiopaedia\n"
      "brain-soft\t40\t375\tRadiopaedia\n"
      "lung\t-600\t1500\tRadiopaedia\n"
      "mediastinum\t50\t350\tRadiopaedia\n"
      "abdomen\t50\t400\tRadiopaedia\n"
      "liver\t30\t150\tRadiopaedia\n"
      "spine-soft\t50\t250\tRadiopaedia\n"
      "bone\t400\t1800\tRadiopaedia\n"
      "soft-tissue\t40\t400\tRadiopaedia\n",
      preset_listing(built_in_presets()));
}

TEST(Presets, NamesAreLowerCaseLettersDigitsAndDashes) {
  for (const char* good : {"brain", "a", "-", "c3-x", "0"}) EXPECT_TRUE(is_preset_name(good)) << good;
  // The bytes of "é" lie outside the ranges allowed, so it is refused like any other character
  // that is not listed.
  for (const char* bad : {"", "Brain", "a b", "a_b", "a,b", "é", "a.b"})
    EXPECT_FALSE(is_preset_name(bad)) << bad;
}

// --window=file is the first window of each data set, file:N its N-th;
// no preset may take the names of their images.
TEST(FileWindow, IsFileOrFileColonN) {
  // file:10000 has one digit too many and file:02 starts with a zero. file2 is the reserved name
  // of a preset and not a way to ask for the second window, which is written file:2.
  const std::vector<std::pair<const char*, int>> cases = {
      {"file", 1},   {"file:1", 1}, {"file:2", 2}, {"file:9999", 9999}, {"file:10000", 0},
      {"file:0", 0}, {"file:02", 0}, {"file:", 0}, {"file2", 0},         {"files", 0},
      {"File", 0},   {"file:-1", 0}, {"file:1x", 0}, {"", 0},
  };
  for (const auto& [value, number] : cases) EXPECT_EQ(number, file_window_number(value)) << value;
  for (const char* reserved : {"file", "file2", "file10"})
    EXPECT_TRUE(is_reserved_preset_name(reserved)) << reserved;
  // "profile" only contains the word and "fil" is shorter than it, so neither is taken for a
  // reserved name.
  for (const char* free : {"files", "file-2", "profile", "fil"})
    EXPECT_FALSE(is_reserved_preset_name(free)) << free;
  std::vector<Preset> presets;
  const auto refusal = add_window_lines("file2 40 80\n", "w.txt", presets);
  ASSERT_TRUE(refusal.has_value());
  // Only a part of the message is looked for, enough to tell this refusal from the one for a badly
  // written name.
  EXPECT_NE(std::string::npos, refusal->find("own window")) << *refusal;
}

TEST(WindowFile, AddsAndOverridesPresets) {
  std::vector<Preset> presets = built_in_presets();
  // Covers the lines to be skipped, blanks before and between words, a CR LF ending and a last
  // line without any. The "wide" window has the largest width allowed and must still fit within
  // the densities.
  const std::string text =
      "# my windows\n"
      "\n"
      "   \t\n"
      "brain 45 90\n"
      "  wide\t-1  4294967295\r\n"
      "  # indented comment\n"
      "narrow -5 1";  // no line break at the end
  EXPECT_EQ(std::nullopt, add_window_lines(text, "mine.txt", presets));
  // The twelve built-in presets plus wide and narrow; brain replaces an entry and adds none.
  ASSERT_EQ(14u, presets.size());
  const Preset* brain = find_preset(presets, "brain");
  ASSERT_NE(nullptr, brain);
  EXPECT_EQ(45 * kNanosPerUnit, brain->window.centre);
  EXPECT_EQ(90 * kNanosPerUnit, brain->window.width);
  EXPECT_EQ("mine.txt (overrides the built-in)", brain->source);
  EXPECT_EQ("brain", presets.front().name);  // overridden where it stood
  // New presets go to the end in the order of the file, so the last two entries are its own.
  EXPECT_EQ("wide\t-1\t4294967295\tmine.txt\nnarrow\t-5\t1\tmine.txt\n",
            preset_listing({presets.end() - 2, presets.end()}));
  EXPECT_EQ(nullptr, find_preset(presets, "missing"));
}

// A window file's decimals, read exactly and listed as the shortest
// decimals of their values.
TEST(WindowFile, TakesDecimalCentresAndWidths) {
  // Starting from an empty list shows that the built-in presets need not be there.
  std::vector<Preset> presets;
  EXPECT_EQ(std::nullopt,
            add_window_lines("half 40.5 80.250\nfine -0.000000001 1.000000001\n", "d", presets));
  // The zero at the end of 80.250 is gone because the listing is made from the value and not from
  // the text that was read. -0.000000001 is the smallest step below zero, stored as -1.
  EXPECT_EQ("half\t40.5\t80.25\td\nfine\t-0.000000001\t1.000000001\td\n",
            preset_listing(presets));
}

TEST(WindowFile, RefusesABadLineNamingFileAndLine) {
  // The strings with a NUL are given their length, since one built from the bare literal would end
  // at the NUL. The last case is "#" and 4096 spaces, one byte over the bound, and shows that
  // comments are held to it as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ok 1 2\nbrain 40\n", "w:2: not a line of three words: name centre width"},
      {"brain 40 80 extra\n", "w:1: not a line of three words: name centre width"},
      // A CR is a blank only before the line break.
      {"a 1\r2\n", "w:1: not a line of three words: name centre width"},
      {"a\r 1 2\r\n", "w:1: 'a'$'\\r' is not a name of lower-case letters, digits and -"},
      {"a 1 2\r\r\n", "w:1: the width '2'$'\\r' is not a number from 1 to 4294967295"},
      {"a 1 2\r", "w:1: the width '2'$'\\r' is not a number from 1 to 4294967295"},
      {"a 1\v2\n", "w:1: not a line of three words: name centre width"},
      {"Brain 40 80\n", "w:1: 'Brain' is not a name of lower-case letters, digits and -"},
      {"x 4o 80\n", "w:1: the centre '4o' is not a number from -2147483648 to 2147483647"},
      {"x 40 0\n", "w:1: the width '0' is not a number from 1 to 4294967295"},
      {"x 40 4294967296\n", "w:1: the width '4294967296' is not a number from 1 to 4294967295"},
      {"x 40 80.0000000001\n",
       "w:1: the width '80.0000000001' has more than 9 digits after the point"},
      {"x 40.1234567890 80\n",
       "w:1: the centre '40.1234567890' has more than 9 digits after the point"},
      {"x 40. 80\n", "w:1: the centre '40.' is not a number from -2147483648 to 2147483647"},
      {"x .5 80\n", "w:1: the centre '.5' is not a number from -2147483648 to 2147483647"},
      {"x 40 0.5\n", "w:1: the width '0.5' is not a number from 1 to 4294967295"},
      {"x 40 8e1\n", "w:1: the width '8e1' is not a number from 1 to 4294967295"},
      {"x 40,5 80\n", "w:1: the centre '40,5' is not a number from -2147483648 to 2147483647"},
      {"x 2147483646.5 2\n",
       "w:1: the window 2147483646.5,2, from 2147483645.5 to 2147483647.5, goes beyond "
       "-2147483648 to 2147483647"},
      {"x 2147483647 2\n",
       "w:1: the window 2147483647,2, from 2147483646 to 2147483648, goes beyond -2147483648 to "
       "2147483647"},
      {"x 1 2\n#\nx 3 4\n", "w:3: x is defined twice"},
      {std::string("x 1 2\0\n", 7), "w:1: the line holds a NUL byte"},
      {std::string("x 1 2\n#\0", 9), "w:2: the line holds a NUL byte"},
      {"x 1 2\n#" + std::string(kLongestWindowLine, ' ') + "\n",
       "w:2: the line is longer than 4096 bytes"},
  };
  for (const auto& [text, refusal] : cases) {
    // A new list for each case, because a refused text can leave presets from its earlier lines,
    // as "ok 1 2" does in the first one.
    std::vector<Preset> presets = built_in_presets();
    // "accepted" matches no expected refusal, so a bad line that gets through fails with a clear
    // word in the output.
    EXPECT_EQ(refusal, add_window_lines(text, "w", presets).value_or("accepted")) << text;
  }
}

}  // namespace
}  // namespace denwin::series
