// Mirrors findAreaPeaksReference (segment/encode/classify.cpp), peak for peak: each block as two
// vectors of 32 magnitudes, one masked vector per area, folded to eight words and the largest
// found as the least of the complements.
#include <immintrin.h>

#include "kernels/x86/kernels_x86.h"

namespace kelodv {

namespace {

// The largest unsigned word of v.
inline std::int32_t largest(__m128i v) {
  const __m128i least = _mm_minpos_epu16(_mm_xor_si128(v, _mm_set1_epi16(-1)));
  return (_mm_cvtsi128_si32(least) & 0xFFFF) ^ 0xFFFF;
}

// The unsigned word maxima of a and of b folded to eight words each: a's in
// the low 128 bits, b's in the high.
inline __m256i foldPair(__m512i a, __m512i b) {
  const __m256i a8 = _mm256_max_epu16(_mm512_maskz_extracti64x4_epi64(0xFF, a, 0),
                                      _mm512_maskz_extracti64x4_epi64(0xFF, a, 1));
  const __m256i b8 = _mm256_max_epu16(_mm512_maskz_extracti64x4_epi64(0xFF, b, 0),
                                      _mm512_maskz_extracti64x4_epi64(0xFF, b, 1));
  return _mm256_max_epu16(_mm256_permute2x128_si256(a8, b8, 0x20),
                          _mm256_permute2x128_si256(a8, b8, 0x31));
}

}  // namespace

void findAreaPeaksAvx512(const std::int16_t* blocks, AreaPeaks* peaks) {
  // Areas by scan index: 1..5, 6..20, 21..42, 43..63 (0 is the DC).
  constexpr __mmask32 kArea0 = 0x3E, kArea1 = 0x1FFFC0, kArea2First = 0xFFE00000;
  constexpr __mmask32 kArea2Second = 0x7FF, kArea3 = 0xFFFFF800;
  for (int i = 0; i < kSegmentBlocks; ++i) {
    const std::int16_t* block = blocks + 64 * i;
    // |c| read as unsigned: 32768 for -32768.
    const __m512i first = _mm512_abs_epi16(_mm512_loadu_si512(block));
    const __m512i second = _mm512_abs_epi16(_mm512_loadu_si512(block + 32));
    const __m256i areas01 =
        foldPair(_mm512_maskz_mov_epi16(kArea0, first), _mm512_maskz_mov_epi16(kArea1, first));
    const __m256i areas23 = foldPair(_mm512_max_epu16(_mm512_maskz_mov_epi16(kArea2First, first),
                                                      _mm512_maskz_mov_epi16(kArea2Second, second)),
                                     _mm512_maskz_mov_epi16(kArea3, second));
    peaks[i].peak[0] = largest(_mm256_castsi256_si128(areas01));
    peaks[i].peak[1] = largest(_mm256_extracti128_si256(areas01, 1));
    peaks[i].peak[2] = largest(_mm256_castsi256_si128(areas23));
    peaks[i].peak[3] = largest(_mm256_extracti128_si256(areas23, 1));
  }
}

}  // namespace kelodv
