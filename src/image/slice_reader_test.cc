#include "image/slice_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "test_files.h"

namespace denwin {
namespace {

using denwin_test::Bytes;
using denwin_test::TempDir;
using denwin_test::write_file;

TEST(SampleAt, DecodesLittleEndianTwosComplement) {
  const std::vector<std::pair<Bytes, int>> cases = {
      {{0x00, 0x80}, -32768}, {{0xFF, 0x7F}, 32767}, {{0xFF, 0xFF}, -1},
      {{0x0D, 0x0A}, 2573},   {{0x00, 0x00}, 0},     {{0x18, 0xFC}, -1000},
  };
  for (const auto& [bytes, value] : cases) {
    DensityRow row{};
    row.bytes[6] = bytes[0];
    row.bytes[7] = bytes[1];
    EXPECT_EQ(value, sample_at(row, 3));
  }
}

// Bytes 0, 1, 2, ... of a file, each the low byte of its own offset.
Bytes counting_bytes(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

class SliceReaderTest : public ::testing::Test {
 protected:
  // Opens a file of these bytes and skips `blocks` header blocks.
  void open(const Bytes& bytes, std::int16_t blocks) {
    write_file(dir.file("in"), bytes);
    ASSERT_TRUE(reader.open(dir.file("in").c_str()));
    ASSERT_TRUE(reader.skip_header(blocks));
  }
  TempDir dir;
  SliceReader reader;
};

TEST_F(SliceReaderTest, HeaderSkipStartsTheSamplesAtBlocksTimes512) {
  const Bytes file = counting_bytes(70000);
  const std::vector<std::pair<int, long>> blocks_to_offset = {
      {0, 0}, {-1, 0}, {-32768, 0}, {1, 512}, {64, 32768}, {128, 65536}};
  for (const auto& [blocks, offset] : blocks_to_offset) {
    SCOPED_TRACE(blocks);
    open(file, static_cast<std::int16_t>(blocks));
    DensityRow row{};
    ASSERT_TRUE(reader.read_row(row));
    EXPECT_TRUE(std::equal(row.bytes, row.bytes + kRowBytes, file.begin() + offset));
  }
}

TEST_F(SliceReaderTest, HeaderPastTheEndDeliversNothing) {
  open(counting_bytes(1000), 2);
  DensityRow row{};
  row.bytes[0] = 42;
  ASSERT_TRUE(reader.read_row(row));
  EXPECT_EQ(42, row.bytes[0]);
}

TEST_F(SliceReaderTest, ShortReadReplacesOnlyTheBytesDelivered) {
  // One full row, then 301 bytes: an odd count ends inside sample 150.
  const Bytes file = counting_bytes(512 + 301);
  open(file, 0);
  DensityRow row{};
  ASSERT_TRUE(reader.read_row(row));
  const DensityRow first = row;
  ASSERT_TRUE(reader.read_row(row));
  for (int i = 0; i < kRowBytes; ++i)
    EXPECT_EQ(i < 301 ? file[512 + i] : first.bytes[i], row.bytes[i]) << "byte " << i;
  // The last byte delivered is the low byte of a sample whose high byte
  // stays that of the row before.
  EXPECT_EQ(file[512 + 300], row.bytes[300]);
  EXPECT_EQ(first.bytes[301], row.bytes[301]);
  const DensityRow second = row;
  ASSERT_TRUE(reader.read_row(row));  // at the end: nothing changes
  EXPECT_TRUE(std::equal(row.bytes, row.bytes + kRowBytes, second.bytes));
}

TEST_F(SliceReaderTest, BytesAreNeverTranslated) {
  const Bytes file = {0x0D, 0x0A, 0x1A, 0x00, 0x0A, 0x0D};
  open(file, 0);
  DensityRow row{};
  ASSERT_TRUE(reader.read_row(row));
  EXPECT_EQ(2573, sample_at(row, 0));
  EXPECT_EQ(0x001A, sample_at(row, 1));
  EXPECT_EQ(0x0D0A, sample_at(row, 2));
}

// A socket cannot seek: its header is read and dropped, and a read error
// is reported wherever it comes, in the header or after the first row.
TEST(SliceReader, ReadsAndDropsTheHeaderOfAnInputThatCannotSeek) {
  SliceReader reader;
  const auto attach = [&reader](const Bytes& bytes) {
    reader.adopt(denwin_test::resetting_socket(bytes));
  };
  const Bytes file = counting_bytes(2 * 512 + 301);
  attach(file);
  ASSERT_TRUE(reader.skip_header(1));
  DensityRow row{};
  ASSERT_TRUE(reader.read_row(row));
  EXPECT_TRUE(std::equal(row.bytes, row.bytes + kRowBytes, file.begin() + 512));
  EXPECT_FALSE(reader.read_row(row)) << "the reset after 301 bytes of the second row";
  for (int i = 0; i < kRowBytes; ++i)
    EXPECT_EQ(i < 301 ? file[1024 + i] : file[512 + i], row.bytes[i]) << "byte " << i;

  for (const std::size_t length : {0, 100, 511}) {
    SCOPED_TRACE(length);
    attach(counting_bytes(length));
    EXPECT_FALSE(reader.skip_header(1));
  }
  attach(counting_bytes(512));
  EXPECT_TRUE(reader.skip_header(1)) << "the header is whole; the error comes with the rows";
  EXPECT_FALSE(reader.read_row(row));
}

// Nothing after the 256th row is asked of the file, whether the header is
// skipped by a seek or read and dropped: a regular file stands right after
// the slice, and a pipe still holds every byte that follows it.
TEST(SliceReader, ReadsNothingAfterTheLastRow) {
  const Bytes tail = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  for (const int blocks : {0, 1, 3}) {
    SCOPED_TRACE(blocks);
    const long slice_end = 512L * blocks + kSliceBytes;
    Bytes file = counting_bytes(static_cast<std::size_t>(slice_end));
    file.insert(file.end(), tail.begin(), tail.end());
    DensityRow row{};

    TempDir dir;
    write_file(dir.file("in"), file);
    const int fd = ::open(dir.file("in").c_str(), O_RDONLY);
    ASSERT_LE(0, fd);
    SliceReader regular;
    regular.adopt(fd);
    ASSERT_TRUE(regular.skip_header(static_cast<std::int16_t>(blocks)));
    for (int r = 0; r < kSliceHeight; ++r) ASSERT_TRUE(regular.read_row(row));
    EXPECT_EQ(slice_end, lseek(fd, 0, SEEK_CUR));

    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    std::thread feeder([&] {
      for (std::size_t at = 0; at < file.size();) {
        const ssize_t n = write(ends[1], file.data() + at, file.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      close(ends[1]);
    });
    SliceReader piped;
    piped.adopt(ends[0]);
    bool read_all = piped.skip_header(static_cast<std::int16_t>(blocks));
    for (int r = 0; r < kSliceHeight && read_all; ++r) read_all = piped.read_row(row);
    Bytes rest(64);
    std::size_t left = 0;
    for (ssize_t n; (n = read(ends[0], rest.data() + left, rest.size() - left)) > 0;)
      left += static_cast<std::size_t>(n);
    feeder.join();
    EXPECT_TRUE(read_all);
    EXPECT_TRUE(std::equal(row.bytes, row.bytes + kRowBytes, file.end() - 5 - kRowBytes));
    rest.resize(left);
    EXPECT_EQ(tail, rest);
  }
}

// The bytes peeked at to tell a data set from a slice are handed on: a
// socket, which cannot seek, delivers the same rows after a peek as
// without one, whatever the header, and a file too.
TEST(SliceReader, HandsThePeekedBytesOnToTheRows) {
  for (const int blocks : {-1, 0, 1, 2}) {
    for (const auto& [peeked, ahead] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 0}, {1, 0}, {131, 0}, {132, 0}, {132, 600}, {132, 1100}, {132, 4096}}) {
      SCOPED_TRACE(testing::Message() << blocks << " blocks, " << peeked << " peeked, " << ahead
                                      << " ahead");
      const Bytes file = counting_bytes(2 * 512 + 3 * 512);
      const std::int64_t start = std::max(0, blocks) * 512;
      SliceReader reader;
      reader.adopt(denwin_test::resetting_socket(file));
      std::uint8_t first[132] = {};
      ASSERT_EQ(static_cast<long>(peeked), reader.peek(first, peeked, ahead));
      EXPECT_TRUE(std::equal(first, first + peeked, file.begin()));
      ASSERT_TRUE(reader.skip_header(static_cast<std::int16_t>(blocks)));
      DensityRow row;
      for (int r = 0; r < 2; ++r) {
        ASSERT_TRUE(reader.read_row(row));
        EXPECT_TRUE(std::equal(row.bytes, row.bytes + kRowBytes, file.begin() + start + r * 512));
      }

      TempDir dir;
      write_file(dir.file("in"), file);
      SliceReader regular;
      ASSERT_TRUE(regular.open(dir.file("in").c_str()));
      ASSERT_EQ(static_cast<long>(peeked), regular.peek(first, peeked, ahead));
      ASSERT_TRUE(regular.skip_header(static_cast<std::int16_t>(blocks)));
      for (int r = 0; r < 2; ++r) {
        ASSERT_TRUE(regular.read_row(row));
        EXPECT_TRUE(std::equal(row.bytes, row.bytes + kRowBytes, file.begin() + start + r * 512));
      }
    }
  }
}

// A frame in memory gives its rows last first: its first row is the top
// of the picture, which a conversion writes last.
TEST(FrameRows, HandsOutTheLastRowFirst) {
  const std::uint16_t samples[] = {1, 2, 3, 4, 5, 6};
  FrameRows rows(samples, SliceSize{2, 3});
  DensityRow row;
  for (const int expected_first : {5, 3, 1}) {
    ASSERT_TRUE(rows.read_row(row));
    EXPECT_EQ(expected_first, sample_at(row, 0));
    EXPECT_EQ(expected_first + 1, sample_at(row, 1));
  }
}

TEST(SliceReader, RefusesMissingFilesAndDirectories) {
  TempDir dir;
  SliceReader reader;
  EXPECT_FALSE(reader.open(dir.file("missing").c_str()));
  EXPECT_FALSE(reader.open(dir.path().c_str()));
  EXPECT_FALSE(reader.is_open());
}

}  // namespace
}  // namespace denwin
