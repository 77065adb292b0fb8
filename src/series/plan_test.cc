/*
 * Checks how images are named, which inputs may not have an image written beside them, and which
 * images clash with one another or with an input. The tests of image_name and refusal_beside
 * compare plain values from tables. The others share a fixture that lays out a small tree in a
 * temporary folder; its check() runs make_plan on names in that tree and hands back the refusals,
 * which are compared in full and in order.
 */
#include "series/plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_files.h"

namespace denwin::series {
namespace {

// The last dot of the base name starts the part that is replaced, unless nothing but dots stands
// before it: x.tar.gz gives x.tar.tga, while .x and ..x keep their whole names. Dots in a folder's
// name do not count, so a.d/x gives a.d/x.tga.
TEST(ImageName, IsTheBaseNameInTheFolder) {
  struct Case {
    const char* input;
    const char* folder;  // -o, or null
    std::string image;
  };
  // A folder given replaces the input's own folder, and a slash is put between only where the
  // folder does not end in one: "out" and "out/" both give out/x.tga, and "/" gives /x.tga.
  const std::vector<Case> cases = {
      {"x.raw", nullptr, "x.tga"},
      {"a/x.raw", nullptr, "a/x.tga"},
      {"./a/x.raw", nullptr, "./a/x.tga"},
      {"/abs/a/x.raw", nullptr, "/abs/a/x.tga"},
      {"x", nullptr, "x.tga"},
      {"x.tar.gz", nullptr, "x.tar.tga"},
      {"x.", nullptr, "x.tga"},
      {"a.d/x", nullptr, "a.d/x.tga"},
      {".x", nullptr, ".x.tga"},
      {".x.raw", nullptr, ".x.tga"},
      {"..x", nullptr, "..x.tga"},
      {"a/..", nullptr, "a/...tga"},
      {"-x.raw", nullptr, "-x.tga"},
      {"a/x.raw", "out", "out/x.tga"},
      {"a/x.raw", "out/", "out/x.tga"},
      {"/abs/x.raw", "/", "/x.tga"},
      {"x.raw", ".", "./x.tga"},
      {"x.tga", "out", "out/x.tga"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.image, image_name(c.input, c.folder, ImageFormat::kTarga));
  }
  EXPECT_EQ("out/x.png", image_name("a/x.raw", "out", ImageFormat::kPng));
  EXPECT_EQ("a/x.tar.pgm", image_name("a/x.tar.gz", nullptr, ImageFormat::kPgm));
  // The image's name may equal the input's here. Refusing that is left to the plan, as
  // RefusesAnImageThatIsAnInput shows for a .tga input.
  EXPECT_EQ("x.png", image_name("x.png", nullptr, ImageFormat::kPng));
}

// A data set's name loses only .dcm or .dicom: the dots of a UID stay.
TEST(ImageName, OfADataSetKeepsItsNameLessDcmOrDicom) {
  // The ending is taken off once, and only when it is all lower or all upper case: x.dcm.dcm keeps
  // one .dcm, and x.Dcm keeps its own. A bare .dcm stays too, since nothing would be left of the
  // name.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a/1.2.840.113619.2.55.3.604688119.969.1268071029.320",
       "a/1.2.840.113619.2.55.3.604688119.969.1268071029.320.tga"},
      {"a/x.dcm", "a/x.tga"},       {"x.DCM", "x.tga"},         {"x.dicom", "x.tga"},
      {"x.DICOM", "x.tga"},         {"x.Dcm", "x.Dcm.tga"},     {"x.raw", "x.raw.tga"},
      {".dcm", ".dcm.tga"},         {"x.dcm.dcm", "x.dcm.tga"}, {"IM0001", "IM0001.tga"},
  };
  for (const auto& [input, image] : cases)
    EXPECT_EQ(image, image_name(input, nullptr, ".tga", true)) << input;
  // The last argument marks the input as a data set; by the rule for other inputs the .3 would be
  // cut off as an extension.
  EXPECT_EQ("out/1.2.3.pgm", image_name("a/1.2.3", "out", ".pgm", true));
}

