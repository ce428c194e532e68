// Mirrors findAreaPeaksReference (segment/encode/classify.cpp), peak for peak.
#include <emmintrin.h>

#include "kernels/x86/kernels_x86.h"

namespace kelodv {

void findAreaPeaksSse2(const std::int16_t* blocks, AreaPeaks* peaks) {
  // Unsigned 16-bit maxima through the signed compare: magnitudes are moved
  // by -32768 so that signed order is unsigned order (|-32768| stays 32768),
  // and a moved 0 is the least value.
  const __m128i bias = _mm_set1_epi16(-32768);
  const __m128i zero = _mm_setzero_si128();
  // Groups of eight scan indices 0, 2 and 5 straddle two areas (lanes 1..5
  // of group 0, after the DC, then 0..4 and 0..2 in the first); the others
  // lie in one.
  const __m128i group0First = _mm_set_epi16(0, 0, -1, -1, -1, -1, -1, 0);
  const __m128i group0Second = _mm_set_epi16(-1, -1, 0, 0, 0, 0, 0, 0);
  const __m128i group2First = _mm_set_epi16(0, 0, 0, -1, -1, -1, -1, -1);
  const __m128i group2Second = _mm_set_epi16(-1, -1, -1, 0, 0, 0, 0, 0);
  const __m128i group5First = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
  const __m128i group5Second = _mm_set_epi16(-1, -1, -1, -1, -1, 0, 0, 0);
  const auto lanes = [&](__m128i v, __m128i mask) {
    return _mm_or_si128(_mm_and_si128(mask, v), _mm_andnot_si128(mask, bias));
  };
  const auto peakOf = [&](__m128i v) {
    v = _mm_max_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_max_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    v = _mm_max_epi16(v, _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::int32_t>((_mm_cvtsi128_si32(v) ^ 0x8000) & 0xFFFF);
  };
  for (int i = 0; i < kSegmentBlocks; ++i) {
    const std::int16_t* block = blocks + 64 * i;
    __m128i mag[8];
    for (int g = 0; g < 8; ++g) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * g));
      mag[g] = _mm_xor_si128(_mm_max_epi16(c, _mm_sub_epi16(zero, c)), bias);
    }
    const __m128i area0 = lanes(mag[0], group0First);
    const __m128i area1 = _mm_max_epi16(_mm_max_epi16(lanes(mag[0], group0Second), mag[1]),
                                        lanes(mag[2], group2First));
    const __m128i area2 = _mm_max_epi16(_mm_max_epi16(lanes(mag[2], group2Second), mag[3]),
                                        _mm_max_epi16(mag[4], lanes(mag[5], group5First)));
    const __m128i area3 = _mm_max_epi16(_mm_max_epi16(lanes(mag[5], group5Second), mag[6]), mag[7]);
    peaks[i].peak[0] = peakOf(area0);
    peaks[i].peak[1] = peakOf(area1);
    peaks[i].peak[2] = peakOf(area2);
    peaks[i].peak[3] = peakOf(area3);
  }
}

}  // namespace kelodv
