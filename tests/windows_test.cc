// denwin-series's windows as a user meets them: several windows in one
// run, the window functions, inversion, the no-data rule, presets from a
// file and the list of presets, through the built binary on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "binary_fixture.h"
#include "test_files.h"

namespace denwin_test {
namespace {

std::string warning_of(const std::string& label, const std::string& width) {
  return "denwin-series: warning: the window " + label + "'s width " + width +
         " is below 255: not every grey level is reached\n";
}

class WindowsBinaryTest : public SeriesFolderTest {
 protected:
  // The level of sample s in the image of the every-sample slice.
  int level(const std::string& image, int s) {
    const auto bytes = get(image);
    if (!bytes || bytes->size() != 65554) return -1;
    return (*bytes)[18 + static_cast<std::size_t>(s + 32768)];
  }
};

// Three windows in one run write what three runs of one window write, and
// each is the image of today's rule on its bounds.
TEST_F(WindowsBinaryTest, SeveralWindowsWriteWhatOneWindowRunsWrite) {
  const auto phantom = read_file(std::string(DENWIN_EXAMPLES) + "/phantom.raw");
  ASSERT_TRUE(phantom);
  put("x.raw", *phantom);
  put("every.raw", slice_file(every_sample()));
  const RunResult several =
      run({"--window=brain", "--window=subdural", "--window=bone", "--window=-600,1500", "-s",
           "x.raw", "every.raw"});
  EXPECT_EQ(0, several.status) << several.err;
  EXPECT_EQ("", several.err);  // presets, chosen by name
  EXPECT_EQ(
      "x.raw\t-32768\t3008\t0\t255\t0\t255\t0\t255\t58\t255\n"
      "every.raw\t-32768\t32767\t0\t255\t0\t255\t0\t255\t0\t255\n"
      "\t-32768\t32767\t0\t255\t0\t255\t0\t255\t0\t255\n",
      several.out);
  struct Window {
    std::string suffix, lower, upper;
  };
  const std::vector<Window> windows = {
      {"brain", "0", "80"}, {"subdural", "-27", "227"}, {"bone", "-500", "1300"},
      {"c-600w1500", "-1350", "150"}};
  for (const Window& w : windows) {
    SCOPED_TRACE(w.suffix);
    const auto x = get("x." + w.suffix + ".tga");
    const auto every = get("every." + w.suffix + ".tga");
    ASSERT_TRUE(x && every);
    EXPECT_EQ(model_targa(every_sample(), std::stoi(w.lower), std::stoi(w.upper)), *every);
    ASSERT_EQ(0, run({"-l", w.lower, "-u", w.upper, "x.raw"}).status);
    EXPECT_EQ(get("x.tga"), x);
  }
  EXPECT_EQ(8u + 2u + 1u, dir.names().size());  // the inputs, eight images and x.tga
}

TEST_F(WindowsBinaryTest, FunctionsInversionAndNoDataGiveTheirLevels) {
  put("every.raw", slice_file(every_sample()));
  struct Case {
    std::vector<std::string> args;
    std::string image;
    std::vector<std::pair<int, int>> sample_to_level;
  };
  const std::vector<Case> cases = {
      // Today's rule under the brain window: floor(255 t / 80) from 0.
      {{"--window=brain"}, "every.brain.tga", {{-1, 0}, {0, 0}, {40, 127}, {79, 251}, {80, 255}}},
      // The standard's LINEAR: from c - 0.5 - (w - 1) / 2 = 0 over 79 steps.
      {{"--window=brain", "--function=linear"},
       "every.brain.tga",
       {{-1, 0}, {0, 0}, {1, 3}, {40, 129}, {78, 251}, {79, 255}}},
      {{"--centre=40", "--width=80", "--function=linear-exact"},
       "every.tga",
       {{0, 0}, {1, 3}, {40, 127}, {79, 251}, {80, 255}}},
      {{"--window=40,80", "--function=sigmoid"},
       "every.c40w80.tga",
       {{-100, 0}, {0, 30}, {40, 127}, {80, 224}, {32767, 254}}},
      // Width 1 is a threshold at c - 0.5.
      {{"--window=10,1", "--function=linear"}, "every.c10w1.tga", {{9, 0}, {10, 255}}},
      {{"--window=brain", "--invert"},
       "every.brain.tga",
       {{-16001, 0}, {-16000, 255}, {0, 255}, {40, 128}, {80, 0}}},
      {{"--window=brain", "--no-data=black"}, "every.brain.tga", {{-32768, 0}, {-16001, 0}}},
      {{"--window=brain", "--no-data=density"}, "every.brain.tga", {{-32768, 0}}},
      {{"--window=brain"}, "every.brain.tga", {{-32768, 255}, {-16001, 255}, {-16000, 0}}},
      {{"--centre=-17000", "--width=100", "--function=linear", "--no-data=black", "--invert"},
       "every.tga",
       {{-17051, 255}, {-17049, 253}, {-16000, 0}}},
      // Densities between whole numbers, sample s at s / 2, where the
      // edges lie: width 1's threshold is above c - 0.5, not at it; LINEAR
      // has 0 up to c - w / 2 and 255 above c + w / 2 - 1, LINEAR_EXACT 0
      // up to c - w / 2; SIGMOID's no-data rule holds below c - w / 2 only.
      {{"--rescale=0.5,0", "--window=10,1", "--function=linear"},
       "every.c10w1.tga",
       {{18, 0}, {19, 0}, {20, 255}}},
      {{"--rescale=0.5,0", "--window=brain", "--function=linear"},
       "every.brain.tga",
       {{0, 0}, {1, 1}, {157, 253}, {158, 255}}},
      {{"--rescale=0.5,0", "--window=10,3", "--function=linear-exact"},
       "every.c10w3.tga",
       {{17, 0}, {18, 42}}},
      {{"--rescale=0.5,0", "--window=-16000,3", "--function=sigmoid", "--no-data=black"},
       "every.c-16000w3.tga",
       {{-32004, 0}, {-32003, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("every.raw");
    const RunResult result = run(args);
    ASSERT_EQ(0, result.status) << result.err;
    for (const auto& [sample, grey] : c.sample_to_level)
      EXPECT_EQ(grey, level(c.image, sample)) << "sample " << sample;
  }
}

// The contrast warning is for a window given by numbers; a preset, built
// in, from a file or from --preset, is chosen by its name.  -q silences
// every warning, never an error.
TEST_F(WindowsBinaryTest, WarningsForNumbersNotNamesAndNoneWhenQuiet) {
  put("every.raw", slice_file(every_sample()));
  put("short.raw", Bytes(1000, 0));
  const std::string file = "narrow 0 2\n";
  write_file(dir.file("w.txt"), Bytes(file.begin(), file.end()));
  const std::string narrow =
      "denwin-series: warning: the window's width 80 is below 255: not every grey level is "
      "reached\n";
  const std::string short_size =
      "denwin-series: short.raw: warning: 1000 bytes, not the 131584 that -h 1 expects\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status = 0;
  };
  const std::vector<Case> cases = {
      {{"-l0", "-u80", "every.raw"}, narrow},
      {{"--centre=40", "--width=80", "every.raw"}, narrow},
      {{"--window=40,80", "every.raw"}, warning_of("c40w80", "80")},
      {{"--window=brain", "--window=0,20", "every.raw"}, warning_of("c0w20", "20")},
      // Decimal widths: below 255 by a fraction, or 255 from fractional bounds.
      {{"--window=40,254.5", "every.raw"}, warning_of("c40w254.5", "254.5")},
      {{"--window=40.5,254.999999999", "every.raw"},
       warning_of("c40.5w254.999999999", "254.999999999")},
      {{"--window=40.5,255", "--window=0,255.000000001", "every.raw"}, ""},
      {{"-l0.5", "-u255", "every.raw"},
       "denwin-series: warning: the window's width 254.5 is below 255: not every grey level is "
       "reached\n"},
      {{"-l-0.5", "-u254.5", "every.raw"}, ""},
      {{"--window=brain", "--window=subdural", "--window=stroke", "every.raw"}, ""},
      {{"--rgb=brain,subdural,stroke", "every.raw"}, ""},
      {{"--window-file=w.txt", "--window=narrow", "every.raw"}, ""},
      {{"--preset=tight=0,20", "--window=tight", "--rgb=tight,brain,tight", "every.raw"}, ""},
      {{"--window=brain", "short.raw"}, short_size},
      {{"-l0", "-u80", "every.raw", "short.raw"}, narrow + short_size},
      {{"-q", "-l0", "-u80", "every.raw", "short.raw"}, ""},
      {{"--quiet", "--window=0,20", "short.raw"}, ""},
      {{"-qs", "-l0", "-u80", "missing.raw"},
       "denwin-series: missing.raw: cannot open: No such file or directory\n", 1},
      {{"-q", "--strict", "short.raw"},
       "denwin-series: short.raw: 1000 bytes, not the 131584 that -h 1 expects\n", 1},
      {{"-q", "--window=nothing", "every.raw"},
       "denwin-series: --window: no window is called 'nothing' (see --list-windows)\n" + kTryHelp,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = run(c.args);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.err, result.err);
  }
}

// A window of decimals writes BASE.cCwW.EXT, C and W the shortest decimals
// of their values however they are spelled, and its image is that of the
// same bounds given by -l and -u.
TEST_F(WindowsBinaryTest, DecimalWindowsAreNamedByTheirShortestDecimals) {
  put("every.raw", slice_file(every_sample()));
  struct Case {
    std::string window, name, lower, upper;
  };
  const std::vector<Case> cases = {
      {"40.5,80", "every.c40.5w80.tga", "0.5", "80.5"},
      {"+040.50,80.0", "every.c40.5w80.tga", "0.5", "80.5"},
      {"40.000000000,80.000000000", "every.c40w80.tga", "0", "80"},
      {"-0.000000001,3.5", "every.c-0.000000001w3.5.tga", "-1.000000001", "2.499999999"},
      {"-600.25,1500.75", "every.c-600.25w1500.75.tga", "-1350.25", "150.5"},
      {"-0.0,1", "every.c0w1.tga", "0", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    const RunResult window = run({"-q", "--window=" + c.window, "every.raw"});
    EXPECT_EQ(0, window.status) << window.err;
    const RunResult bounds = run({"-q", "-l", c.lower, "-u", c.upper, "every.raw"});
    EXPECT_EQ(0, bounds.status) << bounds.err;
    const auto image = get(c.name);
    ASSERT_TRUE(image) << ::testing::PrintToString(dir.names());
    EXPECT_EQ(get("every.tga"), image);
    std::vector<std::string> names = dir.names(), expected = {"every.raw", "every.tga", c.name};
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, names);
    for (const std::string& name : {std::string("every.tga"), c.name})
      ASSERT_EQ(0, std::remove(dir.file(name).c_str()));
  }
  // Whole numbers keep today's levels.
  ASSERT_EQ(0, run({"--window=40.0,80", "every.raw"}).status);
  EXPECT_EQ(model_targa(every_sample(), 0, 80), get("every.c40w80.tga"));
}

// Every file below `folder`, relative to it, folders ending in "/".
std::vector<std::string> tree_of(const std::string& folder, const std::string& prefix = "") {
  std::vector<std::string> found;
  for (const std::string& name : names_in(folder)) {
    struct stat info {};
    lstat((folder + "/" + name).c_str(), &info);
    if (S_ISDIR(info.st_mode)) {
      found.push_back(prefix + name + "/");
      for (const std::string& inner : tree_of(folder + "/" + name, prefix + name + "/"))
        found.push_back(inner);
    } else {
      found.push_back(prefix + name);
    }
  }
  return found;
}

// --name places each image under the output folder by its fields; an
// empty field drops itself and the "." or "/" after it.  The images are
// those of the run without it.
TEST_F(WindowsBinaryTest, NamesFromATemplate) {
  put("x.raw", slice_file(every_sample()));
  put("y.raw", slice_file(constant_samples(100)));
  mkdir(dir.file("plain").c_str(), 0755);
  const std::vector<std::string> windows = {"--window=brain", "--window=0,20",
                                            "--rgb=brain,bone,lung"};
  ASSERT_EQ(0, run({windows[0], windows[1], windows[2], "-o", "plain", "x.raw", "y.raw"}).status);
  ASSERT_EQ(0, run({"-o", "plain", "x.raw", "y.raw"}).status);
  struct Case {
    std::vector<std::string> args;
    // Each image, and the image of the plain run it equals.
    std::vector<std::pair<std::string, std::string>> images;
  };
  const std::vector<Case> cases = {
      {{"--name={base}.{window}.{ext}", windows[0], windows[1], windows[2]},
       {{"x.brain.tga", "x.brain.tga"}, {"x.c0w20.tga", "x.c0w20.tga"},
        {"x.rgb.tga", "x.rgb.tga"}, {"y.brain.tga", "y.brain.tga"},
        {"y.c0w20.tga", "y.c0w20.tga"}, {"y.rgb.tga", "y.rgb.tga"}}},
      {{"--name={window}/{base}.{ext}", windows[0], windows[2]},
       {{"brain/", ""}, {"brain/x.tga", "x.brain.tga"}, {"brain/y.tga", "y.brain.tga"},
        {"rgb/", ""}, {"rgb/x.tga", "x.rgb.tga"}, {"rgb/y.tga", "y.rgb.tga"}}},
      // No window's name for -l and -u: the field and its "/" go.
      {{"--name={window}/{base}.{ext}"}, {{"x.tga", "x.tga"}, {"y.tga", "y.tga"}}},
      {{"--name=set/{index:05}-{base}.{window}.{ext}"},
       {{"set/", ""}, {"set/00001-x.tga", "x.tga"}, {"set/00002-y.tga", "y.tga"}}},
      {{"--name={index}/{window}/{base}", windows[0]},
       {{"1/", ""}, {"1/brain/", ""}, {"1/brain/x", "x.brain.tga"}, {"2/", ""},
        {"2/brain/", ""}, {"2/brain/y", "y.brain.tga"}}},
      // The place in the whole list, whichever share converts it.
      {{"--name={index}.{ext}", "--shard=2/2"}, {{"2.tga", "y.tga"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::string out = "out" + std::to_string(n++);
    mkdir(dir.file(out).c_str(), 0755);
    std::vector<std::string> args = c.args;
    for (const std::string& arg : {std::string("-o"), out, std::string("x.raw"), std::string("y.raw")})
      args.push_back(arg);
    const RunResult result = run(args);
    EXPECT_EQ(0, result.status) << result.err;
    std::vector<std::string> expected;
    for (const auto& [image, plain] : c.images) {
      expected.push_back(image);
      if (!plain.empty()) {
        EXPECT_EQ(get("plain/" + plain), get(out + "/" + image)) << image;
      }
    }
    EXPECT_EQ(expected, tree_of(dir.file(out)));
  }
}

// A template that could leave the folder, that gives no name, or whose
// names clash, is refused before anything is written, naming it.
TEST_F(WindowsBinaryTest, TemplatesThatLeaveTheFolderOrClashAreRefused) {
  put("x.raw", slice_file(every_sample()));
  put("y.raw", slice_file(every_sample()));
  mkdir(dir.file("out").c_str(), 0755);
  const std::string leaves = "a '..', '.' or empty component leaves the output folder or names none";
  const std::string fields =
      "is not a field: {base}, {window}, {ext}, {index}, {index:0N}, {frame}, {instance} or "
      "{series}";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // each line after "denwin-series: "
  };
  const std::vector<Case> cases = {
      {{"--name=/tmp/{base}.{ext}"},
       "--name: '/tmp/{base}.{ext}': an absolute path leaves the output folder\n" + kTryHelp},
      {{"--name=../{base}.{ext}"}, "--name: '../{base}.{ext}': " + leaves + "\n" + kTryHelp},
      {{"--name=a/../../{base}"}, "--name: 'a/../../{base}': " + leaves + "\n" + kTryHelp},
      {{"--name=a//{base}"}, "--name: 'a//{base}': " + leaves + "\n" + kTryHelp},
      {{"--name={base}/"}, "--name: '{base}/': " + leaves + "\n" + kTryHelp},
      {{"--name=./{base}"}, "--name: './{base}': " + leaves + "\n" + kTryHelp},
      {{"--name="}, "--name: '': the template is empty\n" + kTryHelp},
      {{"--name={name}.{ext}"}, "--name: '{name}.{ext}': {name} " + fields + "\n" + kTryHelp},
      {{"--name={index:5}"}, "--name: '{index:5}': {index:5} " + fields + "\n" + kTryHelp},
      {{"--name={base"}, "--name: '{base': a '{' is not closed\n" + kTryHelp},
      {{"--name=base}"}, "--name: 'base}': a '}' closes no field\n" + kTryHelp},
      // Only empty fields: no name at all.
      {{"--name={window}"},
       "--name '{window}': x.raw: gives no name within the folder (an empty name or component, "
       "or a field with a '/')\n"},
      {{"--name={window}.{ext}"},
       "--name '{window}.{ext}': x.raw and y.raw would both write out/tga\n"},
      {{"--name=all.{ext}", "--window=brain"},
       "--name 'all.{ext}': x.raw and y.raw would both write out/all.tga\n"},
      {{"--name={base}.{ext}", "--window=brain", "--window=bone"},
       "--name '{base}.{ext}': x.raw and x.raw would both write out/x.tga\n"
       "--name '{base}.{ext}': y.raw and y.raw would both write out/y.tga\n"},
      // Over an input.
      {{"--name=../{base}.raw"}, "--name: '../{base}.raw': " + leaves + "\n" + kTryHelp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    for (const char* arg : {"-o", "out", "x.raw", "y.raw"}) args.push_back(arg);
    const RunResult result = run(args);
    EXPECT_EQ(2, result.status);
    std::string expected;
    for (std::size_t at = 0; at < c.err.size();) {
      const std::size_t end = c.err.find('\n', at) + 1;
      const std::string line = c.err.substr(at, end - at);
      expected += (line == kTryHelp ? "" : "denwin-series: ") + line;
      at = end;
    }
    EXPECT_EQ(expected, result.err);
    EXPECT_EQ(std::vector<std::string>{}, tree_of(dir.file("out")));
  }
  // Beside the inputs, an image over one of them.
  const RunResult over = run({"--name={base}.raw", "x.raw"});
  EXPECT_EQ(2, over.status);
  EXPECT_EQ("denwin-series: x.raw would write its image x.raw over the input x.raw\n", over.err);
}

// A subfolder the template makes is made in the output folder, never
// through a link that stands in its place.
TEST_F(WindowsBinaryTest, ALinkInPlaceOfASubfolderIsNotFollowed) {
  if (testing_windows_build()) GTEST_SKIP() << "links are made differently on Windows";
  put("x.raw", slice_file(every_sample()));
  mkdir(dir.file("out").c_str(), 0755);
  mkdir(dir.file("elsewhere").c_str(), 0755);
  ASSERT_EQ(0, symlink("../elsewhere", dir.file("out/brain").c_str()));
  const RunResult result =
      run({"--name={window}/{base}.{ext}", "--window=brain", "--window=bone", "-o", "out", "x.raw"});
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("denwin-series: x.raw: cannot write out/brain/x.tga: Too many levels of symbolic links\n",
            result.err);
  EXPECT_EQ(std::vector<std::string>{}, names_in(dir.file("elsewhere")));
}

// --preset=NAME=C,W defines a preset for --window and --rgb, overriding a
// built-in one and a window file's of its name: its images are those of
// the same preset from a window file.
TEST_F(WindowsBinaryTest, PresetsFromTheCommandLine) {
  put("every.raw", slice_file(every_sample()));
  const std::string file = "tight 0 20\nwide -600 1500\nbrain 45 90\n";
  write_file(dir.file("w.txt"), Bytes(file.begin(), file.end()));
  mkdir(dir.file("file").c_str(), 0755);
  mkdir(dir.file("line").c_str(), 0755);
  const RunResult from_file = run({"--window-file=w.txt", "--window=tight", "--window=brain",
                                   "--rgb=tight,wide,brain", "-o", "file", "every.raw"});
  ASSERT_EQ(0, from_file.status) << from_file.err;
  const RunResult from_line =
      run({"--preset=tight=0,20", "--preset", "wide=-600,1500", "--preset=brain=45,90",
           "--window=tight", "--window=brain", "--rgb=tight,wide,brain", "-o", "line",
           "every.raw"});
  ASSERT_EQ(0, from_line.status) << from_line.err;
  EXPECT_EQ(model_targa(every_sample(), -10, 10), get("line/every.tight.tga"));
  EXPECT_EQ(model_targa(every_sample(), 0, 90), get("line/every.brain.tga"));
  for (const std::string image : {"every.tight.tga", "every.brain.tga", "every.rgb.tga"})
    EXPECT_EQ(get("file/" + image), get("line/" + image)) << image;
  // Over the window file's.
  const RunResult over = run({"--window-file=w.txt", "--preset=tight=100,20", "--window=tight",
                              "every.raw"});
  ASSERT_EQ(0, over.status) << over.err;
  EXPECT_EQ(model_targa(every_sample(), 90, 110), get("every.tight.tga"));
  const RunResult list = run({"--preset=brain=1,2", "--preset=zz=3,4", "--list-windows"});
  EXPECT_EQ(0, list.status);
  EXPECT_EQ(0u, list.out.find("brain\t1\t2\t--preset\nsubdural\t100\t254\tRadiopaedia\n"));
  EXPECT_NE(std::string::npos, list.out.find("\nsoft-tissue\t40\t400\tRadiopaedia\nzz\t3\t4\t--preset\n"));
}

TEST_F(WindowsBinaryTest, PresetsFromAFileAndTheList) {
  put("every.raw", slice_file(every_sample()));
  put("w.txt", Bytes{});
  const std::string good = "# site windows\nbrain 45 90\r\n\nnarrow 0 2\n";
  write_file(dir.file("w.txt"), Bytes(good.begin(), good.end()));
  const RunResult list = run({"--window-file=w.txt", "--list-windows"});
  EXPECT_EQ(0, list.status);
  EXPECT_EQ("", list.err);
  EXPECT_EQ(0u, list.out.find("brain\t45\t90\tw.txt (overrides the built-in)\n"
                              "subdural\t100\t254\tRadiopaedia\n"));
  EXPECT_NE(std::string::npos, list.out.find("\nsoft-tissue\t40\t400\tRadiopaedia\nnarrow\t0\t2\tw.txt\n"));
  EXPECT_EQ(0u, run({"--list-windows"}).out.find("brain\t40\t80\tRadiopaedia\n"));

  const RunResult converted = run({"--window-file", "w.txt", "--window=narrow", "--window=brain",
                                   "every.raw"});
  EXPECT_EQ(0, converted.status) << converted.err;
  EXPECT_EQ("", converted.err);  // presets, chosen by name
  EXPECT_EQ(model_targa(every_sample(), -1, 1), get("every.narrow.tga"));
  EXPECT_EQ(model_targa(every_sample(), 0, 90), get("every.brain.tga"));

  const std::string bad = "brain 45 90\n\nnarrow 0 two\n";
  write_file(dir.file("bad.txt"), Bytes(bad.begin(), bad.end()));
  const std::string cr = "narrow 0 2\r\nwide 0\r4000\n";
  write_file(dir.file("cr.txt"), Bytes(cr.begin(), cr.end()));
  const auto before = dir.names();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--window-file=bad.txt", "--window=brain", "every.raw"},
        std::vector<std::string>{"--window-file=bad.txt", "--list-windows"}}) {
    const RunResult refused = run(args);
    EXPECT_EQ(2, refused.status);
    EXPECT_EQ("", refused.out);
    EXPECT_EQ("denwin-series: bad.txt:3: the width 'two' is not a number from 1 to 4294967295\n",
              refused.err);
  }
  // A CR is a blank only before the line break.
  const RunResult mid_cr = run({"--window-file=cr.txt", "--list-windows"});
  EXPECT_EQ(2, mid_cr.status);
  EXPECT_EQ("denwin-series: cr.txt:2: not a line of three words: name centre width\n", mid_cr.err);
  const RunResult missing = run({"--window-file=none.txt", "--window=brain", "every.raw"});
  EXPECT_EQ(2, missing.status);
  EXPECT_EQ("denwin-series: none.txt: cannot open: No such file or directory\n", missing.err);
  const RunResult unknown = run({"--window=brian", "every.raw"});
  EXPECT_EQ(2, unknown.status);
  EXPECT_EQ("denwin-series: --window: no window is called 'brian' (see --list-windows)\n" +
                kTryHelp,
            unknown.err);
  EXPECT_EQ(before, dir.names());
}

// A window file is read a piece at a time, within bounds: a file longer
// than 16 MiB is refused once its 16 MiB are read, one of 16 MiB is read
// whole, and an endless stream of NUL bytes is refused at its first piece.
TEST_F(WindowsBinaryTest, AWindowFileIsRefusedAsSoonAsItGoesWrong) {
  const std::string line = "#" + std::string(4095, '-') + "\n";  // the longest line
  std::string most;
  while (most.size() + line.size() <= (std::size_t{16} << 20)) most += line;
  most.resize(std::size_t{16} << 20, '\n');
  write_file(dir.file("most.txt"), Bytes(most.begin(), most.end()));
  most += "\n";
  write_file(dir.file("longer.txt"), Bytes(most.begin(), most.end()));
  const RunResult read = run({"--window-file=most.txt", "--list-windows"});
  EXPECT_EQ(0, read.status) << read.err;
  EXPECT_EQ(run({"--list-windows"}).out, read.out);
  const RunResult longer = run({"--window-file=longer.txt", "--list-windows"});
  EXPECT_EQ(2, longer.status);
  EXPECT_EQ("denwin-series: longer.txt: longer than 16777216 bytes, the most a window file holds\n",
            longer.err);
  EXPECT_EQ("", longer.out);

  // An endless stream of NUL bytes, through a FIFO: the program stops
  // reading at the first piece, long before the bound.
  if (testing_windows_build()) GTEST_SKIP() << "Windows has no FIFOs in its file system";
  ASSERT_EQ(0, mkfifo(dir.file("zeros").c_str(), 0644));
  std::size_t written = 0;
  RunOptions endless;
  endless.while_running = [&](pid_t pid) {
    int writer = -1;
    // Opening without a reader fails at once; the program opens it soon.
    for (int ms = 0; ms < 60000 && writer < 0 && still_running(pid); ++ms) {
      writer = open(dir.file("zeros").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer < 0) usleep(1000);
    }
    ASSERT_GE(writer, 0) << "the program never opened the FIFO";
    ASSERT_EQ(0, fcntl(writer, F_SETFL, 0));
    const auto ignored = signal(SIGPIPE, SIG_IGN);  // once the program stops reading, writes fail
    const Bytes zeros(std::size_t{1} << 16, 0);
    while (written < (std::size_t{64} << 20)) {
      const ssize_t n = write(writer, zeros.data(), zeros.size());
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    signal(SIGPIPE, ignored);
    close(writer);
  };
  const RunResult zeros = run({"--window-file=zeros", "--list-windows"}, endless);
  EXPECT_EQ(2, zeros.status);
  EXPECT_EQ("denwin-series: zeros:1: the line holds a NUL byte\n", zeros.err);
  EXPECT_GT(std::size_t{1} << 20, written) << "the program read on after the first NUL byte";
}

// A window file of many presets is read in a time that grows with it, not
// with its square (200,000 presets took 45 s so): each one listed, a name
// given twice refused at the line that repeats it.
TEST_F(WindowsBinaryTest, AWindowFileOfManyPresets) {
  const auto built_in = run({"--list-windows"});
  std::string file, listing = built_in.out;
  for (int i = 0; i < 200000; ++i) {
    const std::string name = "p" + std::to_string(i), centre = std::to_string(i % 1000 - 500),
                      width = std::to_string(1 + i % 3000);
    file += name + " " + centre + " " + width + "\n";
    listing += name + "\t" + centre + "\t" + width + "\tmany.txt\n";
  }
  write_file(dir.file("many.txt"), Bytes(file.begin(), file.end()));
  const RunResult many = run({"--window-file=many.txt", "--list-windows"});
  EXPECT_EQ(0, many.status) << many.err;
  EXPECT_TRUE(many.out == listing) << "the listing differs";
  file += "p123456 0 1\n";
  write_file(dir.file("many.txt"), Bytes(file.begin(), file.end()));
  const RunResult twice = run({"--window-file=many.txt", "--list-windows"});
  EXPECT_EQ(2, twice.status);
  EXPECT_EQ("denwin-series: many.txt:200001: p123456 is defined twice\n", twice.err);
}

// A window file that is standard input under another name cannot come
// with a list read from standard input: one of the two would read nothing.
TEST_F(WindowsBinaryTest, AWindowFileThatIsStandardInputTakesNoListFromIt) {
  if (testing_windows_build()) GTEST_SKIP() << "no /dev/stdin";
  ASSERT_EQ(0, symlink("/dev/stdin", dir.file("in").c_str()));
  put("w.txt", Bytes{});
  for (const char* file : {"in", "/dev/null"}) {  // standard input is /dev/null
    const RunResult both = run({"--files-from=-", std::string("--window-file=") + file});
    EXPECT_EQ(2, both.status);
    EXPECT_EQ(std::string("denwin-series: --window-file ") + file +
                  " and --files-from - cannot both read standard input\n" + kTryHelp,
              both.err);
  }
  // Each alone, or another file.
  EXPECT_EQ(0, run({"--files-from=-", "--window-file=w.txt"}).status);
  EXPECT_EQ(0, run({"--list-windows", "--window-file=in"}).status);
}

// Every image of every window takes part in the clash check.
TEST_F(WindowsBinaryTest, ImagesOfEveryWindowAreCheckedForClashes) {
  put("x.raw", slice_file(every_sample()));
  put("x.brain.tga", Bytes(100, 1));
  const auto before = dir.names();
  const RunResult over_input = run({"--window=bone", "--window=brain", "x.raw", "x.brain.tga"});
  EXPECT_EQ(2, over_input.status);
  EXPECT_EQ("denwin-series: x.raw would write its image x.brain.tga over the input x.brain.tga\n",
            over_input.err);
  const RunResult twice = run({"--window=brain", "--window=0,80", "x.raw", "./x.raw"});
  EXPECT_EQ(2, twice.status);
  EXPECT_EQ(
      "denwin-series: x.raw and ./x.raw would both write x.brain.tga\n"
      "denwin-series: x.raw and ./x.raw would both write x.c0w80.tga\n",
      twice.err);
  // Two windows of one image name are refused as such, before any file.
  const std::string rgb = "rgb 0 100\nmine 40 80\n";
  write_file(dir.file("w.txt"), Bytes(rgb.begin(), rgb.end()));
  const auto with_file = dir.names();
  const std::vector<std::pair<std::vector<std::string>, std::string>> alike = {
      {{"--window=+40,80", "--window=40,80", "x.raw"},
       "--window: '+40,80' and '40,80' are the same window"},
      {{"--window-file=w.txt", "--window=rgb", "--rgb=brain,bone,lung", "x.raw"},
       "--window: 'rgb' and --rgb would both write BASE.rgb.tga"},
      // One window however spelled: a preset and its centre and width, or
      // a file's preset of the same values.
      {{"--window=brain", "--window=40,80", "x.raw"},
       "--window: 'brain' and '40,80' are the same window"},
      {{"--window=40,80", "--window=brain", "x.raw"},
       "--window: '40,80' and 'brain' are the same window"},
      {{"--window-file=w.txt", "--window=brain", "--window=bone", "--window=mine", "x.raw"},
       "--window: 'brain' and 'mine' are the same window"},
      // Decimals: one value however many zeros, signs and points spell it.
      {{"--window=40.5,80", "--window=40.50,80", "x.raw"},
       "--window: '40.5,80' and '40.50,80' are the same window"},
      {{"--window=40,80", "--window=40.000000000,80.0", "x.raw"},
       "--window: '40,80' and '40.000000000,80.0' are the same window"},
      {{"--window=-0.5,1", "--window=-000.5,+1", "x.raw"},
       "--window: '-0.5,1' and '-000.5,+1' are the same window"},
      {{"--preset=half=40.5,80", "--window=half", "--window=40.5,80", "x.raw"},
       "--window: 'half' and '40.5,80' are the same window"},
  };
  for (const auto& [args, refusal] : alike) {
    const RunResult refused = run(args);
    EXPECT_EQ(2, refused.status);
    EXPECT_EQ("denwin-series: " + refusal + "\n" + kTryHelp, refused.err);
  }
  EXPECT_EQ(with_file, dir.names());
  EXPECT_EQ(Bytes(100, 1), get("x.brain.tga"));
}

}  // namespace
}  // namespace denwin_test