// The first reason that holds gives the message: the input is a device, then its own file system,
// then its folder's. A device on devtmpfs is therefore refused as a device, and a file on sysfs in
// a sysfs folder for its own file system.
TEST(RefusalBeside, KeepsImagesOutOfTheSystemsFolders) {
  using platform::FileKind;
  const std::string needs = ": its image can only go into a folder given with -o";
  const std::string device = "/dev/x: is a device" + needs;
  const auto system = [&](const std::string& type) {
    return "/dev/x: lies on a " + type + " file system" + needs;
  };
  const auto folder = [&](const std::string& type) {
    return "/dev/x: its folder lies on a " + type + " file system" + needs;
  };
  struct Case {
    FileKind kind;
    std::string file_system, folder_file_system;
    std::string refusal;  // "" for none
  };
  // File system names must match whole, so "procfs" passes where "proc" is refused. An empty name,
  // as the missing files have here, refuses nothing by itself, but the folder's name still can.
  const std::vector<Case> cases = {
      {FileKind::kRegular, "ext4", "ext4", ""},
      {FileKind::kRegular, "tmpfs", "tmpfs", ""},
      {FileKind::kRegular, "", "", ""},
      {FileKind::kPipe, "pipefs", "ext4", ""},
      {FileKind::kPipe, "ext4", "ext4", ""},
      {FileKind::kMissing, "", "ext4", ""},
      {FileKind::kFolder, "ext4", "ext4", ""},
      {FileKind::kOther, "sockfs", "tmpfs", ""},
      {FileKind::kRegular, "procfs", "ext4", ""},
      {FileKind::kDevice, "devtmpfs", "devtmpfs", device},
      {FileKind::kDevice, "ext4", "ext4", device},
      {FileKind::kDevice, "", "", device},
      {FileKind::kRegular, "proc", "ext4", system("proc")},
      {FileKind::kRegular, "sysfs", "sysfs", system("sysfs")},
      {FileKind::kRegular, "devtmpfs", "devtmpfs", system("devtmpfs")},
      // A pipe, or a file of the user's, by a name in the system's folders.
      {FileKind::kPipe, "pipefs", "devtmpfs", folder("devtmpfs")},
      {FileKind::kPipe, "pipefs", "proc", folder("proc")},
      {FileKind::kRegular, "ext4", "proc", folder("proc")},
      {FileKind::kMissing, "", "sysfs", folder("sysfs")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    SCOPED_TRACE(c.file_system + " in " + c.folder_file_system);
    // No refusal is turned into "", the table's mark for an accepted input.
    EXPECT_EQ(c.refusal,
              refusal_beside("/dev/x", c.kind, c.file_system, c.folder_file_system).value_or(""));
  }
  // The line break in the name is shown as an escape, so the message stays on one line.
  EXPECT_EQ("'a'$'\\n''b': is a device" + needs,
            refusal_beside("a\nb", FileKind::kDevice, "", ""));
}

// Holds the tree and the names last checked; gtest makes a new one for each test, so links added
// by one test are not there in the next.
class CheckImages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(dir.file("a").c_str(), 0755));
    ASSERT_EQ(0, mkdir(dir.file("b").c_str(), 0755));
    ASSERT_EQ(0, mkdir(dir.file("out").c_str(), 0755));
    // a/x.raw and b/x.raw share a base name, so they clash once both go to one folder, and a/x.tga
    // already stands where the image of a/x.raw goes. Three bytes are too few for the mark at
    // offset 128 that makes a data set, so these names lose their last extension.
    for (const char* name : {"a/x.raw", "b/x.raw", "a/y.raw", "a/x.tga"})
      denwin_test::write_file(dir.file(name), {1, 2, 3});
  }

  std::vector<std::string> check(const std::vector<std::string>& names,
                                 const char* folder = nullptr, std::size_t threads = 1) {
    // The inputs are bare pointers into these strings, so the full paths must be complete before
    // the first c_str() is taken and must stay unchanged while the plan is made.
    kept = names;
    for (auto& name : kept) name = dir.file(name);
    std::vector<const char*> inputs;
    for (const auto& name : kept) inputs.push_back(name.c_str());
    std::string output;
    // A folder that starts with "/" is used as it stands, any other is looked for in the temporary
    // folder. The string lives outside the condition because naming keeps a pointer to it until
    // make_plan returns.
    if (folder) output = *folder == '/' ? folder : dir.file(folder);
    Naming naming;
    naming.output_folder = folder ? output.c_str() : nullptr;
    // One refusal can name three paths, so the search below starts again after each cut until the
    // folder's prefix is gone from the text.
    auto refusals = make_plan(inputs, naming, {".tga"}, {}, threads).refusals;
    // Shown relative to the folder, to keep the cases short.
    for (auto& refusal : refusals)
      for (std::size_t at; (at = refusal.find(dir.path() + "/")) != std::string::npos;)
        refusal.erase(at, dir.path().size() + 1);
    return refusals;
  }

  denwin_test::TempDir dir;
  std::vector<std::string> kept;
};

TEST_F(CheckImages, AcceptsDistinctImages) {
  EXPECT_EQ(std::vector<std::string>{}, check({"a/y.raw", "b/x.raw"}));
  EXPECT_EQ(std::vector<std::string>{}, check({"a/y.raw", "b/x.raw"}, "out"));
  EXPECT_EQ(std::vector<std::string>{}, check({"a/missing/x.raw", "b/missing/x.raw"}))
      << "inputs in missing folders fail on their own";
  // With the slash at the end both inputs have an empty base name, yet no clash is reported for
  // them.
  EXPECT_EQ(std::vector<std::string>{}, check({"a/", "b/"}, "out"));
}

