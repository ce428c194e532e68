// Mirrors quantiseBlockReference (segment/encode/block_coding_fast.cpp), magnitude for magnitude:
// the block as two vectors of 32 words, each lane shifted by its own area's shift.
#include <immintrin.h>

#include "kernels/x86/kernels_x86.h"

namespace kelodv {

QuantiseFigures quantiseBlockAvx512(const std::int16_t* coefficients, const std::int32_t shift[4],
                                    std::uint8_t magnitude[64], std::uint64_t* nonzero) {
  // Areas by scan index: 1..5, 6..20, 21..42, 43..63.
  constexpr __mmask32 kArea0 = 0x3F;         // lanes 0..5 of the first half (0 is the DC)
  constexpr __mmask32 kArea1 = 0x1FFFC0;     // lanes 6..20
  constexpr __mmask32 kArea2Second = 0x7FF;  // lanes 0..10 of the second half: 32..42
  // Every lane, as the zero-masking forms take it (the plain ones leave GCC
  // warning about their undefined pass-through).
  constexpr __mmask32 kAll = ~__mmask32{0};
  const __m512i s0 = _mm512_set1_epi16(static_cast<short>(shift[0]));
  const __m512i s1 = _mm512_set1_epi16(static_cast<short>(shift[1]));
  const __m512i s2 = _mm512_set1_epi16(static_cast<short>(shift[2]));
  const __m512i s3 = _mm512_set1_epi16(static_cast<short>(shift[3]));
  const __m512i shiftFirst =
      _mm512_mask_mov_epi16(_mm512_mask_mov_epi16(s2, kArea1, s1), kArea0, s0);
  const __m512i shiftSecond = _mm512_mask_mov_epi16(s3, kArea2Second, s2);
  // |c| read as unsigned (32768 for -32768); the DC lane as a zero drops out
  // of every figure.
  const __m512i magFirst = _mm512_maskz_abs_epi16(~__mmask32{1}, _mm512_loadu_si512(coefficients));
  const __m512i magSecond = _mm512_abs_epi16(_mm512_loadu_si512(coefficients + 32));
  const __m512i limit = _mm512_set1_epi16(255);
  const __m512i aFirst = _mm512_min_epu16(_mm512_srlv_epi16(magFirst, shiftFirst), limit);
  const __m512i aSecond = _mm512_min_epu16(_mm512_srlv_epi16(magSecond, shiftSecond), limit);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(magnitude),
                      _mm512_maskz_cvtepi16_epi8(kAll, aFirst));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(magnitude + 32),
                      _mm512_maskz_cvtepi16_epi8(kAll, aSecond));
  const __mmask32 keptFirst = _mm512_test_epi16_mask(aFirst, aFirst);
  const __mmask32 keptSecond = _mm512_test_epi16_mask(aSecond, aSecond);
  const __mmask32 beforeFirst = _mm512_test_epi16_mask(magFirst, magFirst);
  const __mmask32 beforeSecond = _mm512_test_epi16_mask(magSecond, magSecond);
  // Magnitudes that quantise to zero are below 2^7: two of them per lane
  // cannot overflow 16 bits.
  const __m512i zeroed = _mm512_add_epi16(_mm512_maskz_mov_epi16(~keptFirst, magFirst),
                                          _mm512_maskz_mov_epi16(~keptSecond, magSecond));
  *nonzero = std::uint64_t{keptFirst} | (std::uint64_t{keptSecond} << 32);
  const int before = __builtin_popcount(beforeFirst) + __builtin_popcount(beforeSecond);
  const __m512i sums = _mm512_madd_epi16(zeroed, _mm512_set1_epi16(1));
  const __m256i eight = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, sums, 0),
                                         _mm512_maskz_extracti64x4_epi64(0xFF, sums, 1));
  __m128i four = _mm_add_epi32(_mm256_castsi256_si128(eight), _mm256_extracti128_si256(eight, 1));
  four = _mm_add_epi32(four, _mm_shuffle_epi32(four, _MM_SHUFFLE(1, 0, 3, 2)));
  four = _mm_add_epi32(four, _mm_shuffle_epi32(four, _MM_SHUFFLE(2, 3, 0, 1)));
  return {before, _mm_cvtsi128_si32(four)};
}

}  // namespace kelodv
