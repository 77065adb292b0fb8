/*
 * Holds each row kernel to the plain loop: same levels, same extremes, for the same row, mapping
 * and starting statistics. The parameterised tests run once for each entry of kRowKernels and are
 * skipped where the processor cannot run it. Three of them go through differences(), which
 * compares whole rows of little-endian signed samples in the window form. The fourth builds its
 * own expectation from lane_at, to reach the other formats, the table form and widths that leave a
 * remainder. The last test checks which kernel is chosen.
 */
#include "convert/row_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace denwin {
namespace {

// The parameter is a reference to an array of exactly kSliceWidth samples, so a shorter array does
// not compile. The bytes are stored low one first whatever the host's own order; the rest of the
// row stays zero.
DensityRow row_of(const std::int16_t (&samples)[kSliceWidth]) {
  DensityRow row{};
  for (int c = 0; c < kSliceWidth; ++c) {
    const auto bits = static_cast<std::uint16_t>(samples[c]);
    row.bytes[2 * c] = static_cast<std::uint8_t>(bits & 0xFF);
    row.bytes[2 * c + 1] = static_cast<std::uint8_t>(bits >> 8);
  }
  return row;
}

// What every kernel must give: the columns noted and mapped one by one.
void plain_loop(const DensityRow& in, const DensityWindow& window, DensityStats& stats,
                GreyRow& out) {
  for (int c = 0; c < kSliceWidth; ++c) {
    const std::int16_t sample = sample_at(in, c);
    note_input(stats, sample);
    out.levels[c] = map_density(window, sample);
    note_output(stats, out.levels[c]);
  }
}

class RowKernelTest : public ::testing::TestWithParam<RowKernel> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, which matters because a kernel the
    // processor lacks would stop the program with an illegal instruction.
    if (!row_kernel_usable(GetParam()))
      GTEST_SKIP() << row_kernel_name(GetParam()) << " is not usable here";
  }

  // Converts the row from each start, and expects the plain loop's levels
  // and extremes; returns the number of rows that differ.
  int differences(const DensityRow& in, const DensityWindow& window) {
    int wrong = 0;
    // The second start gives way to the first sample and level. The third already spans the full
    // range, so nothing may move it: a kernel that overwrote the extremes instead of merging them
    // would fail there.
    for (const DensityStats& start :
         {DensityStats{}, DensityStats{32767, -32768, 255, 0},
          DensityStats{-32768, 32767, 0, 255}}) {
      DensityStats expected_stats = start, stats = start;
      GreyRow expected{}, out{};
      plain_loop(in, window, expected_stats, expected);
      convert_row_with(GetParam(), in, kSliceWidth, SampleMapping(window), stats, out.levels);
      const bool same = std::memcmp(expected.levels, out.levels, kSliceWidth) == 0 &&
                        expected_stats.input_min == stats.input_min &&
                        expected_stats.input_max == stats.input_max &&
                        expected_stats.output_min == stats.output_min &&
                        expected_stats.output_max == stats.output_max;
      // Only the first of the three starts to differ is reported, so a bad row gives one message;
      // the count still includes the others.
      if (!same && ++wrong == 1)
        ADD_FAILURE() << "window " << window.lower() << ".." << window.upper() << ", first sample "
                      << sample_at(in, 0);
    }
    return wrong;
  }
};

TEST_P(RowKernelTest, KnownWindowsAndTheirEdges) {
  // Each window's edge samples, spread over a row so that every lane and
  // both halves of a vector meet them.
  const std::vector<std::pair<int, int>> windows = {
      {0, 255}, {-1000, 1000}, {10, 11}, {0, 2}, {0, 3}, {0, 1000},
      {-20000, -10000}, {-16000, 0}, {-15999, 0}, {-32768, 32767}, {-20000, 20000},
      {-32768, -32767}, {32766, 32767}, {-16001, -15999}, {-160, 240},
  };
  for (const auto& [lower, upper] : windows) {
    // Worked out in int, since lower - 1 can be -32769 and upper + 1 can be 32768; the loop below
    // clamps both into 16 bits.
    const int edges[] = {-32768, -16001, -16000, -15999, lower - 1, lower, lower + 1,
                         (lower + upper) / 2, upper - 1, upper, upper + 1, 32767};
    std::int16_t samples[kSliceWidth];
    for (int c = 0; c < kSliceWidth; ++c) {
      // As 5 and 12 share no factor, each run of twelve columns meets all twelve edges, in the
      // order 0, 5, 10, 3 and so on. The term c / 12 moves the next run on by one, so column 12
      // starts at edge 1 and an edge does not keep to the same lanes.
      const int s = edges[(c * 5 + c / 12) % 12];
      samples[c] = static_cast<std::int16_t>(s < -32768 ? -32768 : s > 32767 ? 32767 : s);
    }
    EXPECT_EQ(0, differences(row_of(samples), make_density_window(
                                                  static_cast<std::int16_t>(lower),
                                                  static_cast<std::int16_t>(upper))));
  }
}

// Just one column holds each extreme, of the samples and of the levels too: -300 gives 0, 300
// gives 255 and the zeros fall between. A lane dropped when a vector is reduced to one value would
// therefore show.
TEST_P(RowKernelTest, FindsTheExtremesInEveryColumn) {
  const DensityWindow window = make_density_window(-100, 100);
  for (int column = 0; column < kSliceWidth; ++column) {
    std::int16_t samples[kSliceWidth];
    for (auto& s : samples) s = 0;
    samples[column] = -300;
    // As 131 is 8 * 16 + 3, the maximum sits in another block than the minimum and three lanes
    // further on, also when the index wraps round.
    samples[(column + 131) % kSliceWidth] = 300;
    EXPECT_EQ(0, differences(row_of(samples), window)) << "extremes at column " << column;
  }
}