// Two spellings of one path count as one image, and so do two inputs that differ only in
// extension. The message gives the inputs as they were written and the image as the first of them
// names it.
TEST_F(CheckImages, RefusesTwoInputsWritingOneImage) {
  EXPECT_EQ(std::vector<std::string>{"a/y.raw and a/y.raw would both write a/y.tga"},
            check({"a/y.raw", "a/y.raw"}));
  EXPECT_EQ(std::vector<std::string>{"a/y.raw and ./a/y.raw would both write a/y.tga"},
            check({"a/y.raw", "./a/y.raw"}));
  EXPECT_EQ(std::vector<std::string>{"a/y.raw and b/../a/y.raw would both write a/y.tga"},
            check({"a/y.raw", "b/../a/y.raw"}));
  EXPECT_EQ(std::vector<std::string>{"a/x.raw and b/x.raw would both write out/x.tga"},
            check({"a/x.raw", "b/x.raw"}, "out"));
  EXPECT_EQ(std::vector<std::string>{"a/y.raw and a/y.other would both write a/y.tga"},
            check({"a/y.raw", "a/y.other"}));
}

TEST_F(CheckImages, RefusesAnImageThatIsAnInput) {
  EXPECT_EQ(std::vector<std::string>{"a/x.tga would write its image a/x.tga over the input a/x.tga"},
            check({"a/x.tga"}));
  // One image can draw two refusals, first for the input it would overwrite, then for the second
  // input that writes to it.
  EXPECT_EQ((std::vector<std::string>{
                "a/x.raw would write its image a/x.tga over the input ./a/x.tga",
                "a/x.raw and ./a/x.tga would both write a/x.tga"}),
            check({"a/x.raw", "./a/x.tga"}));
  // The input comes later, under another name for the same file.
  ASSERT_EQ(0, link(dir.file("a/y.raw").c_str(), dir.file("b/x.tga").c_str()));
  // Nothing in the paths b/x.tga and a/y.raw shows that they are one file, so comparing names,
  // even resolved ones, would miss this hard link.
  EXPECT_EQ(std::vector<std::string>{"b/x.raw would write its image b/x.tga over the input a/y.raw"},
            check({"b/x.raw", "a/y.raw"}));
  // The link's target is read from out/, where the link lies, so it needs the "../" to reach
  // a/y.raw.
  ASSERT_EQ(0, symlink("../a/y.raw", dir.file("out/x.tga").c_str()));
  EXPECT_EQ(
      std::vector<std::string>{"a/x.raw would write its image out/x.tga over the input a/y.raw"},
      check({"a/x.raw", "a/y.raw"}, "out"));
}

// The plan asks about many names side by side: each answer stays with its
// own name.  Every image of a thousand names is a link to the next input,
// and every third input is a data set, whose image keeps its ".raw".
TEST_F(CheckImages, FindsEachClashAmongAThousandNames) {
  constexpr int kNames = 1000;
  const auto input = [](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "a/n%04d.raw", i);
    return std::string(name);
  };
  // 128 bytes followed by DICM are enough for the plan to name the image as a data set's.
  denwin_test::Bytes data_set(132, 0);
  data_set[128] = 'D', data_set[129] = 'I', data_set[130] = 'C', data_set[131] = 'M';
  std::vector<std::string> names, expected;
  for (int i = 0; i < kNames; ++i) {
    names.push_back(input(i));
    denwin_test::write_file(dir.file(input(i)), i % 3 == 0 ? data_set : denwin_test::Bytes{1, 2});
    // The five characters after "a/" are the stem. For i = 3, a data set, the image is
    // out/n0003.raw.tga and links to a/n0004.raw; for i = 4 it is out/n0004.tga and links to
    // a/n0005.raw.
    const std::string image = "out/" + input(i).substr(2, 5) + (i % 3 == 0 ? ".raw.tga" : ".tga");
    // The last input has no next one to link to, so 999 refusals are expected.
    if (i + 1 == kNames) continue;
    ASSERT_EQ(0, symlink(("../" + input(i + 1)).c_str(), dir.file(image).c_str()));
    expected.push_back(input(i) + " would write its image " + image + " over the input " +
                       input(i + 1));
  }
  // Four threads share the work, and the refusals must still come in the order of the inputs.
  EXPECT_EQ(expected, check(names, "out", 4));
}

// The test's folder heeds case, as on nearly every Linux file system; the
// binary's tests mount one that ignores it.
TEST_F(CheckImages, TheCaseProbeLeavesNothingBehind) {
  const auto before = denwin_test::names_in(dir.file("out"));
  EXPECT_FALSE(folder_folds_case(dir.file("out")));
  EXPECT_FALSE(folder_folds_case(dir.file("out/")));
  EXPECT_EQ(before, denwin_test::names_in(dir.file("out")));
  // A folder that cannot be probed counts as one that heeds case.
  EXPECT_FALSE(folder_folds_case(dir.file("missing")));
  // x.tga and X.tga are two files in this folder, so they do not clash.
  EXPECT_EQ(std::vector<std::string>{}, check({"a/x.raw", "b/X.raw"}, "out"));
}

// A bad output folder gives one refusal, about the folder itself with the system's reason, and
// none about the input.
TEST_F(CheckImages, RefusesAnOutputFolderThatIsNone) {
  EXPECT_EQ(std::vector<std::string>{"missing: cannot be the output folder: No such file or directory"},
            check({"a/y.raw"}, "missing"));
  EXPECT_EQ(std::vector<std::string>{"a/y.raw: cannot be the output folder: Not a directory"},
            check({"b/x.raw"}, "a/y.raw"));
}

}  // namespace
}  // namespace denwin::series
