/*
 * Checks NameList::read on real files and on a failing socket. read_names writes the bytes to a
 * temporary file, reads them back and returns the ending with copies of the names, so the tests
 * compare plain strings. The cases go from tiny inputs to a list that fills several blocks.
 */
#include "series/name_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_files.h"

namespace denwin::series {
namespace {

using denwin_test::Bytes;
using Names = std::vector<std::string>;

// The names read from a file of these bytes.
std::pair<NameListEnding, Names> read_names(const std::string& bytes, bool nul_separated) {
  denwin_test::TempDir dir;
  denwin_test::write_file(dir.file("list"), Bytes(bytes.begin(), bytes.end()));
  platform::Handle handle = platform::kNoHandle;
  EXPECT_TRUE(platform::open_to_read(dir.file("list").c_str(), handle));
  NameList list;
  std::vector<const char*> names;
  const NameListEnding ending = list.read(handle, nul_separated, names);
  platform::close_file(handle);
  // The pointers lead into `list`, which dies on return, so the names are copied into strings
  // first.
  return {ending, Names(names.begin(), names.end())};
}

TEST(NameList, ReadsLinesAndNulSeparatedNames) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    bool nul_separated;
    Names names;
  };
  // The s suffix keeps the bytes after an embedded NUL, which a plain literal would lose on
  // conversion to a string.
  const std::vector<Case> cases = {
      {"", false, {}},
      {"\n\n", false, {}},
      {"a.raw\nb c.raw\n", false, {"a.raw", "b c.raw"}},
      {"a.raw\n\n\nlast", false, {"a.raw", "last"}},
      {" lead\ttab \r\n-h\n", false, {" lead\ttab \r", "-h"}},
      {"a\0b\0\0c"s, true, {"a", "b", "c"}},
      {"line\nbreak\0x\0"s, true, {"line\nbreak", "x"}},
      {""s, true, {}},
      {"\0\0"s, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const auto [ending, names] = read_names(c.bytes, c.nul_separated);
    EXPECT_EQ(NameListEnding::kRead, ending);
    EXPECT_EQ(c.names, names);
  }
  // Only the ending is compared: "a" was already added when the second line turned out to hold a
  // NUL.
  EXPECT_EQ(NameListEnding::kNulInALine, read_names("a\nb\0c\n"s, false).first);
}

// Names across every read and every block: each as it was written.
TEST(NameList, KeepsEveryNameOfALongList) {
  Names written;
  std::string bytes;
  for (int i = 0; i < 150000; ++i) {
    // The lengths vary so that names fall across the chunk and block ends at many offsets, and the
    // number tells each name from the others. Together they take about 8 million bytes.
    written.push_back(std::string(static_cast<std::size_t>(i % 97), 'x') + std::to_string(i));
    bytes += written.back() + '\0';
  }
  // Its 3145728 bytes arrive over many reads, so the name begun has to move to larger blocks;
  // having no NUL after it, it is also ended by the end of the input.
  written.push_back(std::string(3 << 20, 'y'));  // longer than a block
  bytes += written.back();
  const auto [ending, names] = read_names(bytes, true);
  EXPECT_EQ(NameListEnding::kRead, ending);
  EXPECT_TRUE(written == names);
}

TEST(NameList, ReportsAReadError) {
  const int socket = denwin_test::resetting_socket(Bytes(1000, 'a'));
  NameList list;
  std::vector<const char*> names;
  // A failed read must not pass for the end of the input, which would give kRead for a list cut
  // short.
  EXPECT_EQ(NameListEnding::kReadFailed, list.read(socket, false, names));
  close(socket);
}

}  // namespace
}  // namespace denwin::series
