/*
 * Runs command lines through the real parser and settle_windows, and compares the windows, images
 * and refusals that come out. options_of turns arguments into options, settle adds the presets and
 * the format, and each test then looks at the WindowSet or the refusal text in the variant. The
 * first two tests cover accepted options, the others mostly refusals. Some expected bounds are
 * those of the built-in presets brain and lung, so new values for these need new expectations
 * here.
 */
#include "series/windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace denwin::series {
namespace {

// Adds the input a.raw to the arguments and parses them. A failed parse is recorded but does not
// stop the caller, as gtest's ASSERT macros cannot be used in a function that returns a value.
SeriesOptions options_of(std::vector<std::string> args) {
  // Static, so the texts outlive the call. When the outer vector grows it moves the inner ones,
  // whose strings stay where they are, so options from earlier calls keep valid pointers.
  static std::vector<std::vector<std::string>> kept;  // the options point into them
  kept.push_back(std::move(args));
  // Has to come before the pointers are taken: adding a string can move the others, and the
  // characters of a short one may move with it.
  kept.back().push_back("a.raw");
  std::vector<const char*> texts;
  for (const auto& a : kept.back()) texts.push_back(a.c_str());
  const CommandLine command = parse_series_command_line(static_cast<int>(texts.size()), texts.data());
  EXPECT_EQ(Request::kConvert, command.request) << command.error;
  return command.options;
}

// The windows of the options, in the format they name.
std::variant<WindowSet, std::string> settle(const SeriesOptions& options,
                                            const std::vector<Preset>& presets) {
  // The format matters because two image names clash only when their extensions agree as well.
  return settle_windows(options, options.format, presets);
}

// Each image as "SUFFIX=label+label+label", and the -s columns' labels.
struct Shape {
  std::vector<std::string> args;
  std::vector<std::string> images;
  std::vector<std::string> channel_windows;
};

TEST(SettleWindows, NamesEachImageAndItsWindows) {
  // Grey windows are settled before the colour one, whatever the order of the options. With
  // --rgb=bone,brain,bone and --window=brain, brain is window 0 and bone window 1, the colour
  // image has channels 1, 0, 1, and the -s columns are windows 0, 1, 0, 1.
  const std::vector<Shape> cases = {
      {{}, {"=(none)"}, {"(none)"}},
      {{"-l", "-160", "-u", "240"}, {"=(none)"}, {"(none)"}},
      {{"--window=brain", "--window=-600,1500", "--window=bone"},
       {".brain=brain", ".c-600w1500=c-600w1500", ".bone=bone"},
       {"brain", "c-600w1500", "bone"}},
      {{"--rgb=brain,subdural,bone"}, {".rgb=brain+subdural+bone"}, {"brain", "subdural", "bone"}},
      {{"--rgb=bone,brain,bone", "--window=brain"},
       {".brain=brain", ".rgb=bone+brain+bone"},
       {"brain", "bone", "brain", "bone"}},
      {{"--rgb=lung,lung,lung", "--centre=0", "--width=300"},
       {"=(none)", ".rgb=lung+lung+lung"},
       {"(none)", "lung", "lung", "lung"}},
  };
  const std::vector<Preset> presets = built_in_presets();
  for (const Shape& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto settled = settle(options_of(c.args), presets);
    // Stops before std::get below would throw on a refusal, and prints that refusal.
    ASSERT_TRUE(std::holds_alternative<WindowSet>(settled)) << std::get<std::string>(settled);
    const WindowSet& set = std::get<WindowSet>(settled);
    const auto label = [&](std::size_t i) {
      return set.windows[i].label.empty() ? std::string("(none)") : set.windows[i].label;
    };
    std::vector<std::string> images, channel_windows;
    for (const ImageWindows& image : set.images) {
      std::string text = image.suffix + "=";
      for (std::size_t i = 0; i < image.channels.size(); ++i)
        text += (i > 0 ? "+" : "") + label(image.channels[i]);
      images.push_back(text);
    }
    for (const std::size_t i : set.channel_windows) channel_windows.push_back(label(i));
    EXPECT_EQ(c.images, images);
    EXPECT_EQ(c.channel_windows, channel_windows);
    // Each window once.
    for (std::size_t i = 0; i < set.windows.size(); ++i)
      for (std::size_t j = 0; j < i; ++j) EXPECT_NE(set.windows[i].label, set.windows[j].label);
  }
}

TEST(SettleWindows, GivesEachWindowItsRule) {
  const std::vector<Preset> presets = built_in_presets();
  // Returns a copy of the first window, since the set it comes from is gone after the call.
  const auto only = [&](std::vector<std::string> args) {
    return std::get<WindowSet>(settle(options_of(std::move(args)), presets)).windows.at(0);
  };
  const RunWindow brain = only({"--window=brain"});
  EXPECT_EQ(WindowFunction::kBounds, brain.rule.function);
  EXPECT_EQ(0, brain.rule.lower);
  EXPECT_EQ(80, brain.rule.upper);
  EXPECT_EQ(80 * kNanosPerUnit, brain.width);
  const RunWindow odd = only({"--window=40,401", "--invert", "--no-data=black"});
  // An odd width puts its extra unit above the centre: 40 - 200 is -160, and -160 + 401 is 241.
  EXPECT_EQ(-160, odd.rule.lower);
  EXPECT_EQ(241, odd.rule.upper);
  EXPECT_TRUE(odd.rule.invert);
  EXPECT_EQ(NoData::kBlack, odd.rule.no_data);
  const RunWindow sigmoid = only({"--window=lung", "--function=sigmoid"});
  EXPECT_EQ(WindowFunction::kSigmoid, sigmoid.rule.function);
  EXPECT_EQ(-600, sigmoid.rule.centre);
  EXPECT_EQ(1500, sigmoid.rule.width);
  const RunWindow centred = only({"--centre=40", "--width=80", "--function=linear"});
  EXPECT_EQ(WindowFunction::kLinear, centred.rule.function);
  EXPECT_EQ(40, centred.rule.centre);
  EXPECT_EQ("", centred.label);
  const RunWindow bounds = only({"-l", "-5", "-u", "5", "--no-data=density"});
  EXPECT_EQ(WindowFunction::kBounds, bounds.rule.function);
  EXPECT_EQ(-5, bounds.rule.lower);
  EXPECT_EQ(5, bounds.rule.upper);
  EXPECT_EQ(10 * kNanosPerUnit, bounds.width);
  EXPECT_EQ(NoData::kDensity, bounds.rule.no_data);
  // Decimals: the bounds and the centre split into whole units and parts.
  const RunWindow half = only({"--window=40.5,80.25", "--function=linear-exact"});
  EXPECT_EQ("c40.5w80.25", half.label);
  EXPECT_EQ(40, half.rule.centre);
  EXPECT_EQ(500000000, half.rule.centre_part);
  EXPECT_EQ(80, half.rule.width);
  EXPECT_EQ(250000000, half.rule.width_part);
  EXPECT_EQ(80250000000, half.width);
  const RunWindow between = only({"-l", "-0.5", "-u", "254.25"});
  // The whole unit rounds down so that the part is not negative: -0.5 is -1 plus 500000000 units
  // of 10^-9. The width below is 254.25 + 0.5, so 254.75.
  EXPECT_EQ(-1, between.rule.lower);
  EXPECT_EQ(500000000, between.rule.lower_part);
  EXPECT_EQ(254, between.rule.upper);
  EXPECT_EQ(250000000, between.rule.upper_part);
  EXPECT_EQ(254750000000, between.width);

  std::vector<Preset> mine = built_in_presets();
  mine.push_back({"mine", {7 * kNanosPerUnit, 9 * kNanosPerUnit}, "file"});
  EXPECT_EQ(9 * kNanosPerUnit, std::get<WindowSet>(settle(options_of({"--window=mine"}), mine))
                   .windows.at(0)
                   .width);

  // A preset called as a numeric window's images are keeps its own values.
  mine.push_back({"c40w80", {0, 10 * kNanosPerUnit}, "file"});
  // Windows are told apart by bounds as well as label. The numeric c40w80 runs from 0 to 80 and is
  // window 0; the preset of that name runs from -5 to 5 and becomes window 1, bone window 2, and
  // the third colour channel finds window 1 again.
  const WindowSet alike = std::get<WindowSet>(
      settle(options_of({"--window=40,80", "--rgb=c40w80,bone,c40w80"}), mine));
  ASSERT_EQ(3u, alike.windows.size());
  EXPECT_EQ(80 * kNanosPerUnit, alike.windows[0].width);
  EXPECT_EQ((std::vector<std::size_t>{1, 2, 1}), alike.images.at(1).channels);
  EXPECT_EQ(10 * kNanosPerUnit, alike.windows[1].width);
}

TEST(SettleWindows, RefusesANameNoPresetHas) {
  const std::vector<Preset> presets = built_in_presets();
  EXPECT_EQ("--window: no window is called 'brian' (see --list-windows)",
            std::get<std::string>(settle(options_of({"--window=brian"}), presets)));
  // The refusal names the option and the first unknown name: brain and bone are found, bon is not.
  EXPECT_EQ("--rgb: no window is called 'bon' (see --list-windows)",
            std::get<std::string>(
                settle(options_of({"--window=brain", "--rgb=brain,bone,bon"}), presets)));
}

// Two windows whose images would have one name, whatever the files: one
// window written twice, a preset named as a numeric window's images are,
// or a preset named rgb beside --rgb where grey and colour images share
// their extension.
TEST(SettleWindows, RefusesTwoWindowsOfOneImageName) {
  std::vector<Preset> presets = built_in_presets();
  presets.push_back({"c40w80", {0, 10 * kNanosPerUnit}, "file"});
  presets.push_back({"rgb", {0, 100 * kNanosPerUnit}, "file"});
  // Image names are compared first, then bounds. 40,80 and the preset c40w80 share a name but not
  // both are numeric, so the message speaks of the file; brain and 40,080 have different names but
  // the same bounds, 0 to 80, so they are one window. The later choice is the one refused, hence
  // the earlier stands first in the message.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--window=+40,80", "--window=40,80"}, "--window: '+40,80' and '40,80' are the same window"},
      {{"--window=bone", "--window=40,080", "--window=40,+80"},
       "--window: '40,080' and '40,+80' are the same window"},
      // A preset and its own centre and width.
      {{"--window=bone", "--window=brain", "--window=40,080"},
       "--window: 'brain' and '40,080' are the same window"},
      {{"--window=-0,1", "--window=0,1"}, "--window: '-0,1' and '0,1' are the same window"},
      {{"--window=40,80", "--window=c40w80"},
       "--window: '40,80' and 'c40w80' would both write BASE.c40w80.tga"},
      {{"--window=c40w80", "--window=40,80", "--format=pgm"},
       "--window: 'c40w80' and '40,80' would both write BASE.c40w80.pgm"},
      {{"--window=rgb", "--rgb=brain,bone,lung"},
       "--window: 'rgb' and --rgb would both write BASE.rgb.tga"},
      {{"--rgb=brain,bone,lung", "--window=brain", "--window=rgb"},
       "--window: 'rgb' and --rgb would both write BASE.rgb.tga"},
  };
  for (const auto& [args, refusal] : cases) {
    const auto settled = settle(options_of(args), presets);
    // An accepted set gives a text of its own, so a missing refusal shows as a mismatch and not as
    // an exception from std::get.
    EXPECT_EQ(refusal, std::holds_alternative<std::string>(settled)
                           ? std::get<std::string>(settled)
                           : std::string("accepted"))
        << ::testing::PrintToString(args);
  }
  // Grey Netpbm images end in .pgm, colour ones in .ppm.
  const auto pgm = settle(options_of({"--window=rgb", "--rgb=brain,bone,lung",
                                              "--format=pgm"}), presets);
  // The names are now BASE.rgb.pgm and BASE.rgb.ppm, so the pair refused above for BASE.rgb.tga
  // passes.
  EXPECT_TRUE(std::holds_alternative<WindowSet>(pgm));
}

}  // namespace
}  // namespace denwin::series
