#include "convert/row_kernels.h"

#include <algorithm>

#include "platform/platform.h"

// The vector kernels need the x86 intrinsics and GCC's or clang's target
// attribute; elsewhere only the portable kernel is built.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DENWIN_X86_KERNELS 1
#else
#define DENWIN_X86_KERNELS 0
#endif

namespace denwin {

namespace {

// Columns [from, width) of the row, one at a time: the plain loop that
// every kernel equals, and the end of a row the vector kernels leave.
template <SampleFormat kFormat, bool kInput>
void convert_columns(const DensityRow& in, int from, int width, const DensityWindow& window,
                     DensityStats& stats, std::uint8_t* out) {
  // Local copies, which the stores to `out` cannot alias, stay in registers.
  const DensityWindow local_window = window;
  DensityStats local_stats = stats;
  for (int column = from; column < width; ++column) {
    const std::int16_t sample = kFormat == SampleFormat::kS16le ? sample_at(in, column)
                                                                : lane_at(in, column, kFormat);
    if constexpr (kInput) note_input(local_stats, sample);
    const std::uint8_t level = map_density(local_window, sample);
    out[column] = level;
    note_output(local_stats, level);
  }
  stats = local_stats;
}

// The table form: one look-up a sample.  The lanes are decoded, their
// extremes found and the levels' extremes found in loops of their own,
// which the compiler vectorises, around the look-ups, which it cannot.
// Columns [from, width).
template <SampleFormat kFormat, bool kInput>
void convert_row_table(const DensityRow& in, int from, int width, const SampleMapping& mapping,
                       DensityStats& stats, std::uint8_t* out) {
  if (from >= width) return;
  std::int16_t lanes[kLargestSide];
  for (int column = from; column < width; ++column)
    lanes[column] = kFormat == SampleFormat::kS16le ? sample_at(in, column)
                                                    : lane_at(in, column, kFormat);
  if constexpr (kInput) {
    std::int16_t low = stats.input_min, high = stats.input_max;
    for (int column = from; column < width; ++column) {
      low = std::min(low, lanes[column]);
      high = std::max(high, lanes[column]);
    }
    stats.input_min = low;
    stats.input_max = high;
  }
  const std::uint8_t* const table = mapping.table();
  for (int column = from; column < width; ++column)
    out[column] = table[static_cast<std::uint16_t>(lanes[column]) ^ 0x8000u];
  std::uint8_t darkest = 255, brightest = 0;
  for (int column = from; column < width; ++column) {
    darkest = std::min(darkest, out[column]);
    brightest = std::max(brightest, out[column]);
  }
  note_output(stats, darkest);
  note_output(stats, brightest);
}

#if DENWIN_X86_KERNELS

// The vector kernels take map_density's product (offset << shift) * step in
// 16-bit pieces.  With u = offset << shift and step = high * 2^16 + low,
//   u * high = hi * 2^16 + lo   and   u * low = m * 2^16 + r,
// so the product is hi * 2^32 + (lo + m) * 2^16 + r, and the level, the
// product shifted right by 39, is (hi + carry) >> 7, where carry is what
// lo + m carries out of 16 bits.  The kernels take the carry as
// lo + m >= 0xFFFF, one saturating add.  That differs from the true carry
// only when lo + m = 0xFFFF, and then changes the level only when hi + 1 is
// a multiple of 128, that is when the product lies less than 2^16 below a
// multiple of 2^39.  The product over 2^39 lies less than 2^-23 above
// 255 * offset / width, which would then lie less than 2^-22 below an
// integer; but it is a fraction of denominator width and so lies at least
// 1 / 65535 below any integer above it.  So the levels are map_density's.
//
// A no-data sample has offset 0; its level is or-ed with all ones before
// the last shift, which gives 511, and packing to bytes saturates it to 255.
// x86 is little-endian: the row's bytes are its samples.

// The smallest or the largest of the eight 16-bit lanes, or of the sixteen
// bytes, as `pick`, the lanes' min or max, chooses.
template <typename Pick>
std::int16_t across_lanes(__m128i v, Pick pick) {
  v = pick(v, _mm_shuffle_epi32(v, 0x4E));
  v = pick(v, _mm_shuffle_epi32(v, 0xB1));
  v = pick(v, _mm_shufflelo_epi16(v, 0xB1));
  return static_cast<std::int16_t>(_mm_cvtsi128_si32(v));
}

template <typename Pick>
std::uint8_t across_bytes(__m128i v, Pick pick) {
  v = pick(v, _mm_srli_si128(v, 8));
  v = pick(v, _mm_srli_si128(v, 4));
  v = pick(v, _mm_srli_si128(v, 2));
  v = pick(v, _mm_srli_si128(v, 1));
  return static_cast<std::uint8_t>(_mm_cvtsi128_si32(v));
}

std::int16_t smallest_lane(__m128i v) {
  return across_lanes(v, [](__m128i a, __m128i b) { return _mm_min_epi16(a, b); });
}
std::int16_t largest_lane(__m128i v) {
  return across_lanes(v, [](__m128i a, __m128i b) { return _mm_max_epi16(a, b); });
}
std::uint8_t smallest_byte(__m128i v) {
  return across_bytes(v, [](__m128i a, __m128i b) { return _mm_min_epu8(a, b); });
}
std::uint8_t largest_byte(__m128i v) {
  return across_bytes(v, [](__m128i a, __m128i b) { return _mm_max_epu8(a, b); });
}

// Notes the extremes a vector loop kept in lanes: the lane values', and
// the levels' when the loop converted any column.
inline void note_vector_extremes(DensityStats& stats, __m128i input_min, __m128i input_max,
                                 __m128i output_min, __m128i output_max, bool converted) {
  stats.input_min = smallest_lane(input_min);
  stats.input_max = largest_lane(input_max);
  if (converted) {
    note_output(stats, smallest_byte(output_min));
    note_output(stats, largest_byte(output_max));
  }
}

struct Sse2Window {
  __m128i lower, upper, no_data_below, step_high, step_low, all_ones, shift;
  explicit Sse2Window(const DensityWindow& window)
      : lower(_mm_set1_epi16(window.lower())),
        upper(_mm_set1_epi16(window.upper())),
        no_data_below(_mm_set1_epi16(window.no_data_below())),
        step_high(_mm_set1_epi16(static_cast<short>(window.step() >> 16))),
        step_low(_mm_set1_epi16(static_cast<short>(window.step() & 0xFFFF))),
        all_ones(_mm_set1_epi16(-1)),
        shift(_mm_cvtsi32_si128(window.shift())) {}
};

// Eight levels, one per 16-bit lane.
inline __m128i map_8(__m128i samples, const Sse2Window& w) {
  const __m128i inside = _mm_min_epi16(_mm_max_epi16(samples, w.lower), w.upper);
  const __m128i u = _mm_sll_epi16(_mm_sub_epi16(inside, w.lower), w.shift);
  const __m128i hi = _mm_mulhi_epu16(u, w.step_high);
  const __m128i lo = _mm_mullo_epi16(u, w.step_high);
  const __m128i m = _mm_mulhi_epu16(u, w.step_low);
  const __m128i carry = _mm_cmpeq_epi16(_mm_adds_epu16(lo, m), w.all_ones);  // -1 or 0
  const __m128i no_data = _mm_cmplt_epi16(samples, w.no_data_below);
  return _mm_srli_epi16(_mm_or_si128(_mm_sub_epi16(hi, carry), no_data), 7);
}

// The lane values of eight samples in the file's byte order.
template <SampleFormat kFormat>
inline __m128i lanes_8(const std::uint8_t* bytes) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  if (is_big_endian(kFormat)) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  if (is_unsigned(kFormat)) v = _mm_xor_si128(v, _mm_set1_epi16(-32768));
  return v;
}

template <SampleFormat kFormat, bool kInput>
void convert_row_sse2(const DensityRow& in, int width, const DensityWindow& window,
                      DensityStats& stats, std::uint8_t* out) {
  const Sse2Window w(window);
  __m128i input_min = _mm_set1_epi16(stats.input_min);
  __m128i input_max = _mm_set1_epi16(stats.input_max);
  __m128i output_min = _mm_set1_epi8(-1);
  __m128i output_max = _mm_setzero_si128();
  int column = 0;
  for (; column + 16 <= width; column += 16) {
    const __m128i a = lanes_8<kFormat>(in.bytes + kSampleBytes * column);
    const __m128i b = lanes_8<kFormat>(in.bytes + kSampleBytes * (column + 8));
    if constexpr (kInput) {
      input_min = _mm_min_epi16(input_min, _mm_min_epi16(a, b));
      input_max = _mm_max_epi16(input_max, _mm_max_epi16(a, b));
    }
    const __m128i levels = _mm_packus_epi16(map_8(a, w), map_8(b, w));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + column), levels);
    output_min = _mm_min_epu8(output_min, levels);
    output_max = _mm_max_epu8(output_max, levels);
  }
  note_vector_extremes(stats, input_min, input_max, output_min, output_max, column > 0);
  if (column < width) convert_columns<kFormat, kInput>(in, column, width, window, stats, out);
}

