#include "series/replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "image/image_writer.h"
#include "test_files.h"

namespace denwin::series {
namespace {

using denwin_test::Bytes;

TEST(TemporaryName, IsHiddenBesideTheImage) {
  EXPECT_EQ(".x.tga.Ab12Cd", temporary_name("x.tga", "Ab12Cd"));
  EXPECT_EQ("out/.x.tga.Ab12Cd", temporary_name("out/x.tga", "Ab12Cd"));
  EXPECT_EQ("/a/b/.x.tga.000000", temporary_name("/a/b/x.tga", "000000"));
}

// The leaf has 244 bytes, so 236 are kept, and two dots and six letters bring it back to 244. For
// the accented name of 11 bytes the cut at 3 falls inside the second character and moves back to
// 2.
TEST(TemporaryName, ShortFormIsNoLongerThanTheImagesName) {
  const std::string image = "out/" + std::string(240, 'x') + ".tga";
  const std::string temporary = temporary_name(image, "Ab12Cd", true);
  EXPECT_EQ("out/." + std::string(236, 'x') + ".Ab12Cd", temporary);
  EXPECT_EQ(image.size(), temporary.size());
  // Never half a character: the two bytes of an e acute stay together.
  EXPECT_EQ(".\xC3\xA9.Ab12Cd",
            temporary_name("\xC3\xA9\xC3\xA9\xC3\xA9x.tga", "Ab12Cd", true));
  // Five bytes are fewer than the eight cut, so nothing of the name is kept.
  EXPECT_EQ("..Ab12Cd", temporary_name("a.tga", "Ab12Cd", true));
}

// Each case runs with a temporary without a name, where the system has
// them, and with a named one.
class Replacement : public ::testing::TestWithParam<bool> {
 protected:
  std::string path(const std::string& name) const { return dir.file(name); }

  // Creates the temporary of `image`, a name in the test's folder, in its
  // folder opened as a plan opens it; `taken`: as a plan that saw a file
  // of that name.
  Step create(const std::string& image, Temporary& temporary, int& reason, bool taken = false) {
    const std::string full = path(image);
    const std::size_t length = platform::folder_length(full.c_str());
    platform::Folder& folder = folders[full.substr(0, length)];
    if (!folder.is_open() && folder.error() == 0) folder.open(full.substr(0, length).c_str());
    return replacing.create(folder, full.substr(length), temporary, reason, taken);
  }

  // Writes `bytes` into a new temporary for `image` and commits it.
  Step replace(const std::string& image, const Bytes& bytes, int& reason, bool taken = false) {
    Temporary temporary;
    Step step = create(image, temporary, reason, taken);
    if (step != Step::kDone) return step;
    EXPECT_TRUE(write_every_byte(temporary.handle(), bytes.data(), bytes.size()));
    replacing.written(temporary);
    step = replacing.flush(temporary, reason);
    if (step != Step::kDone) return step;
    return replacing.commit(temporary, reason);
  }

  unsigned mode_of(const std::string& name) const {
    struct stat info;
    // lstat, so that a link left in place would not pass for its target.
    EXPECT_EQ(0, lstat(path(name).c_str(), &info)) << name;
    return info.st_mode & 07777;
  }

