// First choice of QNO and classes for a video segment, from the area peaks
// of its coefficients alone.
#include <cstdint>

#include "segment/decode/quant_tables.h"
#include "segment/decode/segment_coder.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelodv {

namespace {

int magnitude(std::int16_t c) {
  return c < 0 ? -static_cast<int>(c) : c;
}

int detailLevel(const AreaPeaks& p) {
  const int p3 = p.peak[3];
  if (p3 <= 3) return 2;
  if (p3 <= 7) return p.peak[2] <= 3 ? 3 : 4;
  return p3 <= 15 ? 5 : 6;
}

struct ClassRule {
  std::int32_t qno;
  std::int8_t classForD[5];
};

// QNO and class by d = level - lowest, for each lowest level 2..6 and spread
// 0..4; spreads that cannot occur for a lowest level are never read.
constexpr ClassRule kRules[5][5] = {
    {{7, {0, 1, 1, 2, 3}},
     {7, {0, 1, 1, 2, 3}},
     {6, {0, 0, 1}},
     {7, {0, 1, 1, 2, 3}},
     {7, {0, 1, 1, 2, 3}}},
    {{5, {0, 1, 1, 2}}, {5, {0, 1, 1, 2}}, {4, {0, 0, 1}}, {5, {0, 1, 1, 2}}, {}},
    {{3, {0, 1}}, {3, {0, 1}}, {5, {0, 0, 2}}, {}, {}},
    {{1, {0, 1}}, {1, {0, 1}}, {}, {}, {}},
    {{2, {1}}, {}, {}, {}, {}},
};

}  // namespace

void SegmentCoder::findAreaPeaks(const std::int16_t* blocks, AreaPeaks* peaks) const {
  for (int i = 0; i < kSegmentBlocks; ++i) {
    const std::int16_t* block = blocks + 64 * i;
    for (int area = 0; area < 4; ++area) {
      int peak = 0;
      for (int k = kAreaFirstScan[area]; k < kAreaFirstScan[area + 1]; ++k) {
        const int m = magnitude(block[k]);
        if (m > peak) peak = m;
      }
      peaks[i].peak[area] = peak;
    }
  }
}

void FastSegmentCoder::findAreaPeaks(const std::int16_t* blocks, AreaPeaks* peaks) const {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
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
#else
  SegmentCoder::findAreaPeaks(blocks, peaks);
#endif
}

// A block with zero activity and no large coefficient has flat pixels and
// takes no part in the levels; it is coded as d = 0, the class of the
// macroblock's least detailed block.
void SegmentCoder::classifySegment(const LargeCoefficientCount* largeCoefficientCounts,
                                   const std::int32_t* blockActivities, std::int32_t qnoOut[5],
                                   std::int32_t classOut[30], const AreaPeaks* peaks) {
  for (int i = 0; i < kSegmentBlocks; ++i) {
    hasLargeCoefficient[i] = largeCoefficientCounts[i].count > 0 ? 1 : 0;
  }
  for (int m = 0; m < 5; ++m) {
    MacroblockCodingState& state = macroblockStates[m];
    const int first = 6 * m;
    int level[6];
    int lowest = 7, highest = 0;
    bool anyLarge = false;
    for (int b = 0; b < 6; ++b) {
      level[b] = detailLevel(peaks[first + b]);
      anyLarge = anyLarge || hasLargeCoefficient[first + b];
      if (blockActivities[first + b] != 0 && !hasLargeCoefficient[first + b]) {
        lowest = level[b] < lowest ? level[b] : lowest;
        highest = level[b] > highest ? level[b] : highest;
      }
    }
    state.sta = 0;
    if (lowest > highest && !anyLarge) {
      // Six flat blocks.
      state.qno = 11;
      for (int b = 0; b < 6; ++b) state.blockClass[b] = 0;
    } else {
      if (lowest > highest) {
        // Only large-coefficient blocks carry detail: they set the levels.
        // Such blocks normally have activity; if none has, all of them count.
        bool anyActive = false;
        for (int b = 0; b < 6; ++b) anyActive = anyActive || blockActivities[first + b] != 0;
        for (int b = 0; b < 6; ++b) {
          if (hasLargeCoefficient[first + b] && (!anyActive || blockActivities[first + b] != 0)) {
            lowest = level[b] < lowest ? level[b] : lowest;
            highest = level[b] > highest ? level[b] : highest;
          }
        }
      }
      const ClassRule& rule = kRules[lowest - 2][highest - lowest];
      state.qno = rule.qno;
      for (int b = 0; b < 6; ++b) {
        const int i = first + b;
        if (hasLargeCoefficient[i]) {
          state.blockClass[b] = 3;
          continue;
        }
        const int d = blockActivities[i] != 0 ? level[b] - lowest : 0;
        state.blockClass[b] = rule.classForD[d];
        if (state.blockClass[b] == 3) hasLargeCoefficient[i] = 1;  // promoted
      }
    }
    qnoOut[m] = state.qno;
    for (int b = 0; b < 6; ++b) classOut[first + b] = state.blockClass[b];
  }
}

}  // namespace kelodv
