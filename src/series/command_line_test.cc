/*
 * Feeds lists of arguments to parse_series_command_line and compares the request, the options or
 * the message that comes back. The tests are driven by tables: an entry's arguments go through
 * parse(), and the CommandLine is checked field by field against the entry's expected values.
 * Values that an entry leaves out stand for the parser's defaults, so a case also shows that its
 * options disturb nothing else that is compared. The tables for help, version and usage errors
 * come from denwin_test, while those for usable command lines stand here. Options hold pointers
 * into the arguments, so a case's strings have to outlive the checks on its result.
 */
#include "series/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/png_encoder.h"

#include "series_cases.h"

namespace denwin::series {
namespace {

// The array of pointers ends with this call, but names, output_folder and the like still point
// into the strings of `args`. A caller may therefore read them while `args` lives: for a braced
// list written in the call, until the end of that full expression.
CommandLine parse(const std::vector<std::string>& args) {
  std::vector<const char*> texts;
  // Taken by reference, since c_str() of a copy would dangle as soon as the loop moved on.
  for (const auto& a : args) texts.push_back(a.c_str());
  return parse_series_command_line(static_cast<int>(texts.size()), texts.data());
}

// Copies the names into strings, so that a comparison is by text and not by address.
std::vector<std::string> names_of(const SeriesOptions& options) {
  return {options.names.begin(), options.names.end()};
}

// An aggregate filled by position: {{"a.raw"}} expects the bounds 0 and 255, one header block and
// the name a.raw. The order of the members is thus part of the table below, and a new one belongs
// at the end, with a default.
struct Usable {
  std::vector<std::string> args;
  // In whole units; the check scales them to the parser's units of 10^-9.
  long long lower = 0, upper = 255;
  int header_blocks = 1;
  bool show_stats = false;
  std::string output_folder = "";  // "" for none
  int jobs = 0;
  std::vector<std::string> names = {"a.raw"};
};

TEST(ParseSeriesCommandLine, ReadsUsableCommandLines) {
  // An option given twice keeps its last value: -l+7 and then -l-7 leave -7. An argument that a
  // value is due from is taken even when it looks like an option, so --output -s names a folder
  // "-s" and leaves the statistics off. With --centre=-1 --width=65535 the lower bound is -1 -
  // 32767 = -32768 and the upper one -32768 + 65535 = 32767. Entries with --files-from expect an
  // empty list of names, written out because the default is a.raw.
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
      // Densities beyond 16 bits, for unsigned samples and rescales.
      {{"-l", "40000", "-u", "65535", "a.raw"}, 40000, 65535},
      {{"-l-2147483648", "-u2147483647", "a.raw"}, -2147483648LL, 2147483647},
      {{"--centre=-1", "--width=4294967295", "a.raw"}, -2147483648LL, 2147483647},
      {{"--centre=100000", "--width=3", "a.raw"}, 99999, 100002},
      // A long option shortened to a prefix that is its alone.
      {{"--low=3", "--upp", "9", "a.raw"}, 3, 9},
      {{"--lowe", "-5", "--sta", "--ou=x", "--j=2", "a.raw"}, -5, 255, 1, true, "x", 2},
      {{"--cent=3", "--wid=10", "a.raw"}, -2, 8},
      {{"--c=3", "--wid=10", "a.raw"}, -2, 8},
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
      {{"-s0", "--null", "--files-from=l"}, 0, 255, 1, true, "", 0, {}},
  };
  for (const auto& c : cases) {
    // The cases share the same checks, so without the arguments in the trace a failure would not
    // tell which case it belongs to.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CommandLine command = parse(c.args);
    // A failure here ends the whole test, not just this case: the options are complete only for
    // kConvert, and comparing them after another request would mislead.
    ASSERT_EQ(Request::kConvert, command.request) << command.error;
    const SeriesOptions& o = command.options;
    // Exact in 64 bits even at the ends of the range: 2147483647 * 10^9 is about 2.1 * 10^18,
    // below the limit of about 9.2 * 10^18.
    EXPECT_EQ(c.lower * kNanosPerUnit, o.lower);
    EXPECT_EQ(c.upper * kNanosPerUnit, o.upper);
    EXPECT_EQ(c.header_blocks, o.header_blocks);
    EXPECT_EQ(c.show_stats, o.show_stats);
    // No folder is a null pointer, which must not reach the comparison with a std::string; it is
    // turned into "" first.
    EXPECT_EQ(c.output_folder, o.output_folder ? o.output_folder : "");
    EXPECT_EQ(c.jobs, o.jobs);
    EXPECT_EQ(c.names, names_of(o));
  }
  // The table's "" matches a null pointer and an empty text alike, so the null itself is checked
  // here.
  EXPECT_EQ(nullptr, parse({"a.raw"}).options.output_folder);
  EXPECT_EQ(nullptr, parse({"a.raw"}).options.files_from);
  // The table has no column for the separator: newlines are the default, and -0 changes it.
  EXPECT_FALSE(parse({"--files-from=x"}).options.nul_separated);
  EXPECT_TRUE(parse({"--files-from=x", "-0"}).options.nul_separated);
  EXPECT_STREQ("-", parse({"--files-from", "-"}).options.files_from);
}

TEST(ParseSeriesCommandLine, ReadsTheSliceTheRescaleAndTheImage) {
  struct Case {
    std::vector<std::string> args;
    SliceSize size;
    SampleFormat sample_format;
    // In units of 10^-9, as the parser stores them: a slope of -0.5 is -500000000, and an
    // intercept of +1000.000000001 is 1000000000001.
    std::int64_t slope, intercept;
    ImageFormat format;
    // The origin belongs to the image written and the first row to the slice read. The columns are
    // separate so that the cases show that setting one leaves the other alone.
    bool top_origin;
    bool first_row_top = false;
  };
  constexpr std::int64_t kOne = 1000000000;
  const std::vector<Case> cases = {
      {{"a.raw"}, {256, 256}, SampleFormat::kS16le, kOne, 0, ImageFormat::kTarga, false},
      {{"--size=512", "a.raw"}, {512, 512}, SampleFormat::kS16le, kOne, 0, ImageFormat::kTarga,
       false},
      {{"--size", "640x480", "--sample-format=u16be", "a.raw"}, {640, 480}, SampleFormat::kU16be,
       kOne, 0, ImageFormat::kTarga, false},
      {{"--size=1x16384", "--sample-format", "s16be", "a.raw"}, {1, 16384},
       SampleFormat::kS16be, kOne, 0, ImageFormat::kTarga, false},
      {{"--size=00016384x1", "--sample-format=u16le", "a.raw"}, {16384, 1},
       SampleFormat::kU16le, kOne, 0, ImageFormat::kTarga, false},
      {{"--rescale=1,-1024", "a.raw"}, {256, 256}, SampleFormat::kS16le, kOne, -1024 * kOne,
       ImageFormat::kTarga, false},
      {{"--rescale", "-0.5,+1000.000000001", "a.raw"}, {256, 256}, SampleFormat::kS16le,
       -kOne / 2, 1000 * kOne + 1, ImageFormat::kTarga, false},
      {{"--format=png", "a.raw"}, {256, 256}, SampleFormat::kS16le, kOne, 0, ImageFormat::kPng,
       false},
      {{"--format=pgm", "a.raw"}, {256, 256}, SampleFormat::kS16le, kOne, 0, ImageFormat::kPgm,
       false},
      {{"--origin=top", "a.raw"}, {256, 256}, SampleFormat::kS16le, kOne, 0, ImageFormat::kTarga,
       true},
      {{"--origin=top", "--format=tga", "--origin", "bottom", "a.raw"}, {256, 256},
       SampleFormat::kS16le, kOne, 0, ImageFormat::kTarga, false},
      {{"--first-row=top", "a.raw"}, {256, 256}, SampleFormat::kS16le, kOne, 0,
       ImageFormat::kTarga, false, true},
      {{"--first-row=top", "--first-row", "bottom", "a.raw"}, {256, 256}, SampleFormat::kS16le,
       kOne, 0, ImageFormat::kTarga, false, false},
      {{"--first-row=top", "--format=pgm", "a.raw"}, {256, 256}, SampleFormat::kS16le, kOne, 0,
       ImageFormat::kPgm, false, true},
      {{"--first-row=top", "--origin=top", "a.raw"}, {256, 256}, SampleFormat::kS16le, kOne, 0,
       ImageFormat::kTarga, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine command = parse(c.args);
    // Whether png is accepted depends on the build. Without an encoder the same arguments must
    // give this message, and the remaining checks are passed over because there are no complete
    // options to compare.
    if (c.format == ImageFormat::kPng && !png_encoder_available()) {
      EXPECT_EQ("--format: 'png': this build of denwin-series writes no PNG images", command.error);
      continue;
    }
    ASSERT_EQ(Request::kConvert, command.request) << command.error;
    const SeriesOptions& o = command.options;
    EXPECT_TRUE(c.size == o.size) << o.size.width << "x" << o.size.height;
    EXPECT_EQ(c.sample_format, o.sample_format);
    EXPECT_EQ(c.slope, o.rescale.slope);
    EXPECT_EQ(c.intercept, o.rescale.intercept);
    EXPECT_EQ(c.format, o.format);
    EXPECT_EQ(c.top_origin, o.top_origin);
    EXPECT_EQ(c.first_row_top, o.first_row_top);
  }
}

// Also filled by position. The windows are expected as their text on the command line, in the
// order given.
struct Windows {
  std::vector<std::string> args;
  std::vector<std::string> windows;
  std::string rgb = "";  // "" for none
  WindowFunction function = WindowFunction::kBounds;
  bool invert = false;
  NoData no_data = NoData::kWhite;
  // True for the cases with -l or with --centre and --width; a --window leaves it false.
  bool bounds_given = false;
};

TEST(ParseSeriesCommandLine, ReadsWindowsAndTheirFunction) {
  using F = WindowFunction;
  // Repeated --window options add up, whereas a repeated --rgb or --no-data replaces the earlier
  // value: --rgb=a,b,c and then --rgb=x,y,z leave x,y,z. Names such as a, b and c pass, so the
  // parser does not check here that a preset exists.
  const std::vector<Windows> cases = {
      {{"a.raw"}, {}},
      {{"-l", "1", "a.raw"}, {}, "", F::kBounds, false, NoData::kWhite, true},
      {{"--window=brain", "--window", "-600,1500", "a.raw"}, {"brain", "-600,1500"}},
      {{"--window=bone", "--window=brain", "a.raw"}, {"bone", "brain"}},
      {{"--window=0,65535", "a.raw"}, {"0,65535"}},
      {{"--window=-2147483648,1", "a.raw"}, {"-2147483648,1"}},
      {{"--rgb=brain,subdural,bone", "a.raw"}, {}, "brain,subdural,bone"},
      {{"--rgb=a,b,c", "--rgb=x,y,z", "a.raw"}, {}, "x,y,z"},
      {{"--window=lung", "--function=sigmoid", "a.raw"}, {"lung"}, "", F::kSigmoid},
      {{"--centre=40", "--width=80", "--function", "linear", "a.raw"}, {}, "", F::kLinear, false,
       NoData::kWhite, true},
      {{"--rgb=a,b,c", "--function=linear-exact", "a.raw"}, {}, "a,b,c", F::kLinearExact},
      {{"--invert", "--no-data=black", "a.raw"}, {}, "", F::kBounds, true, NoData::kBlack},
      {{"--no-data=density", "--no-data=white", "a.raw"}, {}},
      {{"--no-data", "density", "-l", "-5", "a.raw"}, {}, "", F::kBounds, false, NoData::kDensity,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CommandLine command = parse(c.args);
    ASSERT_EQ(Request::kConvert, command.request) << command.error;
    const SeriesOptions& o = command.options;
    std::vector<std::string> windows;
    // `given` is the argument's own text, so "-600,1500" is compared as written; the numbers read
    // from it are checked in the test of decimals.
    for (const WindowChoice& window : o.windows) windows.push_back(window.given);
    EXPECT_EQ(c.windows, windows);
    EXPECT_EQ(c.rgb, o.rgb ? o.rgb : "");
    EXPECT_EQ(c.function, o.function);
    // Holds because no case here names a function and still expects kBounds. One that did would
    // need a column of its own for function_given.
    EXPECT_EQ(c.function != F::kBounds, o.function_given);
    EXPECT_EQ(c.invert, o.invert);
    EXPECT_EQ(c.no_data, o.no_data);
    EXPECT_EQ(c.bounds_given, o.bounds_given);
  }
  // Listing the windows needs no name, and a name given along with it does not turn the request
  // back into a conversion.
  EXPECT_EQ(Request::kListWindows, parse({"--list-windows"}).request);
  EXPECT_EQ(Request::kListWindows, parse({"--window-file=w", "--list-windows", "a.raw"}).request);
  EXPECT_STREQ("w", parse({"--window-file=w", "a.raw"}).options.window_file);
}

// Densities and widths of up to nine decimals, read exactly: the window's
// bounds, and each --window's and --preset's centre and width, as the
// shortest decimals of their values.
TEST(ParseSeriesCommandLine, ReadsDecimalWindowsExactly) {
  struct Case {
    std::vector<std::string> args;
    std::string lower, upper;                // of the window of BASE.EXT
    std::vector<std::string> centred = {};  // "CENTRE,WIDTH" of each --window or --preset
  };
  // The half width is rounded down to a whole unit before it is subtracted. For --centre=40
  // --width=81.5, half is 40.75, so the lower bound is 40 - 40 = 0 and the upper one 0 + 81.5 =
  // 81.5. For --centre=-0.25 --width=1, half rounds down to 0 and the window runs from -0.25 to
  // 0.75. The cases with --window or --preset expect 0 and 255, since neither option moves the
  // bounds.
  const std::vector<Case> cases = {
      {{"-l", "-0.5", "-u", "239.25", "a.raw"}, "-0.5", "239.25"},
      {{"-l0.000000001", "-u0.000000002", "a.raw"}, "0.000000001", "0.000000002"},
      {{"--lower=+7.100000000", "--upper=0007.2", "a.raw"}, "7.1", "7.2"},
      {{"-l-2147483648.0", "-u2147483647.000000000", "a.raw"}, "-2147483648", "2147483647"},
      // From c - floor(w / 2), a whole number, to that + w.
      {{"--centre=40.5", "--width=80", "a.raw"}, "0.5", "80.5"},
      {{"--centre=40", "--width=80.5", "a.raw"}, "0", "80.5"},
      {{"--centre=40", "--width=81.5", "a.raw"}, "0", "81.5"},
      {{"--centre=-0.25", "--width=1", "a.raw"}, "-0.25", "0.75"},
      {{"--centre=0", "--width=1.999999999", "a.raw"}, "0", "1.999999999"},
      {{"--centre=-1", "--width=4294967294.5", "a.raw"}, "-2147483648", "2147483646.5"},
      {{"--window=40.5,80", "--window=-600.125,1500.0", "a.raw"}, "0", "255",
       {"40.5,80", "-600.125,1500"}},
      {{"--window=+040.50,80", "a.raw"}, "0", "255", {"40.5,80"}},
      {{"--preset=x=-0.000000001,0001.5", "a.raw"}, "0", "255", {"-0.000000001,1.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CommandLine command = parse(c.args);
    ASSERT_EQ(Request::kConvert, command.request) << command.error;
    const SeriesOptions& o = command.options;
    EXPECT_EQ(c.lower, decimal_text(o.lower));
    EXPECT_EQ(c.upper, decimal_text(o.upper));
    std::vector<std::string> centred;
    // A choice that is a preset's name or a data set's own window has no centre and width here,
    // hence the test of `centred`.
    for (const WindowChoice& window : o.windows)
      if (window.centred)
        centred.push_back(decimal_text(window.window.centre) + "," +
                          decimal_text(window.window.width));
    // Presets follow the windows whatever the order of the arguments, so a case with both would
    // have to list its windows first.
    for (const Preset& preset : o.presets)
      centred.push_back(decimal_text(preset.window.centre) + "," +
                        decimal_text(preset.window.width));
    EXPECT_EQ(c.centred, centred);
  }
}

TEST(ParseSeriesCommandLine, HelpAndVersionWhereverMetFirst) {
  for (const auto& request : denwin_test::information_requests()) {
    SCOPED_TRACE(::testing::PrintToString(request.args));
    // The shared table holds the expected output, not the request. Searching backwards from
    // position 0 can match only at the very start, so this asks whether the output begins with
    // "Usage:".
    const bool help = request.out_begins.rfind("Usage:", 0) == 0;
    EXPECT_EQ(help ? Request::kHelp : Request::kVersion, parse(request.args).request);
  }
  // After "--" the text --help is a file's name, so the request remains a conversion.
  EXPECT_EQ(Request::kConvert, parse({"--", "--help"}).request);
}

TEST(ParseSeriesCommandLine, NamesEachUsageError) {
  for (const auto& [args, error] : denwin_test::series_usage_errors()) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const CommandLine command = parse(args);
    // Not an assertion that ends the test: when the request is wrong, the message is still
    // compared and the later cases still run.
    EXPECT_EQ(Request::kUsageError, command.request);
    // The whole message is compared, without the program's name, so a change of its wording has to
    // be made in the shared table too.
    EXPECT_EQ(error, command.error);
  }
}

}  // namespace
}  // namespace denwin::series
