/*
 * Drives the conversion from a single row up to several images at once, on slice files written to
 * a temporary directory. Most tests follow one path: write the input, open a reader and step past
 * its header, open a writer with that reader's identity, convert, then compare the outcome and the
 * bytes written with a model. Failures come from the system itself: a full device, a descriptor
 * that cannot be written, a socket that is reset. Starting extremes of {32767, -32768, 255, 0}
 * stand wherever the true ones are wanted, since the first sample and level replace them.
 */
#include "convert/convert.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "test_files.h"

namespace denwin {
namespace {

// The ramp runs past both ends of the window 0..1000, so one row reaches level 0, level 255 and
// the slope between.
TEST(ConvertRow, NotesEverySampleAndLevelAsItMapsThem) {
  DensityRow in{};
  for (int c = 0; c < kSliceWidth; ++c) {
    const auto bits = static_cast<std::uint16_t>(-300 + 7 * c);  // -300 .. 1485
    // Low byte first: -300 is 0xFED4 and is stored as D4, FE.
    in.bytes[2 * c] = static_cast<std::uint8_t>(bits & 0xFF);
    in.bytes[2 * c + 1] = static_cast<std::uint8_t>(bits >> 8);
  }
  const DensityWindow window = make_density_window(0, 1000);
  DensityStats stats{32767, -32768, 255, 0};
  GreyRow out{};
  convert_row(in, kSliceWidth, SampleMapping(window), stats, out.levels);
  EXPECT_EQ(-300, stats.input_min);
  EXPECT_EQ(1485, stats.input_max);
  EXPECT_EQ(0, stats.output_min);
  EXPECT_EQ(255, stats.output_max);
  for (int c = 0; c < kSliceWidth; ++c)
    EXPECT_EQ(map_density(window, static_cast<std::int16_t>(-300 + 7 * c)), out.levels[c]);
}

class ConvertSliceTest : public ::testing::Test {
 protected:
  ConversionOutcome convert(const denwin_test::Bytes& input, std::int16_t lower, std::int16_t upper,
                            const DensityStats& start = DensityStats{}) {
    denwin_test::write_file(dir.file("in"), input);
    SliceReader reader;
    // These checks are EXPECT_TRUE because ASSERT_TRUE needs a function that returns void.
    EXPECT_TRUE(reader.open(dir.file("in").c_str()));
    EXPECT_TRUE(reader.skip_header(1));
    ImageWriter writer;
    EXPECT_TRUE(writer.open(dir.file("out").c_str(), reader.identity()));
    // On success convert_slice has closed the writer before it returns, so the image is whole when
    // the test reads it.
    return convert_slice(reader, SampleMapping(make_density_window(lower, upper)), writer, start);
  }
  denwin_test::TempDir dir;
};

// Each sample lies far below the window, yet the level expected is 255 and not 0, because -20000
// counts as no data.
TEST_F(ConvertSliceTest, WritesTheWholeImageAndReturnsTheExtremes) {
  const auto samples = denwin_test::constant_samples(-20000);
  // The default start already holds an input maximum of -16000, which samples of -20000 cannot
  // raise, so it comes back unchanged.
  const ConversionOutcome tracked = convert(denwin_test::slice_file(samples), 0, 255);
  EXPECT_EQ(ConversionResult::kCompleted, tracked.result);
  EXPECT_EQ(-20000, tracked.stats.input_min);
  EXPECT_EQ(-16000, tracked.stats.input_max) << "the tracker's start takes part";
  // Read here, before the second conversion writes to the same path.
  EXPECT_EQ(denwin_test::model_targa(samples, 0, 255), denwin_test::read_file(dir.file("out")));

  const ConversionOutcome exact =
      convert(denwin_test::slice_file(samples), 0, 255, DensityStats{32767, -32768, 255, 0});
  EXPECT_EQ(-20000, exact.stats.input_min);
  EXPECT_EQ(-20000, exact.stats.input_max) << "started at the type's limits: true extremes";
  EXPECT_EQ(255, exact.stats.output_min);
  EXPECT_EQ(255, exact.stats.output_max);
}

TEST(ConvertSlice, ReportsAFailedWrite) {
  denwin_test::TempDir dir;
  denwin_test::write_file(dir.file("in"), denwin_test::slice_file(denwin_test::every_sample()));
  SliceReader reader;
  ASSERT_TRUE(reader.open(dir.file("in").c_str()));
  ImageWriter writer;
  // /dev/full opens like an ordinary file and refuses writes with ENOSPC, so the failure has to
  // come out of convert_slice.
  ASSERT_TRUE(writer.open("/dev/full", reader.identity()));
  EXPECT_EQ(ConversionResult::kWriteFailed,
            convert_slice(reader, SampleMapping(make_density_window(0, 255)), writer).result);
}

// Images that fail only as they close, each for its own reason: the
// outcome names the first with its reason, not the last one's.
TEST(ConvertSliceImages, GivesTheFirstFailedImageWithItsReason) {
  denwin_test::TempDir dir;
  denwin_test::write_file(dir.file("in"), denwin_test::slice_file(denwin_test::every_sample()));
  SliceReader reader;
  ASSERT_TRUE(reader.open(dir.file("in").c_str()));
  ASSERT_TRUE(reader.skip_header(1));
  const ImageLayout layout{{kSliceWidth, kSliceHeight}};
  ImageWriter full(layout, ImageWriter::streaming_buffer(layout));
  ASSERT_TRUE(full.open("/dev/full", reader.identity()));
  ImageWriter fine(layout, ImageWriter::streaming_buffer(layout));
  ASSERT_TRUE(fine.open(dir.file("fine").c_str(), reader.identity()));
  ImageWriter unwritable(layout, ImageWriter::streaming_buffer(layout));
  // Writing to a read-only descriptor fails with EBADF, which tells this image's failure from the
  // ENOSPC of /dev/full.
  const int read_only = ::open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_LE(0, read_only);
  unwritable.borrow(read_only);
  const std::vector<SampleMapping> mappings = {SampleMapping(make_density_window(0, 255))};
  // The good image comes first, so the index expected is 1 and not the default 0. The unwritable
  // one comes last, so a late look at errno could find its EBADF instead.
  const ImagesOutcome outcome =
      convert_slice_images(reader, mappings, {{{0}, &fine}, {{0}, &full}, {{0}, &unwritable}});
  ::close(read_only);
  EXPECT_EQ(ConversionResult::kWriteFailed, outcome.result);
  EXPECT_EQ(1u, outcome.failed_image);
  EXPECT_EQ(ENOSPC, outcome.reason);
}

// Three mappings of one slice, one of them a table (a slope of 0.5), into
// a grey image and a colour one: each mapping's outcome holds the slice's
// input extremes, which are the samples' whatever the mapping, and its own
// levels' extremes.
TEST(ConvertSliceImages, GivesEveryMappingTheSlicesInputExtremes) {
  denwin_test::TempDir dir;
  // The least sample is -1100, in the first row and column, and the greatest 1960, in the last
  // ones, so the maximum is right only if the last row was read.
  const auto samples = denwin_test::slice_samples([](int r, int c) { return 9 * c - 1100 + 3 * r; });
  denwin_test::write_file(dir.file("in"), denwin_test::slice_file(samples));
  SliceReader reader;
  ASSERT_TRUE(reader.open(dir.file("in").c_str()));
  ASSERT_TRUE(reader.skip_header(1));
  ImageLayout layout{{kSliceWidth, kSliceHeight}};
  ImageWriter grey(layout, ImageWriter::streaming_buffer(layout));
  ASSERT_TRUE(grey.open(dir.file("grey").c_str(), reader.identity()));
  layout.colour = true;
  ImageWriter colour(layout, ImageWriter::streaming_buffer(layout));
  ASSERT_TRUE(colour.open(dir.file("colour").c_str(), reader.identity()));
  const std::vector<SampleMapping> mappings = {
      SampleMapping(make_density_window(0, 255)),
      SampleMapping(make_density_window(-2000, 3000)),
      SampleMapping(SampleFormat::kS16le, Rescale{kNanosPerUnit / 2, 0}, -600, 300)};
  const DensityStats start{32767, -32768, 255, 0};
  // Mapping 1 serves both images, and the colour one takes red, green and blue from mappings 2, 0
  // and 1. The statistics are still indexed by mapping, not by image or channel.
  const ImagesOutcome outcome =
      convert_slice_images(reader, mappings, {{{1}, &grey}, {{2, 0, 1}, &colour}}, start);
  ASSERT_EQ(ConversionResult::kCompleted, outcome.result);
  ASSERT_EQ(3u, outcome.stats.size());
  for (std::size_t m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    // convert_row_with can leave the input extremes alone for a row that another mapping notes. A
    // mapping that never received them would still show the start's 32767 here.
    EXPECT_EQ(-1100, outcome.stats[m].input_min);
    EXPECT_EQ(9 * 255 - 1100 + 3 * 255, outcome.stats[m].input_max);
  }
  // The levels' extremes are each mapping's own: the samples fill the
  // first window, lie within the second and, halved, start inside the third.
  EXPECT_EQ(0, outcome.stats[0].output_min);
  EXPECT_EQ(255, outcome.stats[0].output_max);
  // In -2000..3000 the extreme samples map to about 255 * 900 / 5000 = 46 and 255 * 3960 / 5000 =
  // 202, clear of both ends.
  EXPECT_LT(0, outcome.stats[1].output_min);
  EXPECT_GT(255, outcome.stats[1].output_max);
  // Halved, the samples run from -550 to 980: the least is 50 above the lower bound of -600, the
  // greatest is past 300.
  EXPECT_LT(0, outcome.stats[2].output_min);
  EXPECT_EQ(255, outcome.stats[2].output_max);
}

// An input that fails after its first row: the conversion stops there, the
// extremes are those of that row, and the writer, closed after the failure,
// still writes out the header and the row it holds.
TEST(ConvertSlice, StopsAtAReadErrorAfterTheFirstRow) {
  denwin_test::TempDir dir;
  const auto samples = denwin_test::slice_samples([](int r, int c) { return 40 * c - 3000 + r; });
  const denwin_test::Bytes file = denwin_test::slice_file(samples);
  // Declared outside the block so that it outlives the reader and the writer, which are gone
  // before the image is read back.
  ConversionOutcome outcome{};
  {
    SliceReader reader;
    // Enough for the header and the whole of row 0, but not for the whole of row 1.
    const denwin_test::Bytes first(file.begin(), file.begin() + 512 + 812);
    reader.adopt(denwin_test::resetting_socket(first));
    ASSERT_TRUE(reader.skip_header(1));
    ImageWriter writer;
    ASSERT_TRUE(writer.open(dir.file("out").c_str(), reader.identity()));
    outcome = convert_slice(reader, SampleMapping(make_density_window(-1000, 5000)), writer);
    writer.close_after_failure();
  }
  EXPECT_EQ(ConversionResult::kReadFailed, outcome.result);
  EXPECT_EQ(-3000, outcome.stats.input_min);
  EXPECT_EQ(40 * 255 - 3000, outcome.stats.input_max) << "row 0 only: row 1 adds 1";
  const denwin_test::Bytes image = denwin_test::model_targa(samples, -1000, 5000);
  // A Targa header is 18 bytes, and row 0 adds 256 levels of one byte each.
  EXPECT_EQ(denwin_test::Bytes(image.begin(), image.begin() + 18 + 256),
            denwin_test::read_file(dir.file("out")));
}

}  // namespace
}  // namespace denwin
