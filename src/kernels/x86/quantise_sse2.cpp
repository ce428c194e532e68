// Mirrors quantiseBlockReference (segment/encode/block_coding_fast.cpp), magnitude for magnitude.
#include <emmintrin.h>

#include "kernels/x86/kernels_x86.h"

namespace kelodv {

namespace {
constexpr int kMaxMagnitude = 255;  // the largest coded amplitude
}  // namespace

QuantiseFigures quantiseBlockSse2(const std::int16_t* coefficients, const std::int32_t shift[4],
                                  std::uint8_t magnitude[64], std::uint64_t* nonzero) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i limit = _mm_set1_epi16(static_cast<short>(kMaxMagnitude));
  const __m128i s0 = _mm_cvtsi32_si128(shift[0]), s1 = _mm_cvtsi32_si128(shift[1]),
                s2 = _mm_cvtsi32_si128(shift[2]), s3 = _mm_cvtsi32_si128(shift[3]);
  __m128i mag[8];
  for (int g = 0; g < 8; ++g) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * g));
    // max(c, -c) read as unsigned is |c|, also for -32768.
    mag[g] = _mm_max_epi16(c, _mm_sub_epi16(zero, c));
  }
  // The DC lane is no AC coefficient: as a zero it drops out of every figure.
  mag[0] = _mm_and_si128(mag[0], _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
  // Groups of eight scan indices 0, 2 and 5 straddle two areas (lanes 0..5,
  // 0..4 and 0..2 in the first); the others lie in one.
  const auto split = [](__m128i v, __m128i firstLanes, __m128i firstShift, __m128i secondShift) {
    return _mm_or_si128(_mm_and_si128(firstLanes, _mm_srl_epi16(v, firstShift)),
                        _mm_andnot_si128(firstLanes, _mm_srl_epi16(v, secondShift)));
  };
  __m128i m[8];
  m[0] = split(mag[0], _mm_set_epi16(0, 0, -1, -1, -1, -1, -1, -1), s0, s1);
  m[1] = _mm_srl_epi16(mag[1], s1);
  m[2] = split(mag[2], _mm_set_epi16(0, 0, 0, -1, -1, -1, -1, -1), s1, s2);
  m[3] = _mm_srl_epi16(mag[3], s2);
  m[4] = _mm_srl_epi16(mag[4], s2);
  m[5] = split(mag[5], _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1), s2, s3);
  m[6] = _mm_srl_epi16(mag[6], s3);
  m[7] = _mm_srl_epi16(mag[7], s3);
  __m128i zeroedSum = zero, zeroLanes = zero;
  std::uint64_t zeroAfter = 0;
  for (int g = 0; g < 8; g += 2) {
    __m128i a[2], isZero[2];
    for (int h = 0; h < 2; ++h) {
      // min(m, 255) without an unsigned 16-bit min.
      a[h] = _mm_sub_epi16(m[g + h], _mm_subs_epu16(m[g + h], limit));
      isZero[h] = _mm_cmpeq_epi16(a[h], zero);
      // Magnitudes that quantise to zero are below 2^5, so 16-bit lane sums
      // cannot overflow; zero inputs add nothing.
      zeroedSum = _mm_add_epi16(zeroedSum, _mm_and_si128(isZero[h], mag[g + h]));
      zeroLanes = _mm_sub_epi16(zeroLanes, _mm_cmpeq_epi16(mag[g + h], zero));
    }
    // Magnitudes are at most 255 now, so the byte packing is exact.
    _mm_store_si128(reinterpret_cast<__m128i*>(magnitude + 8 * g), _mm_packus_epi16(a[0], a[1]));
    zeroAfter |= static_cast<std::uint64_t>(static_cast<unsigned>(
                     _mm_movemask_epi8(_mm_packs_epi16(isZero[0], isZero[1]))))
                 << (8 * g);
  }
  const __m128i ones = _mm_set1_epi16(1);
  const auto total = [](__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
  };
  *nonzero = ~zeroAfter;
  return {64 - total(_mm_madd_epi16(zeroLanes, ones)), total(_mm_madd_epi16(zeroedSum, ones))};
}

}  // namespace kelodv
