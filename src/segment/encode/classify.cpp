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
  // by -32768 so that signed order is unsigned order (|-32768| stays 32768).
  const __m128i bias = _mm_set1_epi16(-32768);
  const __m128i zero = _mm_setzero_si128();
  // Lane masks of each area in each group of eight scan indices.
  alignas(16) static const std::int16_t kLaneArea[64] = {
      -1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2,
      2,  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3,
      3,  3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  for (int i = 0; i < kSegmentBlocks; ++i) {
    const std::int16_t* block = blocks + 64 * i;
    __m128i best[4] = {bias, bias, bias, bias};
    for (int g = 0; g < 8; ++g) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * g));
      const __m128i mag = _mm_xor_si128(_mm_max_epi16(c, _mm_sub_epi16(zero, c)), bias);
      const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneArea + 8 * g));
      for (int area = 0; area < 4; ++area) {
        const __m128i in = _mm_cmpeq_epi16(lanes, _mm_set1_epi16(static_cast<short>(area)));
        best[area] = _mm_max_epi16(
            best[area], _mm_or_si128(_mm_and_si128(in, mag), _mm_andnot_si128(in, bias)));
      }
    }
    for (int area = 0; area < 4; ++area) {
      alignas(16) std::uint16_t lanes[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(best[area], bias));
      int peak = 0;
      for (const std::uint16_t v : lanes) peak = v > peak ? v : peak;
      peaks[i].peak[area] = peak;
    }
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
