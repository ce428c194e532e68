// First choice of QNO and classes for a video segment, from the area peaks
// of its coefficients alone.
#include <cstdint>

#include "segment/decode/quant_tables.h"
#include "segment/decode/segment_coder.h"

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
  findAreaPeaksReference(blocks, peaks);
}

void findAreaPeaksReference(const std::int16_t* blocks, AreaPeaks* peaks) {
  for (int i = 0; i < kSegmentBlocks; ++i) {
    const std::int16_t* block = blocks + kBlockCoefficients * i;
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
  Kernels.findAreaPeaks(blocks, peaks);
}

// A block with zero activity and no large coefficient has flat pixels and
// takes no part in the levels; it is coded as d = 0, the class of the
// macroblock's least detailed block.
void SegmentCoder::classifySegment(const LargeCoefficientCount* largeCoefficientCounts,
                                   const std::int32_t* blockActivities,
                                   std::int32_t qnoOut[kMacroblocksPerSegment],
                                   std::int32_t classOut[kSegmentBlocks], const AreaPeaks* peaks) {
  for (int i = 0; i < kSegmentBlocks; ++i) {
    hasLargeCoefficient[i] = largeCoefficientCounts[i].count > 0 ? 1 : 0;
  }
  for (int m = 0; m < kMacroblocksPerSegment; ++m) {
    MacroblockCodingState& state = macroblockStates[m];
    const int first = kBlocksPerMacroblock * m;
    int level[kBlocksPerMacroblock];
    int lowest = 7, highest = 0;
    bool anyLarge = false;
    for (int b = 0; b < kBlocksPerMacroblock; ++b) {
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
      for (int b = 0; b < kBlocksPerMacroblock; ++b) state.blockClass[b] = 0;
    } else {
      if (lowest > highest) {
        // Only large-coefficient blocks carry detail: they set the levels.
        // Such blocks normally have activity; if none has, all of them count.
        bool anyActive = false;
        for (int b = 0; b < kBlocksPerMacroblock; ++b)
          anyActive = anyActive || blockActivities[first + b] != 0;
        for (int b = 0; b < kBlocksPerMacroblock; ++b) {
          if (hasLargeCoefficient[first + b] && (!anyActive || blockActivities[first + b] != 0)) {
            lowest = level[b] < lowest ? level[b] : lowest;
            highest = level[b] > highest ? level[b] : highest;
          }
        }
      }
      const ClassRule& rule = kRules[lowest - 2][highest - lowest];
      state.qno = rule.qno;
      for (int b = 0; b < kBlocksPerMacroblock; ++b) {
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
    for (int b = 0; b < kBlocksPerMacroblock; ++b) classOut[first + b] = state.blockClass[b];
  }
}

}  // namespace kelodv