#define DENWIN_AVX2 __attribute__((target("avx2")))

struct Avx2Window {
  __m256i lower, upper, no_data_below, step_high, step_low, all_ones;
  __m128i shift;
  DENWIN_AVX2 explicit Avx2Window(const DensityWindow& window)
      : lower(_mm256_set1_epi16(window.lower())),
        upper(_mm256_set1_epi16(window.upper())),
        no_data_below(_mm256_set1_epi16(window.no_data_below())),
        step_high(_mm256_set1_epi16(static_cast<short>(window.step() >> 16))),
        step_low(_mm256_set1_epi16(static_cast<short>(window.step() & 0xFFFF))),
        all_ones(_mm256_set1_epi16(-1)),
        shift(_mm_cvtsi32_si128(window.shift())) {}
};

// Sixteen levels, one per 16-bit lane: map_8's steps.
DENWIN_AVX2 inline __m256i map_16(__m256i samples, const Avx2Window& w) {
  const __m256i inside = _mm256_min_epi16(_mm256_max_epi16(samples, w.lower), w.upper);
  const __m256i u = _mm256_sll_epi16(_mm256_sub_epi16(inside, w.lower), w.shift);
  const __m256i hi = _mm256_mulhi_epu16(u, w.step_high);
  const __m256i lo = _mm256_mullo_epi16(u, w.step_high);
  const __m256i m = _mm256_mulhi_epu16(u, w.step_low);
  const __m256i carry = _mm256_cmpeq_epi16(_mm256_adds_epu16(lo, m), w.all_ones);
  const __m256i no_data = _mm256_cmpgt_epi16(w.no_data_below, samples);
  return _mm256_srli_epi16(_mm256_or_si256(_mm256_sub_epi16(hi, carry), no_data), 7);
}

