// Mirrors findAreaPeaksReference (segment/encode/classify.cpp), peak for peak: each block as four
// vectors of sixteen magnitudes, masked per area, folded to eight words and the largest found as
// the least of the complements.
#include <immintrin.h>

#include "kernels/x86/kernels_x86.h"

namespace kelodv {

namespace {

// The largest unsigned word of v.
inline std::int32_t largest(__m256i v) {
  const __m128i eight = _mm_max_epu16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  const __m128i least = _mm_minpos_epu16(_mm_xor_si128(eight, _mm_set1_epi16(-1)));
  return (_mm_cvtsi128_si32(least) & 0xFFFF) ^ 0xFFFF;
}

// Lanes first..end-1 of sixteen words set.
inline __m256i lanes(int first, int end) {
  alignas(32) std::int16_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = i >= first && i < end ? -1 : 0;
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

}  // namespace

void findAreaPeaksAvx2(const std::int16_t* blocks, AreaPeaks* peaks) {
  // Areas by scan index: 1..5, 6..20, 21..42, 43..63 (0 is the DC), over
  // vectors of scan indices 0..15, 16..31, 32..47 and 48..63.
  const __m256i area0 = lanes(1, 6), area1First = lanes(6, 16), area1Second = lanes(0, 5);
  const __m256i area2Second = lanes(5, 16), area2Third = lanes(0, 11), area3Third = lanes(11, 16);
  for (int i = 0; i < kSegmentBlocks; ++i) {
    const std::int16_t* block = blocks + 64 * i;
    __m256i m[4];
    for (int g = 0; g < 4; ++g) {
      // |c| read as unsigned: 32768 for -32768.
      m[g] = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16 * g)));
    }
    peaks[i].peak[0] = largest(_mm256_and_si256(m[0], area0));
    peaks[i].peak[1] = largest(
        _mm256_max_epu16(_mm256_and_si256(m[0], area1First), _mm256_and_si256(m[1], area1Second)));
    peaks[i].peak[2] = largest(
        _mm256_max_epu16(_mm256_and_si256(m[1], area2Second), _mm256_and_si256(m[2], area2Third)));
    peaks[i].peak[3] = largest(_mm256_max_epu16(_mm256_and_si256(m[2], area3Third), m[3]));
  }
}

}  // namespace kelodv
