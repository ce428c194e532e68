// Rate control of one video segment: the first choice coded once; if it
// overflows, the blocks that overflow their own areas move to coarser
// classes; if even that cannot fit, every QNO is lowered and all blocks
// compete again, down to QNO 0.
#include "segment/encode/encode_segment.h"

#include "segment/encode/rate_control.h"

namespace kelodv {

namespace {

// Which versions of the per-block and packing operations a coder uses.
struct PortableOps {
  using Coder = SegmentCoder;
  static void findAreaPeaks(Coder& c, const std::int16_t* b, AreaPeaks* p) {
    c.SegmentCoder::findAreaPeaks(b, p);
  }
  static BlockCodeResult code(Coder& c, int i, int qno, int cls, const std::int16_t* b, int mode) {
    return c.SegmentCoder::codeBlock(i, qno, cls, b, mode);
  }
  static BlockCodeResult count(const Coder& c, const std::int16_t* b, int qno, int cls, int mode) {
    return c.SegmentCoder::countBlockBits(b, qno, cls, mode);
  }
  static void recode(Coder& c, int m, int b, const std::int16_t* block, int mode) {
    c.recodeBlock(m, b, block, mode);
  }
  static void pack(Coder& c, std::uint8_t* d) { c.packSegment(d); }
};

struct FastOps {
  using Coder = FastSegmentCoder;
  static void findAreaPeaks(Coder& c, const std::int16_t* b, AreaPeaks* p) {
    c.FastSegmentCoder::findAreaPeaks(b, p);
  }
  static BlockCodeResult code(Coder& c, int i, int qno, int cls, const std::int16_t* b, int mode) {
    return c.FastSegmentCoder::codeBlock(i, qno, cls, b, mode);
  }
  static BlockCodeResult count(const Coder& c, const std::int16_t* b, int qno, int cls, int mode) {
    return c.FastSegmentCoder::countBlockBits(b, qno, cls, mode);
  }
  static void recode(Coder& c, int m, int b, const std::int16_t* block, int mode) {
    c.recodeBlockFast(m, b, block, mode);
  }
  static void pack(Coder& c, std::uint8_t* d) { c.packSegmentFast(d); }
};

}  // namespace

int collectCandidates(const std::int32_t* blockBits, const std::uint8_t* hasLargeCoefficient,
                      const MacroblockCodingState* states, int* candidate,
                      std::int32_t* optionCount, std::int32_t* settledBits) {
  int candidates = 0;
  *settledBits = 0;
  for (int i = 0; i < kSegmentBlocks; ++i) {
    const int capacity = i % 6 < 4 ? 100 : 68;
    if (blockBits[i] <= capacity) {
      *settledBits += blockBits[i];
      continue;
    }
    const int blockClass = states[i / 6].blockClass[i % 6];
    candidate[candidates] = i;
    optionCount[candidates] = hasLargeCoefficient[i] || blockClass == 3 ? 1 : 4 - blockClass;
    ++candidates;
  }
  return candidates;
}

namespace {

template <class Ops>
int encodeSegment(typename Ops::Coder& coder, std::uint8_t* destination, const std::int16_t* blocks,
                  const std::int32_t* dctModes, std::int32_t budget,
                  const LargeCoefficientCount* largeCoefficientCounts,
                  const std::int32_t* blockActivities) {
  AreaPeaks peaks[kSegmentBlocks];
  Ops::findAreaPeaks(coder, blocks, peaks);
  std::int32_t qno[5], classes[kSegmentBlocks];
  coder.classifySegment(largeCoefficientCounts, blockActivities, qno, classes, peaks);

  MacroblockCodingState* states = coder.macroblockStates;
  const auto block = [&](int i) { return blocks + 64 * i; };
  const auto classOf = [&](int i) -> std::int32_t& { return states[i / 6].blockClass[i % 6]; };

  std::int32_t blockBits[kSegmentBlocks], nonzeroCount[kSegmentBlocks],
      zeroedMagnitude[kSegmentBlocks];
  std::int32_t total = 0;
  for (int i = 0; i < kSegmentBlocks; ++i) {
    const BlockCodeResult r =
        Ops::code(coder, i, states[i / 6].qno, classOf(i), block(i), dctModes[i]);
    blockBits[i] = r.acBits;
    nonzeroCount[i] = r.nonzeroCount;
    zeroedMagnitude[i] = r.zeroedMagnitude;
    total += r.acBits;
  }
  int stage = kStageFirstCoding;
  if (total > budget) {
    stage = kStageClassChanges;
    // Promoted blocks may move again.
    for (int i = 0; i < kSegmentBlocks; ++i) {
      coder.hasLargeCoefficient[i] = largeCoefficientCounts[i].count > 0 ? 1 : 0;
    }
    int candidate[kSegmentBlocks];
    std::int32_t optionCount[kSegmentBlocks];
    std::int32_t rateOptions[kSegmentBlocks][kMaxClassOptions];
    std::int32_t lossOptions[kSegmentBlocks][kMaxClassOptions];
    std::int32_t classOffsets[kSegmentBlocks];
    std::int32_t settledBits = 0;
    int candidates = collectCandidates(blockBits, coder.hasLargeCoefficient, states, candidate,
                                       optionCount, &settledBits);
    std::int32_t availableBits = budget - settledBits;
    for (;;) {
      std::int32_t coarsestBits = 0;
      for (int k = 0; k < candidates; ++k) {
        const int i = candidate[k];
        rateOptions[k][0] = blockBits[i];
        lossOptions[k][0] = quantisationLoss(zeroedMagnitude[i], nonzeroCount[i]);
        for (int j = 1; j < optionCount[k]; ++j) {
          const BlockCodeResult r =
              Ops::count(coder, block(i), states[i / 6].qno, classOf(i) + j, dctModes[i]);
          rateOptions[k][j] = r.acBits;
          lossOptions[k][j] = quantisationLoss(r.zeroedMagnitude, nonzeroCount[i]);
        }
        coarsestBits += rateOptions[k][optionCount[k] - 1];
      }
      if (coarsestBits <= availableBits) break;
      int atZero = 0;
      for (int m = 0; m < 5; ++m) atZero += states[m].qno == 0 ? 1 : 0;
      if (atZero == 5) {
        // The tables just built are for QNO 0 with every block restarted:
        // nothing coarser is left.
        stage = kStageCoarsestFallback;
        break;
      }
      stage = kStageQnoSteps;
      for (int m = 0; m < 5; ++m) {
        if (states[m].qno > 0) --states[m].qno;
      }
      availableBits = budget;
      candidates = kSegmentBlocks;
      for (int i = 0; i < kSegmentBlocks; ++i) {
        candidate[i] = i;
        if (coder.hasLargeCoefficient[i]) {
          classOf(i) = 3;
          optionCount[i] = 1;
        } else {
          classOf(i) = 0;
          optionCount[i] = 4;
        }
        const BlockCodeResult r =
            Ops::count(coder, block(i), states[i / 6].qno, classOf(i), dctModes[i]);
        blockBits[i] = r.acBits;
        zeroedMagnitude[i] = r.zeroedMagnitude;
      }
    }
    selectClassOffsets(availableBits, lossOptions, rateOptions, optionCount, candidates,
                       classOffsets);
    for (int k = 0; k < candidates; ++k) {
      const int i = candidate[k];
      classOf(i) += classOffsets[k];
      Ops::recode(coder, i / 6, i % 6, block(i), dctModes[i]);
    }
  }
  Ops::pack(coder, destination);
  return stage;
}

}  // namespace

int encodeSegmentReportingStage(SegmentCoder& coder, std::uint8_t* destination,
                                const std::int16_t* blocks, const std::int32_t* dctModes,
                                std::int32_t budget,
                                const LargeCoefficientCount* largeCoefficientCounts,
                                const std::int32_t* blockActivities) {
  return encodeSegment<PortableOps>(coder, destination, blocks, dctModes, budget,
                                    largeCoefficientCounts, blockActivities);
}

int encodeSegmentReportingStage(FastSegmentCoder& coder, std::uint8_t* destination,
                                const std::int16_t* blocks, const std::int32_t* dctModes,
                                std::int32_t budget,
                                const LargeCoefficientCount* largeCoefficientCounts,
                                const std::int32_t* blockActivities) {
  return encodeSegment<FastOps>(coder, destination, blocks, dctModes, budget,
                                largeCoefficientCounts, blockActivities);
}

void SegmentCoder::encodeVideoSegment(std::uint8_t* destination, const std::int16_t* blocks,
                                      const std::int32_t* dctModes, std::int32_t budget,
                                      const LargeCoefficientCount* largeCoefficientCounts,
                                      const std::int32_t* blockActivities) {
  encodeSegment<PortableOps>(*this, destination, blocks, dctModes, budget, largeCoefficientCounts,
                             blockActivities);
}

void FastSegmentCoder::encodeVideoSegment(std::uint8_t* destination, const std::int16_t* blocks,
                                          const std::int32_t* dctModes, std::int32_t budget,
                                          const LargeCoefficientCount* largeCoefficientCounts,
                                          const std::int32_t* blockActivities) {
  encodeSegment<FastOps>(*this, destination, blocks, dctModes, budget, largeCoefficientCounts,
                         blockActivities);
}

}  // namespace kelodv