DENWIN_AVX2 inline __m128i low(__m256i v) { return _mm256_castsi256_si128(v); }
DENWIN_AVX2 inline __m128i high(__m256i v) { return _mm256_extracti128_si256(v, 1); }

template <SampleFormat kFormat>
DENWIN_AVX2 inline __m256i lanes_16(const std::uint8_t* bytes) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  if (is_big_endian(kFormat))
    v = _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8));
  if (is_unsigned(kFormat)) v = _mm256_xor_si256(v, _mm256_set1_epi16(-32768));
  return v;
}

template <SampleFormat kFormat, bool kInput>
DENWIN_AVX2 void convert_row_avx2(const DensityRow& in, int width, const DensityWindow& window,
                                  DensityStats& stats, std::uint8_t* out) {
  const Avx2Window w(window);
  __m256i input_min = _mm256_set1_epi16(stats.input_min);
  __m256i input_max = _mm256_set1_epi16(stats.input_max);
  __m256i output_min = _mm256_set1_epi8(-1);
  __m256i output_max = _mm256_setzero_si256();
  int column = 0;
  for (; column + 32 <= width; column += 32) {
    const __m256i a = lanes_16<kFormat>(in.bytes + kSampleBytes * column);
    const __m256i b = lanes_16<kFormat>(in.bytes + kSampleBytes * (column + 16));
    if constexpr (kInput) {
      input_min = _mm256_min_epi16(input_min, _mm256_min_epi16(a, b));
      input_max = _mm256_max_epi16(input_max, _mm256_max_epi16(a, b));
    }
    // Packing works within each 128-bit half; the permutation puts the
    // four quarters back in column order.
    const __m256i levels =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(map_16(a, w), map_16(b, w)), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + column), levels);
    output_min = _mm256_min_epu8(output_min, levels);
    output_max = _mm256_max_epu8(output_max, levels);
  }
  note_vector_extremes(stats, _mm_min_epi16(low(input_min), high(input_min)),
                       _mm_max_epi16(low(input_max), high(input_max)),
                       _mm_min_epu8(low(output_min), high(output_min)),
                       _mm_max_epu8(low(output_max), high(output_max)), column > 0);
  if (column < width) convert_columns<kFormat, kInput>(in, column, width, window, stats, out);
}

