#include "series/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace denwin::series {
namespace {

CommandLine parse(const std::vector<std::string>& args) {
  std::vector<const char*> texts;
  for (const auto& a : args) texts.push_back(a.c_str());
  return parse_series_command_line(static_cast<int>(texts.size()), texts.data());
}

std::vector<std::string> names_of(const SeriesOptions& options) {
  return {options.names.begin(), options.names.end()};
}

struct Usable {
  std::vector<std::string> args;
  int lower = 0, upper = 255, header_blocks = 1;
  bool show_stats = false;
  std::string output_folder = "";  // "" for none
  int jobs = 0;
  std::vector<std::string> names = {"a.raw"};
};

TEST(ParseSeriesCommandLine, ReadsUsableCommandLines) {
  const std::vector<Usable> cases = {
      {{"a.raw"}},
      {{"-l-160", "-u240", "a.raw"}, -160, 240},
      {{"-l", "-160", "-u", "240", "a.raw"}, -160, 240},
      {{"--lower=-160", "--upper", "240", "a.raw"}, -160, 240},
      {{"--lower", "-160", "a.raw", "--upper=240"}, -160, 240},
      {{"-l+7", "a.raw", "-l-7"}, -7},
      {{"-u-0", "-l-1", "a.raw"}, -1, 0},
      {{"-u", "0000000000000000000000000032767", "a.raw"}, 0, 32767},
      {{"-l-32768", "-u32767", "a.raw"}, -32768, 32767},
      {{"-h3", "a.raw"}, 0, 255, 3},
      {{"-h", "-32768", "--header-blocks=32767", "a.raw"}, 0, 255, 32767},
      {{"-s", "a.raw"}, 0, 255, 1, true},
      {{"--stats", "a.raw"}, 0, 255, 1, true},
      {{"-o", "out", "a.raw"}, 0, 255, 1, false, "out"},
      {{"-oout", "--output=x", "a.raw"}, 0, 255, 1, false, "x"},
      {{"--output", "-s", "a.raw"}, 0, 255, 1, false, "-s"},
      {{"-j", "4", "a.raw"}, 0, 255, 1, false, "", 4},
      {{"--jobs=256", "a.raw"}, 0, 255, 1, false, "", 256},
      {{"-sj4", "a.raw"}, 0, 255, 1, true, "", 4},
      {{"-ssj", "1", "a.raw"}, 0, 255, 1, true, "", 1},
      {{"-so", "x", "a.raw"}, 0, 255, 1, true, "x"},
      {{"-sl-5", "a.raw"}, -5, 255, 1, true},
      // The window from a centre and a width; an odd width has its extra
      // unit above the centre.
      {{"--centre", "40", "--width", "400", "a.raw"}, -160, 240},
      {{"--centre=-600", "--width=1500", "a.raw"}, -1350, 150},
      {{"--center=40", "--width=401", "a.raw"}, -160, 241},
      {{"--centre=0", "--width=1", "a.raw"}, 0, 1},
      {{"--centre=-1", "--width=65535", "a.raw"}, -32768, 32767},
      {{"--width=65534", "--centre=0", "a.raw"}, -32767, 32767},
      // A long option shortened to a prefix that is its alone.
      {{"--low=3", "--u", "9", "a.raw"}, 3, 9},
      {{"--lowe", "-5", "--st", "--o=x", "--j=2", "a.raw"}, -5, 255, 1, true, "x", 2},
      {{"--cent=3", "--wid=10", "a.raw"}, -2, 8},
      {{"--c=3", "--w=10", "a.raw"}, -2, 8},
      {{"--cente=3", "--width", "10", "a.raw"}, -2, 8},
      {{"--hea=2", "a.raw"}, 0, 255, 2},
      // Names anywhere; "-" alone is a name; after "--" everything is.
      {{"a.raw", "-s", "b.raw"}, 0, 255, 1, true, "", 0, {"a.raw", "b.raw"}},
      {{"-", "a.raw"}, 0, 255, 1, false, "", 0, {"-", "a.raw"}},
      {{"--", "-s", "--", "-l5"}, 0, 255, 1, false, "", 0, {"-s", "--", "-l5"}},
      {{"-s", "--", "/abs/a.raw"}, 0, 255, 1, true, "", 0, {"/abs/a.raw"}},
      {{"/abs/a.raw", ""}, 0, 255, 1, false, "", 0, {"/abs/a.raw", ""}},
      // The names from a list instead.
      {{"--files-from=list"}, 0, 255, 1, false, "", 0, {}},
      {{"--files-from", "-", "-0"}, 0, 255, 1, false, "", 0, {}},
      {{"-s0", "--null", "--files-from="}, 0, 255, 1, true, "", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CommandLine command = parse(c.args);
    ASSERT_EQ(Request::kConvert, command.request) << command.error;
    const SeriesOptions& o = command.options;
    EXPECT_EQ(c.lower, o.lower);
    EXPECT_EQ(c.upper, o.upper);
    EXPECT_EQ(c.header_blocks, o.header_blocks);
    EXPECT_EQ(c.show_stats, o.show_stats);
    EXPECT_EQ(c.output_folder, o.output_folder ? o.output_folder : "");
    EXPECT_EQ(c.jobs, o.jobs);
    EXPECT_EQ(c.names, names_of(o));
  }
  EXPECT_EQ(nullptr, parse({"a.raw"}).options.output_folder);
  EXPECT_EQ(nullptr, parse({"a.raw"}).options.files_from);
  EXPECT_FALSE(parse({"--files-from=x"}).options.nul_separated);
  EXPECT_TRUE(parse({"--files-from=x", "-0"}).options.nul_separated);
  EXPECT_STREQ("-", parse({"--files-from", "-"}).options.files_from);
}

TEST(ParseSeriesCommandLine, HelpAndVersionWhereverMetFirst) {
  EXPECT_EQ(Request::kHelp, parse({"--help"}).request);
  EXPECT_EQ(Request::kHelp, parse({"a.raw", "--help", "-x"}).request);
  EXPECT_EQ(Request::kVersion, parse({"--version", "--help"}).request);
  EXPECT_EQ(Request::kUsageError, parse({"-x", "--help"}).request);
  EXPECT_EQ(Request::kConvert, parse({"--", "--help"}).request);
  EXPECT_EQ(Request::kHelp, parse({"--hel"}).request);
  EXPECT_EQ(Request::kVersion, parse({"a.raw", "--v"}).request);
}

TEST(ParseSeriesCommandLine, NamesEachUsageError) {
  const std::string range = "is not a number from -32768 to 32767";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no FILE given"},
      {{"-s"}, "no FILE given"},
      {{"--"}, "no FILE given"},
      {{"--files-from=list", "a.raw"}, "FILE names cannot be combined with --files-from"},
      {{"--files-from=list", "--", "-s"}, "FILE names cannot be combined with --files-from"},
      {{"-0", "a.raw"}, "-0 needs --files-from"},
      {{"--null"}, "-0 needs --files-from"},
      {{"--files-from"}, "--files-from: missing value"},
      {{"--files-from=x", "--null=1"}, "--null: takes no value"},
      {{"-l", "abc", "a.raw"}, "-l: 'abc' " + range},
      {{"-labc", "a.raw"}, "-l: 'abc' " + range},
      {{"-l", "", "a.raw"}, "-l: '' " + range},
      {{"-l12ab", "a.raw"}, "-l: '12ab' " + range},
      {{"-l", " 7", "a.raw"}, "-l: ' 7' " + range},
      {{"-l7 ", "a.raw"}, "-l: '7 ' " + range},
      {{"-l-", "a.raw"}, "-l: '-' " + range},
      {{"-l+-1", "a.raw"}, "-l: '+-1' " + range},
      {{"-l0x10", "a.raw"}, "-l: '0x10' " + range},
      {{"-l-32769", "a.raw"}, "-l: '-32769' " + range},
      {{"-u32768", "a.raw"}, "-u: '32768' " + range},
      {{"--upper=99999999999999999999", "a.raw"}, "--upper: '99999999999999999999' " + range},
      {{"-h", "40000", "a.raw"}, "-h: '40000' " + range},
      {{"--header-blocks=1.5", "a.raw"}, "--header-blocks: '1.5' " + range},
      {{"-j0", "a.raw"}, "-j: '0' is not a number from 1 to 256"},
      {{"--jobs=257", "a.raw"}, "--jobs: '257' is not a number from 1 to 256"},
      {{"--centre=x", "--width=10", "a.raw"}, "--centre: 'x' " + range},
      {{"--centre=0", "--width=0", "a.raw"}, "--width: '0' is not a number from 1 to 65535"},
      {{"--centre=0", "--width=-4", "a.raw"}, "--width: '-4' is not a number from 1 to 65535"},
      {{"--centre=0", "--width=65536", "a.raw"},
       "--width: '65536' is not a number from 1 to 65535"},
      {{"-l", "a.raw"}, "-l: 'a.raw' " + range},
      {{"a.raw", "-l"}, "-l: missing value"},
      {{"a.raw", "--lower"}, "--lower: missing value"},
      {{"a.raw", "-sj"}, "-j: missing value"},
      {{"a.raw", "-x"}, "-x: unknown option"},
      {{"a.raw", "-sx"}, "-x: unknown option"},
      {{"a.raw", "-S"}, "-S: unknown option"},
      {{"a.raw", "-s4"}, "-4: unknown option"},
      {{"a.raw", "--lowest=3"}, "--lowest: unknown option"},
      {{"a.raw", "--=3"}, "--: unknown option"},
      // A control byte is quoted, so that the message stays one line.
      {{"a.raw", "--lo\nw=3"}, "'--lo'$'\\n''w': unknown option"},
      {{"a.raw", "-s\t"}, "'-'$'\\t': unknown option"},
      {{"-l", "1\n", "a.raw"}, "-l: '1'$'\\n' " + range},
      {{"-l", "1'", "a.raw"}, "-l: '1'\\''' " + range},
      {{"a.raw", "--h=1"}, "--h: ambiguous option: could be --header-blocks or --help"},
      {{"a.raw", "--he"}, "--he: ambiguous option: could be --header-blocks or --help"},
      {{"a.raw", "--ver=1"}, "--version: takes no value"},
      {{"a.raw", "--st=1"}, "--stats: takes no value"},
      {{"a.raw", "--lo"}, "--lower: missing value"},
      {{"--lo=x", "a.raw"}, "--lower: 'x' " + range},
      {{"a.raw", "---"}, "---: unknown option"},
      {{"a.raw", "--stats=yes"}, "--stats: takes no value"},
      {{"a.raw", "--help=1"}, "--help: takes no value"},
      {{"-o", "", "a.raw"}, "-o: the output folder's name is empty"},
      {{"--output=", "a.raw"}, "--output: the output folder's name is empty"},
      {{"-l10", "-u10", "a.raw"}, "the window 10 to 10 is empty: -u must be above -l"},
      {{"-u-1", "a.raw"}, "the window 0 to -1 is empty: -u must be above -l"},
      {{"-l32767", "-u-32768", "a.raw"},
       "the window 32767 to -32768 is empty: -u must be above -l"},
      {{"-l0", "--centre=4", "--width=2", "a.raw"},
       "--centre and --width cannot be combined with -l or -u"},
      {{"--width=2", "-u9", "a.raw"}, "--centre and --width cannot be combined with -l or -u"},
      {{"--centre=4", "a.raw"}, "--centre needs --width"},
      {{"--width=4", "a.raw"}, "--width needs --centre"},
      {{"--centre=32000", "--width=2000", "a.raw"},
       "--centre 32000 --width 2000: the window 31000 to 33000 goes beyond -32768 to 32767"},
      {{"--centre=-32768", "--width=2", "a.raw"},
       "--centre -32768 --width 2: the window -32769 to -32767 goes beyond -32768 to 32767"},
      {{"--centre=0", "--width=65535", "a.raw"},
       "--centre 0 --width 65535: the window -32767 to 32768 goes beyond -32768 to 32767"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const CommandLine command = parse(args);
    EXPECT_EQ(Request::kUsageError, command.request);
    EXPECT_EQ(error, command.error);
  }
}

}  // namespace
}  // namespace denwin::series