  denwin_test::TempDir dir;
  std::map<std::string, platform::Folder> folders;
  ImageReplacer replacing{ReplacementPolicy{true, 0640, GetParam()}, 7};
  StopHook& hook = replacing.hook();
};

TEST_P(Replacement, TheTemporaryIsTheOwnersAloneUntilItsCommit) {
  denwin_test::write_file(path("x.tga"), {9});
  ASSERT_EQ(0, chmod(path("x.tga").c_str(), 0644));
  Temporary temporary;
  int reason = 0;
  ASSERT_EQ(Step::kDone, create("x.tga", temporary, reason));
  struct stat info;
  ASSERT_EQ(0, fstat(temporary.handle(), &info));
  EXPECT_EQ(0600u, info.st_mode & 07777);
  // A named temporary is hidden beside its image; one without a name is
  // nowhere to be seen.
  const std::vector<std::string> names = dir.names();
  if (GetParam()) {
    EXPECT_EQ(std::vector<std::string>{"x.tga"}, names);
  } else {
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(0u, names[0].rfind(".x.tga.", 0)) << names[0];
    EXPECT_EQ(0u, path(names[0]).rfind(dir.file(temporary.name()), 0));
  }
  replacing.abandon(temporary);
  EXPECT_EQ(std::vector<std::string>{"x.tga"}, dir.names());
  EXPECT_EQ(Bytes{9}, denwin_test::read_file(path("x.tga")));
}

// Whether the plan saw a file of the image's name or not, which may have
// changed since, the image gets the same mode.
TEST_P(Replacement, AnImageKeepsTheModeOfTheFileItReplaces) {
  struct Case {
    const char* what;
    unsigned earlier;  // 0: no file of that name
    bool link;         // the name is a symbolic link to a file of that mode
    unsigned expected;
  };
  const std::vector<Case> cases = {
      {"new image", 0, false, 0640},
      {"private image", 0600, false, 0600},
      {"shared image", 0664, false, 0664},
      {"read-only image", 0444, false, 0444},
      {"link to a private file", 0600, true, 0640},
  };
  for (const bool taken : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (taken ? ", seen taken" : ", seen free"));
      for (const std::string& name : dir.names()) ASSERT_EQ(0, unlink(path(name).c_str()));
      const std::string image = std::string(c.what) + ".tga";
      if (c.earlier != 0) {
        const std::string target = c.link ? std::string(c.what) + ".target" : image;
        denwin_test::write_file(path(target), {1, 2});
        ASSERT_EQ(0, chmod(path(target).c_str(), c.earlier));
        if (c.link) {
          ASSERT_EQ(0, symlink(target.c_str(), path(image).c_str()));
        }
      }
      int reason = 0;
      ASSERT_EQ(Step::kDone, replace(image, {5, 6, 7}, reason, taken)) << std::strerror(reason);
      EXPECT_EQ(c.expected, mode_of(image));
      EXPECT_EQ((Bytes{5, 6, 7}), denwin_test::read_file(path(image)));
      if (c.link) {
        EXPECT_EQ((Bytes{1, 2}), denwin_test::read_file(path(std::string(c.what) + ".target")))
            << "the link is replaced, not followed";
      }
      for (const std::string& name : dir.names()) EXPECT_NE('.', name[0]) << name;
    }
  }
}

TEST_P(Replacement, AFailedCommitKeepsTheEarlierFileAndLeavesNothing) {
  ASSERT_EQ(0, mkdir(path("folder.tga").c_str(), 0755));
  int reason = 0;
  // A file cannot be renamed over a folder, so create() and the write succeed and commit() fails
  // at its last step, where it removes the temporary.
  EXPECT_EQ(Step::kFailed, replace("folder.tga", {1}, reason));
  EXPECT_NE(0, reason);
  EXPECT_EQ(std::vector<std::string>{"folder.tga"}, dir.names());

  // Here create() fails: ENOENT is neither EEXIST nor EOPNOTSUPP, so no other name or kind of
  // temporary is tried.
  EXPECT_EQ(Step::kFailed, replace("missing/x.tga", {1}, reason));
  EXPECT_EQ(ENOENT, reason);
}

TEST_P(Replacement, AStopRemovesTheTemporaryAndRefusesTheRest) {
  denwin_test::write_file(path("x.tga"), {9});
  Temporary temporary;
  int reason = 0;
  ASSERT_EQ(Step::kDone, create("x.tga", temporary, reason));
  hook.stop();
  EXPECT_EQ(std::vector<std::string>{"x.tga"}, dir.names());
  EXPECT_EQ(Step::kStopped, replacing.commit(temporary, reason));
  EXPECT_EQ(Bytes{9}, denwin_test::read_file(path("x.tga")));
  EXPECT_EQ(Step::kStopped, create("y.tga", temporary, reason));
  EXPECT_EQ(std::vector<std::string>{"x.tga"}, dir.names());
}

INSTANTIATE_TEST_SUITE_P(Temporaries, Replacement, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

}  // namespace
}  // namespace denwin::series
