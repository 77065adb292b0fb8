#include "image/pixels.h"

// SSE2 is part of every x86-64 processor, so its loop needs no choice at
// run time; elsewhere the plain loop does the whole row.
#if defined(__x86_64__) && defined(__GNUC__)
#include <emmintrin.h>
#define DENWIN_SSE2_PIXELS 1
#else
#define DENWIN_SSE2_PIXELS 0
#endif

namespace denwin {

namespace {

void interleave_columns(const std::uint8_t* __restrict first, const std::uint8_t* __restrict second,
                        const std::uint8_t* __restrict third, std::size_t from, std::size_t width,
                        std::uint8_t* __restrict out) {
  for (std::size_t column = from; column < width; ++column) {
    out[3 * column] = first[column];
    out[3 * column + 1] = second[column];
    out[3 * column + 2] = third[column];
  }
}

#if DENWIN_SSE2_PIXELS

// Four pixels of 32 bits (the three channels, then 0) made 12 bytes in a
// row at the bottom of the vector: each 64-bit half drops its pixels'
// fourth bytes, then the upper half moves down by its two bytes of zeros.
inline __m128i pack_4(__m128i pixels) {
  const __m128i low_3 = _mm_set1_epi64x(0x0000000000FFFFFF);
  const __m128i next_3 = _mm_set1_epi64x(0x0000FFFFFF000000);
  const __m128i halves = _mm_or_si128(_mm_and_si128(pixels, low_3),
                                      _mm_and_si128(_mm_srli_epi64(pixels, 8), next_3));
  const __m128i low_6 = _mm_set_epi64x(0, 0x0000FFFFFFFFFFFF);
  return _mm_or_si128(_mm_and_si128(halves, low_6),
                      _mm_andnot_si128(low_6, _mm_srli_si128(halves, 2)));
}

// Sixteen pixels a step: 48 bytes in four overlapping stores of 16, each
// writing 4 bytes that the next overwrites, and the last 4 past the step,
// which the next step or the plain loop overwrites: a step is taken only
// while two more columns (6 bytes) follow it.
std::size_t interleave_sse2(const std::uint8_t* first, const std::uint8_t* second,
                            const std::uint8_t* third, std::size_t width, std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t column = 0;
  for (; column + 18 <= width; column += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + column));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + column));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(third + column));
    const __m128i ab_low = _mm_unpacklo_epi8(a, b), ab_high = _mm_unpackhi_epi8(a, b);
    const __m128i c_low = _mm_unpacklo_epi8(c, zero), c_high = _mm_unpackhi_epi8(c, zero);
    const __m128i quarters[4] = {
        _mm_unpacklo_epi16(ab_low, c_low), _mm_unpackhi_epi16(ab_low, c_low),
        _mm_unpacklo_epi16(ab_high, c_high), _mm_unpackhi_epi16(ab_high, c_high)};
    std::uint8_t* at = out + 3 * column;
    for (const __m128i& quarter : quarters) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), pack_4(quarter));
      at += 12;
    }
  }
  return column;
}

#endif

}  // namespace

void interleave_pixels(const std::uint8_t* first, const std::uint8_t* second,
                       const std::uint8_t* third, std::size_t width, std::uint8_t* out) {
  std::size_t column = 0;
#if DENWIN_SSE2_PIXELS
  column = interleave_sse2(first, second, third, width, out);
#endif
  interleave_columns(first, second, third, column, width, out);
}

}  // namespace denwin