// The table form, sixteen look-ups at a time: each lane value, made an
// index from 0, gathers the four bytes from its entry on (the table's
// slack keeps the last within it), of which the first is the level.
template <SampleFormat kFormat, bool kInput>
DENWIN_AVX2 void convert_row_table_avx2(const DensityRow& in, int width,
                                        const SampleMapping& mapping, DensityStats& stats,
                                        std::uint8_t* out) {
  const std::uint8_t* const table = mapping.table();
  const __m256i top_bit = _mm256_set1_epi16(-32768);
  const __m256i low_byte = _mm256_set1_epi32(0xFF);
  __m256i input_min = _mm256_set1_epi16(stats.input_min);
  __m256i input_max = _mm256_set1_epi16(stats.input_max);
  __m128i output_min = _mm_set1_epi8(-1);
  __m128i output_max = _mm_setzero_si128();
  int column = 0;
  for (; column + 16 <= width; column += 16) {
    const __m256i lanes = lanes_16<kFormat>(in.bytes + kSampleBytes * column);
    if constexpr (kInput) {
      input_min = _mm256_min_epi16(input_min, lanes);
      input_max = _mm256_max_epi16(input_max, lanes);
    }
    const __m256i index = _mm256_xor_si256(lanes, top_bit);
    const __m256i first = _mm256_and_si256(
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(table),
                               _mm256_cvtepu16_epi32(low(index)), 1),
        low_byte);
    const __m256i second = _mm256_and_si256(
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(table),
                               _mm256_cvtepu16_epi32(high(index)), 1),
        low_byte);
    // Packing works within each 128-bit half; the permutation puts the
    // halves' words back in column order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
    const __m128i levels = _mm_packus_epi16(low(words), high(words));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + column), levels);
    output_min = _mm_min_epu8(output_min, levels);
    output_max = _mm_max_epu8(output_max, levels);
  }
  note_vector_extremes(stats, _mm_min_epi16(low(input_min), high(input_min)),
                       _mm_max_epi16(low(input_max), high(input_max)), output_min, output_max,
                       column > 0);
  convert_row_table<kFormat, kInput>(in, column, width, mapping, stats, out);
}

#endif  // DENWIN_X86_KERNELS

}  // namespace

const char* row_kernel_name(RowKernel kernel) {
  switch (kernel) {
    case RowKernel::kPortable: return "portable";
    case RowKernel::kSse2: return "SSE2";
    case RowKernel::kAvx2: return "AVX2";
  }
  return "?";
}

bool row_kernel_usable(RowKernel kernel) {
  switch (kernel) {
    case RowKernel::kPortable: return true;
    case RowKernel::kSse2: return DENWIN_X86_KERNELS;
    case RowKernel::kAvx2: return DENWIN_X86_KERNELS && platform::avx2_usable();
  }
  return false;
}

RowKernel fastest_row_kernel() {
  static const RowKernel fastest = [] {
    RowKernel found = RowKernel::kPortable;
    for (const RowKernel kernel : kRowKernels)
      if (row_kernel_usable(kernel)) found = kernel;
    return found;
  }();
  return fastest;
}

namespace {

template <SampleFormat kFormat, bool kInput>
void convert_row_as(RowKernel kernel, const DensityRow& in, int width,
                    const SampleMapping& mapping, DensityStats& stats, std::uint8_t* out) {
  if (mapping.has_table()) {
#if DENWIN_X86_KERNELS
    if (kernel == RowKernel::kAvx2)
      return convert_row_table_avx2<kFormat, kInput>(in, width, mapping, stats, out);
#endif
    return convert_row_table<kFormat, kInput>(in, 0, width, mapping, stats, out);
  }
  switch (kernel) {
#if DENWIN_X86_KERNELS
    case RowKernel::kSse2:
      return convert_row_sse2<kFormat, kInput>(in, width, mapping.window(), stats, out);
    case RowKernel::kAvx2:
      return convert_row_avx2<kFormat, kInput>(in, width, mapping.window(), stats, out);
#endif
    default: return convert_columns<kFormat, kInput>(in, 0, width, mapping.window(), stats, out);
  }
}

// The row of samples of kFormat, its inputs' extremes noted or not.
template <SampleFormat kFormat>
void convert_row_of(RowKernel kernel, const DensityRow& in, int width, const SampleMapping& mapping,
                    DensityStats& stats, std::uint8_t* out, bool note_inputs) {
  return note_inputs ? convert_row_as<kFormat, true>(kernel, in, width, mapping, stats, out)
                     : convert_row_as<kFormat, false>(kernel, in, width, mapping, stats, out);
}

}  // namespace

void convert_row_with(RowKernel kernel, const DensityRow& in, int width,
                      const SampleMapping& mapping, DensityStats& stats, std::uint8_t* out,
                      bool note_inputs) {
  switch (mapping.format()) {
    case SampleFormat::kS16le:
      return convert_row_of<SampleFormat::kS16le>(kernel, in, width, mapping, stats, out, note_inputs);
    case SampleFormat::kS16be:
      return convert_row_of<SampleFormat::kS16be>(kernel, in, width, mapping, stats, out, note_inputs);
    case SampleFormat::kU16le:
      return convert_row_of<SampleFormat::kU16le>(kernel, in, width, mapping, stats, out, note_inputs);
    case SampleFormat::kU16be:
      return convert_row_of<SampleFormat::kU16be>(kernel, in, width, mapping, stats, out, note_inputs);
  }
}

}  // namespace denwin
