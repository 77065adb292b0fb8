/*
 * Pins the exact text of quoted names, byte for byte. shown_name() is run over a table of pairs,
 * and quoted() is checked apart, since it also quotes text that shown_name() would leave alone.
 */
#include "series/quoting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace denwin::series {
namespace {

// The forms `ls --quoting-style=shell-escape` gives the same names.
TEST(ShownName, QuotesOnlyANameWithAControlByte) {
  // A control byte at the start leaves an empty '' in front, as the plain part opened first closes
  // at once. A quote right after an escape adds no '' of its own, because '\'' already ends the
  // $'...' part.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.raw", "a.raw"},
      {"", ""},
      {"it's b.raw", "it's b.raw"},
      {"scan/\xC3\xA9t\xC3\xA9 1.raw", "scan/\xC3\xA9t\xC3\xA9 1.raw"},
      {"\x80\xFF", "\x80\xFF"},
      {"a\nb.raw", "'a'$'\\n''b.raw'"},
      {"a\tb", "'a'$'\\t''b'"},
      {"\nb", "''$'\\n''b'"},
      {"a\n", "'a'$'\\n'"},
      {"a\t\tb", "'a'$'\\t\\t''b'"},
      {"\a\b\f\v", "''$'\\a\\b\\f\\v'"},
      {"a\rb", "'a'$'\\r''b'"},
      {"\x01x", "''$'\\001''x'"},
      {"\x1B[1m", "''$'\\033''[1m'"},
      {"\x1F", "''$'\\037'"},
      {"\x7F", "''$'\\177'"},
      {"it's\nx", "'it'\\''s'$'\\n''x'"},
      {"\n'", "''$'\\n'\\'''"},
      {"'\n", "''\\'''$'\\n'"},
      {"ab'c\td", "'ab'\\''c'$'\\t''d'"},
      {"a b\n", "'a b'$'\\n'"},
      {"\xC3\xA9\n", "'\xC3\xA9'$'\\n'"},
  };
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_EQ(shown, shown_name(name));
  }
}

TEST(Quoted, QuotesEveryText) {
  EXPECT_EQ("'abc'", quoted("abc"));
  EXPECT_EQ("''", quoted(""));
  EXPECT_EQ("'a'\\''b'", quoted("a'b"));
  EXPECT_EQ("'1'$'\\n'", quoted("1\n"));
}

}  // namespace
}  // namespace denwin::series
