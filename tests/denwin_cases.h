// The case tables of denwin's command line that both levels run: the unit
// tests of its parser and the tests through the built program.  A row
// changes in one place and is met by both.
#pragma once

#include <string>
#include <vector>

namespace denwin_test {

// Command lines that cannot be used: the usage line, status 0, no file
// opened or created.  The input is in.raw, the output out.tga.
inline std::vector<std::vector<std::string>> unusable_command_lines() {
  const std::string thirty_nines(30, '9');
  return {
      // A name missing.
      {},
      {"in.raw"},
      {"in.raw", ""},
      {"in.raw", "out.tga", ""},
      // An option letter that is none of h, l, s, u; the arguments after it
      // are not looked at.
      {"-", "in.raw", "out.tga"},
      {"/", "in.raw", "out.tga"},
      {"in.raw", "out.tga", "-x"},
      {"in.raw", "out.tga", "-1"},
      {"in.raw", "out.tga", "/data/slice.raw"},
      {"in.raw", "out.tga", "-x", "-l5"},
      {"in.raw", "out.tga", "-z", "-u0"},
      {"in.raw", "out.tga", "-\xC3\xA9"},
      // A value past -32768..32767, however many digits; a later option
      // does not rescue it.
      {"in.raw", "out.tga", "-l32768"},
      {"in.raw", "out.tga", "-l-32769"},
      {"in.raw", "out.tga", "-u32768"},
      {"in.raw", "out.tga", "-u-32769"},
      {"in.raw", "out.tga", "-h32768"},
      {"in.raw", "out.tga", "-h-32769"},
      {"in.raw", "out.tga", "-h40000"},
      {"in.raw", "out.tga", "-h65536"},
      {"in.raw", "out.tga", "-l" + thirty_nines},
      {"in.raw", "out.tga", "-l-" + thirty_nines},
      {"in.raw", "out.tga", "-u" + thirty_nines},
      {"in.raw", "out.tga", "-h" + thirty_nines},
      {"in.raw", "out.tga", "-l40000", "-l5"},
      {"in.raw", "out.tga", "-u99999", "-u300"},
  };
}

// What the argument made of "-" or "/" and one byte makes of the command
// line "in.raw out.tga ARG": the letters h, l, s and u in either case are
// options (h, l and u with no digits, so a value of 0), every other byte
// makes the command line unusable.
enum class LetterMeaning { kUnusable, kHeaderBlocksZero, kLowerZero, kUpperZero, kStats };

struct OptionLetter {
  int byte;
  LetterMeaning meaning;
};

inline std::vector<OptionLetter> option_letters() {
  std::vector<OptionLetter> letters;
  for (int byte = 1; byte < 256; ++byte) {
    // Only A to Z fold to lower case.
    const int folded = byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte;
    LetterMeaning meaning = LetterMeaning::kUnusable;
    if (folded == 'h') meaning = LetterMeaning::kHeaderBlocksZero;
    if (folded == 'l') meaning = LetterMeaning::kLowerZero;
    if (folded == 'u') meaning = LetterMeaning::kUpperZero;
    if (folded == 's') meaning = LetterMeaning::kStats;
    letters.push_back({byte, meaning});
  }
  return letters;
}

}  // namespace denwin_test
