#include "image/image_writer.h"
#include "image/targa_encoder.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "image/slice_reader.h"
#include "test_files.h"

namespace denwin {
namespace {

using denwin_test::Bytes;
using denwin_test::read_file;
using denwin_test::TempDir;
using denwin_test::write_file;

const Bytes kHeader = {0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x08, 0x00};

TEST(ImageWriter, WritesTheHeaderThenTheRowsInOrder) {
  TempDir dir;
  write_file(dir.file("out"), Bytes(100000, 0xEE));  // replaced, not overwritten
  ImageWriter writer;
  ASSERT_TRUE(writer.open(dir.file("out").c_str(), platform::FileIdentity{}));
  ASSERT_TRUE(writer.write_header());
  GreyRow row{};
  for (int r = 0; r < kSliceHeight; ++r) {
    for (int c = 0; c < kSliceWidth; ++c) row.levels[c] = static_cast<std::uint8_t>(r ^ c);
    ASSERT_TRUE(writer.write_row(row));
  }
  ASSERT_TRUE(writer.close());

  const auto bytes = read_file(dir.file("out"));
  ASSERT_TRUE(bytes);
  ASSERT_EQ(65554u, bytes->size());
  EXPECT_EQ(kHeader, Bytes(bytes->begin(), bytes->begin() + 18));
  for (int r = 0; r < kSliceHeight; ++r)
    for (int c = 0; c < kSliceWidth; c += 51)
      EXPECT_EQ(r ^ c, (*bytes)[18 + 256 * r + c]);
}

// How each ending treats the header and the row still held back: close()
// and close_after_failure() write them out, abandon() and the destructor
// drop them.
// Each ending of a file the writer opened and of one it borrowed: what is
// held back is written or dropped alike, and a borrowed file stays open.
TEST(ImageWriter, EachEndingWritesOrDropsWhatIsHeldBack) {
  enum class Ending { kClose, kCloseAfterFailure, kAbandon, kDestructor };
  const std::vector<std::pair<Ending, std::size_t>> cases = {
      {Ending::kClose, 18 + 256},
      {Ending::kCloseAfterFailure, 18 + 256},
      {Ending::kAbandon, 0},
      {Ending::kDestructor, 0},
  };
  for (const bool borrowed : {false, true}) {
    for (const auto& [ending, length] : cases) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(ending) << (borrowed ? " borrowed" : ""));
      TempDir dir;
      int lent = -1;
      {
        ImageWriter writer;
        if (borrowed) {
          lent = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
          ASSERT_LE(0, lent);
          writer.borrow(lent);
        } else {
          ASSERT_TRUE(writer.open(dir.file("out").c_str(), platform::FileIdentity{}));
        }
        ASSERT_TRUE(writer.write_header());
        ASSERT_TRUE(writer.write_row(GreyRow{}));
        switch (ending) {
          case Ending::kClose:
            EXPECT_TRUE(writer.close());
            break;
          case Ending::kCloseAfterFailure:
            writer.close_after_failure();
            break;
          case Ending::kAbandon:
            writer.abandon();
            break;
          case Ending::kDestructor:
            break;
        }
        if (ending != Ending::kDestructor) {
          EXPECT_FALSE(writer.is_open());
        }
      }
      if (borrowed) {
        EXPECT_EQ(1, ::write(lent, "!", 1)) << "the borrowed file was closed";
        EXPECT_EQ(0, ::close(lent));
      }
      const auto bytes = read_file(dir.file("out"));
      ASSERT_TRUE(bytes);
      EXPECT_EQ(length + (borrowed ? 1 : 0), bytes->size());
    }
  }
}

TEST(ImageWriter, RefusesTheInputFileWithoutTouchingIt) {
  TempDir dir;
  write_file(dir.file("in"), Bytes(600, 0x11));
  SliceReader reader;
  ASSERT_TRUE(reader.open(dir.file("in").c_str()));
  ASSERT_EQ(0, link(dir.file("in").c_str(), dir.file("hard").c_str()));
  ASSERT_EQ(0, symlink("in", dir.file("soft").c_str()));
  for (const char* name : {"in", "./in", "hard", "soft"}) {
    ImageWriter writer;
    EXPECT_FALSE(writer.open(dir.file(name).c_str(), reader.identity())) << name;
  }
  EXPECT_EQ(Bytes(600, 0x11), read_file(dir.file("in")));
}

// The same calls on a device that takes everything and on one that is
// always full: on the full one the first call that must hand the buffered
// bytes to the file fails, with the disk full, and so does every call
// after.  A streaming buffer takes a whole image of the usual sizes, so
// that only the close meets the full disk; a larger image fills it first.
TEST(ImageWriter, ReportsAFullDisk) {
  struct Case {
    ImageLayout layout;
    std::size_t buffer;
    int first_failing_row;  // or the height: only the close fails
  };
  const ImageLayout grey{{kSliceWidth, kSliceHeight}};
  ImageLayout colour = grey;
  colour.colour = true;
  const ImageLayout large{{2048, 2048}};
  const auto rows_held = [](std::size_t bytes, int row_bytes) {
    return static_cast<int>((bytes - kTargaHeaderBytes) / static_cast<std::size_t>(row_bytes));
  };
  const std::vector<Case> cases = {
      {grey, ImageWriter::kBufferBytes, rows_held(ImageWriter::kBufferBytes, kSliceWidth)},
      {grey, ImageWriter::streaming_buffer(grey), kSliceHeight},
      {colour, ImageWriter::streaming_buffer(colour), kSliceHeight},
      {large, ImageWriter::streaming_buffer(large), rows_held(ImageWriter::streaming_buffer(large), 2048)},
  };
  for (const Case& c : cases) {
    for (const char* device : {"/dev/null", "/dev/full"}) {
      SCOPED_TRACE(testing::Message() << device << ", " << c.layout.size.width << " wide, "
                                      << c.layout.channels() << " channels");
      const bool full = std::string(device) == "/dev/full";
      ImageWriter writer(c.layout, c.buffer);
      ASSERT_TRUE(writer.open(device, platform::FileIdentity{}));
      ASSERT_TRUE(writer.write_header());
      GreyRow row{};
      for (int r = 0; r < c.layout.size.height; ++r) {
        errno = 0;
        const bool written = c.layout.colour ? writer.write_row(row, row, row) : writer.write_row(row);
        ASSERT_EQ(!full || r < c.first_failing_row, written) << "row " << r;
        if (full && r == c.first_failing_row) {
          EXPECT_EQ(ENOSPC, errno);
        }
      }
      EXPECT_EQ(!full, writer.close());
    }
  }
}

TEST(ImageWriter, ReportsAFullDiskFoundOnlyWhenClosing) {
  ImageWriter writer;
  ASSERT_TRUE(writer.open("/dev/full", platform::FileIdentity{}));
  ASSERT_TRUE(writer.write_header()) << "18 bytes stay in the stream's buffer";
  EXPECT_FALSE(writer.close());
  EXPECT_FALSE(writer.is_open());
}

TEST(ImageWriter, FailsWhereNoFileCanBeCreated) {
  TempDir dir;
  ImageWriter writer;
  EXPECT_FALSE(writer.open(dir.file("missing/out").c_str(), platform::FileIdentity{}));
  EXPECT_FALSE(writer.open(dir.path().c_str(), platform::FileIdentity{}));
  EXPECT_FALSE(writer.is_open());
}

}  // namespace
}  // namespace denwin