// The vector kernels take the carry of the product by a shortcut that is not exact for every
// product, so all 65536 samples are tried against each window.
TEST_P(RowKernelTest, EverySampleOverASpreadOfWindows) {
  const std::vector<std::pair<int, int>> windows = {
      {0, 1}, {-1, 1}, {0, 254}, {-1024, 3071}, {-1350, 150}, {12345, 12599},
      {-7, 247}, {-3, 65}, {-30000, 29999}, {-32768, 0}, {0, 32767}, {-17000, -15000},
      {-32768, -32768 + 32767}, {-32768, -32768 + 32768}, {1, 32767}, {-32767, 32767},
  };
  for (const auto& [lower, upper] : windows) {
    const DensityWindow window = make_density_window(static_cast<std::int16_t>(lower),
                                                     static_cast<std::int16_t>(upper));
    int wrong = 0;
    // An int counter can pass 32767 and end the loop after 65536 / 256 = 256 rows. The first bad
    // row ends it early, which keeps the output short.
    for (int first = -32768; first <= 32767 && wrong == 0; first += kSliceWidth) {
      std::int16_t samples[kSliceWidth];
      for (int c = 0; c < kSliceWidth; ++c) samples[c] = static_cast<std::int16_t>(first + c);
      wrong += differences(row_of(samples), window);
    }
    EXPECT_EQ(0, wrong);
  }
}

// Rows of any width in any sample format, in the window form with its
// no-data bound moved and in the table form: each kernel, its vector part
// and the columns it leaves to the plain loop, against the plain loop of
// lane values.
TEST_P(RowKernelTest, AnyWidthAndSampleFormat) {
  // The bounds need more than 16 bits: they apply to rescaled values, and some here lie at -70000
  // or 40000.
  struct Mapping {
    SampleFormat format;
    Rescale rescale;
    std::int64_t lower, upper;
  };
  const std::vector<Mapping> mappings = {
      {SampleFormat::kS16be, {}, -160, 240},
      {SampleFormat::kU16le, {}, 40000, 41000},
      {SampleFormat::kU16be, {kNanosPerUnit, -1024 * kNanosPerUnit}, -1000, 3000},
      {SampleFormat::kU16le, {kNanosPerUnit, -20000 * kNanosPerUnit}, -30000, 20000},
      {SampleFormat::kS16le, {kNanosPerUnit, 5000 * kNanosPerUnit}, -12000, 0},
      {SampleFormat::kS16le, {kNanosPerUnit / 2, 0}, -160, 240},
      {SampleFormat::kU16be, {-1250000000, 7}, -70000, 3},
      {SampleFormat::kS16be, {kNanosPerUnit, 0}, -40000, 40000},
  };
  // A fixed seed gives the same bytes on each run. The top byte is taken because the low bits of
  // such a generator repeat after a short period.
  std::uint32_t seed = 12345;
  DensityRow in{};
  for (auto& byte : in.bytes) byte = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  for (const Mapping& m : mappings) {
    const SampleMapping mapping(m.format, m.rescale, m.lower, m.upper);
    // The widths lie about the block sizes: the AVX2 window loop takes 32 columns, the SSE2 and
    // gather loops 16. Width 15 has no vector block at all, 32 leaves no remainder, and 33 leaves
    // one column.
    for (const int width : {1, 7, 15, 16, 17, 31, 32, 33, 255, 257, 1000, 16384}) {
      SCOPED_TRACE(testing::Message() << m.lower << ".." << m.upper << " width " << width
                                      << (mapping.has_table() ? " table" : " window"));
      // The copy is made before the loop below changes expected_stats, so both sides begin alike.
      DensityStats expected_stats{32767, -32768, 255, 0}, stats = expected_stats;
      GreyRow expected{}, out{};
      for (int c = 0; c < width; ++c) {
        // Extremes are kept as lane values, not as the file's numbers: an unsigned 40000 has its
        // top bit flipped and is noted as 7232.
        const std::int16_t lane = lane_at(in, c, m.format);
        note_input(expected_stats, lane);
        expected.levels[c] = mapping.has_table() ? mapping.table_level(lane)
                                                 : map_density(mapping.window(), lane);
        note_output(expected_stats, expected.levels[c]);
      }
      convert_row_with(GetParam(), in, width, mapping, stats, out.levels);
      EXPECT_EQ(0, std::memcmp(expected.levels, out.levels, static_cast<std::size_t>(width)));
      EXPECT_EQ(0, std::memcmp(&expected_stats, &stats, sizeof stats));
    }
  }
}

// The names become part of the test names, so row_kernel_name must return distinct strings of
// letters, digits or underscores for these kernels.
INSTANTIATE_TEST_SUITE_P(Kernels, RowKernelTest, ::testing::ValuesIn(kRowKernels),
                         [](const auto& info) { return row_kernel_name(info.param); });

// The kernels are listed slowest first: the one chosen is the last usable.
TEST(RowKernel, TheFastestIsTheLastUsable) {
  RowKernel best = RowKernel::kPortable;
  for (const RowKernel kernel : kRowKernels)
    if (row_kernel_usable(kernel)) best = kernel;
  // Comparing names rather than enumerators makes a failure readable.
  EXPECT_STREQ(row_kernel_name(best), row_kernel_name(fastest_row_kernel()));
}

}  // namespace
}  // namespace denwin
