// Mirrors quantiseBlockReference (segment/encode/block_coding_fast.cpp), magnitude for magnitude:
// the SSE2 routine's steps on sixteen coefficients per vector.
#include <immintrin.h>

#include "kernels/x86/kernels_x86.h"

namespace kelodv {

QuantiseFigures quantiseBlockAvx2(const std::int16_t* coefficients, const std::int32_t shift[4],
                                  std::uint8_t magnitude[64], std::uint64_t* nonzero) {
  const __m256i zero = _mm256_setzero_si256();
  const __m128i s0 = _mm_cvtsi32_si128(shift[0]), s1 = _mm_cvtsi32_si128(shift[1]),
                s2 = _mm_cvtsi32_si128(shift[2]), s3 = _mm_cvtsi32_si128(shift[3]);
  __m256i mag[4];
  for (int g = 0; g < 4; ++g) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + 16 * g));
    // |c| read as unsigned (32768 for -32768).
    mag[g] = _mm256_abs_epi16(c);
  }
  // The DC lane is no AC coefficient: as a zero it drops out of every figure.
  mag[0] = _mm256_and_si256(
      mag[0], _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  // Scan indices 0..15 hold areas 0 and 1 (lanes 0..5 in the first), 16..31
  // areas 1 and 2 (lanes 0..4), 32..47 areas 2 and 3 (lanes 0..10), 48..63
  // area 3.
  const auto lanesBelow = [](int n) {
    alignas(32) std::int16_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = i < n ? -1 : 0;
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
  };
  const auto split = [](__m256i v, __m256i firstLanes, __m128i firstShift, __m128i secondShift) {
    return _mm256_blendv_epi8(_mm256_srl_epi16(v, secondShift), _mm256_srl_epi16(v, firstShift),
                              firstLanes);
  };
  const __m256i limit = _mm256_set1_epi16(255);
  __m256i a[4];
  a[0] = _mm256_min_epu16(split(mag[0], lanesBelow(6), s0, s1), limit);
  a[1] = _mm256_min_epu16(split(mag[1], lanesBelow(5), s1, s2), limit);
  a[2] = _mm256_min_epu16(split(mag[2], lanesBelow(11), s2, s3), limit);
  a[3] = _mm256_min_epu16(_mm256_srl_epi16(mag[3], s3), limit);
  __m256i zeroedSum = zero, zeroLanes = zero;
  std::uint64_t zeroAfter = 0;
  for (int g = 0; g < 4; g += 2) {
    __m256i isZero[2];
    for (int h = 0; h < 2; ++h) {
      isZero[h] = _mm256_cmpeq_epi16(a[g + h], zero);
      // Magnitudes that quantise to zero are below 2^7, so 16-bit lane sums
      // of four cannot overflow; zero inputs add nothing.
      zeroedSum = _mm256_add_epi16(zeroedSum, _mm256_and_si256(isZero[h], mag[g + h]));
      zeroLanes = _mm256_sub_epi16(zeroLanes, _mm256_cmpeq_epi16(mag[g + h], zero));
    }
    // The packs work per 128-bit lane: the quadword permute restores scan
    // order (magnitudes are at most 255, so the byte packing is exact).
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a[g], a[g + 1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(magnitude + 16 * g), bytes);
    const __m256i zeroBytes =
        _mm256_permute4x64_epi64(_mm256_packs_epi16(isZero[0], isZero[1]), 0xD8);
    zeroAfter |=
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(zeroBytes)))
        << (16 * g);
  }
  const __m256i ones = _mm256_set1_epi16(1);
  const auto total = [](__m256i v) {
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(x);
  };
  *nonzero = ~zeroAfter;
  return {64 - total(_mm256_madd_epi16(zeroLanes, ones)),
          total(_mm256_madd_epi16(zeroedSum, ones))};
}

}  // namespace kelodv
