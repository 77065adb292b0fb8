#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "test_files.h"

namespace denwin::platform {
namespace {

// A subfolder is made and opened relative to its open parent; a link or a
// file in its place is refused and never followed, and what is made in it
// lands in it, wherever the parent has been moved meanwhile.
TEST(Folder, OpensSubfoldersRelativeToItsParentAndNeverThroughALink) {
  denwin_test::TempDir dir;
  ASSERT_EQ(0, mkdir(dir.file("out").c_str(), 0755));
  ASSERT_EQ(0, mkdir(dir.file("elsewhere").c_str(), 0755));
  ASSERT_EQ(0, symlink(dir.file("elsewhere").c_str(), dir.file("out/link").c_str()));
  denwin_test::write_file(dir.file("out/file"), {1});
  Folder out;
  ASSERT_TRUE(out.open(dir.file("out").c_str()));
  // The parent moved and a link to another folder put in its place.
  ASSERT_EQ(0, rename(dir.file("out").c_str(), dir.file("moved").c_str()));
  ASSERT_EQ(0, symlink(dir.file("elsewhere").c_str(), dir.file("out").c_str()));

  Folder made;
  ASSERT_TRUE(made.open_subfolder(out, "sub", true, 0755)) << std::strerror(made.error());
  Folder again;
  EXPECT_TRUE(again.open_subfolder(out, "sub", true, 0755)) << "an existing folder is opened";
  Handle file;
  ASSERT_TRUE(create_exclusive(made, "x", file));
  close_file(file);
  EXPECT_TRUE(denwin_test::read_file(dir.file("moved/sub/x")).has_value());

  Folder refused;
  EXPECT_FALSE(refused.open_subfolder(out, "link", true, 0755));
  EXPECT_EQ(ELOOP, refused.error());
  EXPECT_FALSE(refused.open_subfolder(out, "file", true, 0755));
  EXPECT_EQ(ENOTDIR, refused.error());
  EXPECT_FALSE(refused.open_subfolder(out, "missing", false, 0755));
  EXPECT_EQ(ENOENT, refused.error());
  EXPECT_EQ(std::vector<std::string>{}, denwin_test::names_in(dir.file("elsewhere")));
  // A folder that cannot be opened gives its reason to what is made in it.
  Folder missing;
  EXPECT_FALSE(missing.open(dir.file("none").c_str()));
  EXPECT_FALSE(refused.open_subfolder(missing, "sub", true, 0755));
  EXPECT_EQ(ENOENT, refused.error());
  EXPECT_FALSE(create_exclusive(missing, "x", file));
  EXPECT_EQ(ENOENT, errno);
}

// A folder's listing holds every name but "." and "..", hidden ones and
// folders too, or nothing beyond the most asked for.
TEST(Folder, ListsItsNamesUpToTheMostAskedFor) {
  denwin_test::TempDir dir;
  ASSERT_EQ(0, mkdir(dir.file("out").c_str(), 0755));
  ASSERT_EQ(0, mkdir(dir.file("out/sub").c_str(), 0755));
  denwin_test::write_file(dir.file("out/a.tga"), {1});
  denwin_test::write_file(dir.file("out/.hidden"), {1});
  Folder out;
  ASSERT_TRUE(out.open(dir.file("out").c_str()));
  const auto listed = [&](std::size_t most) -> std::optional<std::vector<std::string>> {
    std::string names = "left from before";
    if (!names_in(out, most, names)) return std::nullopt;
    std::vector<std::string> split;
    for (std::size_t at = 0, end; (end = names.find('\0', at)) != std::string::npos; at = end + 1)
      split.push_back(names.substr(at, end - at));
    std::sort(split.begin(), split.end());
    return split;
  };
  EXPECT_EQ((std::vector<std::string>{".hidden", "a.tga", "sub"}), listed(3));
  EXPECT_EQ(std::nullopt, listed(2));
  EXPECT_EQ(E2BIG, errno);
  Folder empty;
  ASSERT_TRUE(empty.open(dir.file("out/sub").c_str()));
  std::string names = "left from before";
  EXPECT_TRUE(names_in(empty, 0, names));
  EXPECT_EQ("", names);
  Folder missing;
  EXPECT_FALSE(missing.open(dir.file("none").c_str()));
  EXPECT_FALSE(names_in(missing, 10, names));
  EXPECT_EQ(ENOENT, errno);
}

}  // namespace
}  // namespace denwin::platform
