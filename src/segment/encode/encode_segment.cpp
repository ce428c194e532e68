// Rate control of one video segment: the first choice coded once; if it
// overflows, the blocks that overflow their own areas move to coarser
// classes; if even that cannot fit, every QNO is lowered and all blocks
// compete again, down to QNO 0.
#include "segment/encode/encode_segment.h"

#include "segment/decode/quant_tables.h"
#include "segment/encode/block_code.h"
#include "segment/encode/fast_block.h"
#include "segment/encode/portable_block.h"
#include "segment/encode/rate_control.h"

namespace kelodv {

namespace {

// AC bits of a block's own area: 14 or 10 bytes less the 12-bit header.
constexpr int kLumaBlocks = 4;
constexpr int kLumaAreaAcBits = 100;
constexpr int kChromaAreaAcBits = 68;

// Which versions of the per-block and packing operations a coder uses;
// quantise, countKept and codeKept are its block coding and counting in
// two steps.
struct PortableOps {
  using Coder = SegmentCoder;
  using Quantised = encode::QuantisedPairs;
  static void findAreaPeaks(Coder& c, const std::int16_t* b, AreaPeaks* p) {
    c.SegmentCoder::findAreaPeaks(b, p);
  }
  static BlockCodeResult code(Coder& c, int i, int qno, int cls, const std::int16_t* b, int mode) {
    return c.SegmentCoder::codeBlock(i, qno, cls, b, mode);
  }
  static void quantise(const std::int16_t* b, int qno, int cls, int mode, Quantised* q) {
    encode::gatherPairs(b, encode::quantShifts(qno, cls, mode), q);
  }
  static std::int32_t countKept(const Quantised& q) { return encode::countPairs(q); }
  static void codeKept(Coder& c, int i, int cls, int mode, const std::int16_t* b,
                       const Quantised& q) {
    encode::codePairs(c, i, cls, mode, b[0], q);
  }
  static void recode(Coder& c, int i, const std::int16_t* block, int mode) {
    c.recodeBlock(i / kBlocksPerMacroblock, i % kBlocksPerMacroblock, block, mode);
  }
  static void pack(Coder& c, std::uint8_t* d) { c.packSegment(d); }
  // Every block coded at its macroblock's QNO and its present class.
  static void codeAll(Coder& c, const std::int16_t* blocks, const std::int32_t* modes,
                      BlockCodeResult* results) {
    for (int i = 0; i < kSegmentBlocks; ++i) {
      const MacroblockCodingState& state = c.macroblockStates[i / kBlocksPerMacroblock];
      results[i] = code(c, i, state.qno, state.blockClass[i % kBlocksPerMacroblock],
                        blocks + kBlockCoefficients * i, modes[i]);
    }
  }
};

struct FastOps {
  using Coder = FastSegmentCoder;
  using Quantised = encode::QuantisedBlock;
  static void findAreaPeaks(Coder& c, const std::int16_t* b, AreaPeaks* p) {
    c.FastSegmentCoder::findAreaPeaks(b, p);
  }
  static void quantise(const std::int16_t* b, int qno, int cls, int mode, Quantised* q) {
    encode::quantiseFast(b, qno, cls, mode, q);
  }
  static std::int32_t countKept(const Quantised& q) { return encode::countQuantised(q); }
  static void codeKept(Coder& c, int i, int cls, int mode, const std::int16_t* b,
                       const Quantised& q) {
    encode::codeQuantised(c, i, cls, mode, b, q);
  }
  static void recode(Coder& c, int i, const std::int16_t* block, int mode) {
    c.recodeBlockFast(i / kBlocksPerMacroblock, i % kBlocksPerMacroblock, block, mode);
  }
  static void pack(Coder& c, std::uint8_t* d) { c.packSegmentFast(d); }
  // FastSegmentCoder::codeBlock block by block, with every block quantised before
  // the first is coded: the quantisations do not wait on one another, and
  // the coder does not wait on a quantisation just issued.
  static void codeAll(Coder& c, const std::int16_t* blocks, const std::int32_t* modes,
                      BlockCodeResult* results) {
    Quantised q[kSegmentBlocks];
    for (int i = 0; i < kSegmentBlocks; ++i) {
      const MacroblockCodingState& state = c.macroblockStates[i / kBlocksPerMacroblock];
      quantise(blocks + kBlockCoefficients * i, state.qno,
               state.blockClass[i % kBlocksPerMacroblock], modes[i], &q[i]);
    }
    for (int i = 0; i < kSegmentBlocks; ++i) {
      const MacroblockCodingState& state = c.macroblockStates[i / kBlocksPerMacroblock];
      results[i] = q[i].figures;
      results[i].acBits = encode::codeQuantised(c, i, state.blockClass[i % kBlocksPerMacroblock],
                                                modes[i], blocks + kBlockCoefficients * i, q[i]);
    }
  }
};

// The quantised form of each block's last count per class, with the table
// it was made with: a candidate recoded with a class it was counted for at
// its final QNO is coded from it without quantising again.
template <class Ops>
struct KeptCounts {
  using Quantised = typename Ops::Quantised;
  std::int32_t table[kSegmentBlocks][4];
  Quantised block[kSegmentBlocks][4];

  KeptCounts() {
    for (auto& tables : table) {
      for (std::int32_t& t : tables) t = -1;
    }
  }
  // The coder's countBlockBits in two steps, keeping the quantised block:
  // counts are made in batches, each block quantised before any is
  // counted, so that no count waits on a quantisation just issued.
  void quantise(int i, const std::int16_t* b, int qno, int cls, int mode) {
    table[i][cls & 3] = encode::quantTableNumber(qno, cls, mode);
    Ops::quantise(b, qno, cls, mode, &block[i][cls & 3]);
  }
  BlockCodeResult count(int i, int cls) const {
    const Quantised& q = block[i][cls & 3];
    BlockCodeResult r = q.figures;
    r.acBits = Ops::countKept(q);
    return r;
  }
  // The coder's recodeBlock, from the kept block where it fits.
  void recode(typename Ops::Coder& c, int i, const std::int16_t* b, int mode) const {
    const MacroblockCodingState& state = c.macroblockStates[i / kBlocksPerMacroblock];
    const int cls = state.blockClass[i % kBlocksPerMacroblock];
    if (table[i][cls & 3] == encode::quantTableNumber(state.qno, cls, mode)) {
      Ops::codeKept(c, i, cls, mode, b, block[i][cls & 3]);
    } else {
      Ops::recode(c, i, b, mode);
    }
  }
};

}  // namespace

int collectCandidates(const std::int32_t* blockBits, const std::uint8_t* hasLargeCoefficient,
                      const MacroblockCodingState* states, int* candidate,
                      std::int32_t* optionCount, std::int32_t* settledBits) {
  int candidates = 0;
  *settledBits = 0;
  for (int i = 0; i < kSegmentBlocks; ++i) {
    const int capacity =
        i % kBlocksPerMacroblock < kLumaBlocks ? kLumaAreaAcBits : kChromaAreaAcBits;
    if (blockBits[i] <= capacity) {
      *settledBits += blockBits[i];
      continue;
    }
    const int blockClass = states[i / kBlocksPerMacroblock].blockClass[i % kBlocksPerMacroblock];
    candidate[candidates] = i;
    optionCount[candidates] = hasLargeCoefficient[i] || blockClass == 3 ? 1 : 4 - blockClass;
    ++candidates;
  }
  return candidates;
}

namespace {

// Figures of the codings and counts of one segment by block and shift
// table: a count depends on nothing else, so each is made once.
struct CountCache {
  std::uint64_t known[kSegmentBlocks] = {};
  BlockCodeResult figures[kSegmentBlocks][kQuantTables];

  bool has(int i, int table) const { return ((known[i] >> table) & 1) != 0; }
  const BlockCodeResult& store(int i, int table, const BlockCodeResult& r) {
    known[i] |= std::uint64_t{1} << table;
    return figures[i][table] = r;
  }
};

template <class Ops>
int encodeSegment(typename Ops::Coder& coder, std::uint8_t* destination, const std::int16_t* blocks,
                  const std::int32_t* dctModes, std::int32_t budget,
                  const LargeCoefficientCount* largeCoefficientCounts,
                  const std::int32_t* blockActivities) {
  AreaPeaks peaks[kSegmentBlocks];
  Ops::findAreaPeaks(coder, blocks, peaks);
  std::int32_t qno[kMacroblocksPerSegment], classes[kSegmentBlocks];
  coder.classifySegment(largeCoefficientCounts, blockActivities, qno, classes, peaks);

  MacroblockCodingState* states = coder.macroblockStates;
  const auto block = [&](int i) { return blocks + kBlockCoefficients * i; };
  const auto stateOf = [&](int i) -> MacroblockCodingState& {
    return states[i / kBlocksPerMacroblock];
  };
  const auto classOf = [&](int i) -> std::int32_t& {
    return stateOf(i).blockClass[i % kBlocksPerMacroblock];
  };
  const auto tableOf = [&](int i, int blockClass) {
    return encode::quantTableNumber(stateOf(i).qno, blockClass, dctModes[i]);
  };

  CountCache cache;
  // What each block's bit string was coded with; a recode with the same
  // class and table would write the same string again.
  std::int32_t codedClass[kSegmentBlocks], codedTable[kSegmentBlocks];
  std::int32_t blockBits[kSegmentBlocks], nonzeroCount[kSegmentBlocks];
  std::int32_t total = 0;
  BlockCodeResult first[kSegmentBlocks];
  Ops::codeAll(coder, blocks, dctModes, first);
  for (int i = 0; i < kSegmentBlocks; ++i) {
    codedClass[i] = classOf(i);
    codedTable[i] = tableOf(i, codedClass[i]);
    const BlockCodeResult& r = cache.store(i, codedTable[i], first[i]);
    blockBits[i] = r.acBits;
    nonzeroCount[i] = r.nonzeroCount;
    total += r.acBits;
  }
  int stage = kStageFirstCoding;
  if (total > budget) {
    stage = kStageClassChanges;
    // Promoted blocks may move again.
    for (int i = 0; i < kSegmentBlocks; ++i) {
      coder.hasLargeCoefficient[i] = largeCoefficientCounts[i].count > 0 ? 1 : 0;
    }
    KeptCounts<Ops> kept;
    // Options j of candidate k for j in [first(k), end(k)): their bits and
    // losses at class + j. Option 0 is the present coding, found in the
    // cache.
    int candidate[kSegmentBlocks];
    std::int32_t optionCount[kSegmentBlocks];
    std::int32_t rateOptions[kSegmentBlocks][kMaxClassOptions];
    std::int32_t lossOptions[kSegmentBlocks][kMaxClassOptions];
    int candidates = 0;
    const auto options = [&](auto first, auto end) {
      for (int k = 0; k < candidates; ++k) {
        const int i = candidate[k];
        for (int j = first(k); j < end(k); ++j) {
          const int blockClass = classOf(i) + j;
          if (!cache.has(i, tableOf(i, blockClass))) {
            kept.quantise(i, block(i), stateOf(i).qno, blockClass, dctModes[i]);
          }
        }
      }
      for (int k = 0; k < candidates; ++k) {
        const int i = candidate[k];
        for (int j = first(k); j < end(k); ++j) {
          const int blockClass = classOf(i) + j;
          const int table = tableOf(i, blockClass);
          const BlockCodeResult& r = cache.has(i, table)
                                         ? cache.figures[i][table]
                                         : cache.store(i, table, kept.count(i, blockClass));
          rateOptions[k][j] = r.acBits;
          lossOptions[k][j] = quantisationLoss(r.zeroedMagnitude, nonzeroCount[i]);
        }
      }
    };
    std::int32_t classOffsets[kSegmentBlocks];
    std::int32_t settledBits = 0;
    candidates = collectCandidates(blockBits, coder.hasLargeCoefficient, states, candidate,
                                   optionCount, &settledBits);
    std::int32_t availableBits = budget - settledBits;
    for (;;) {
      // The coarsest options decide whether this QNO is the last one; the
      // finer ones are only needed then.
      const auto last = [&](int k) { return optionCount[k] - 1; };
      options(last, [&](int k) { return optionCount[k]; });
      std::int32_t coarsestBits = 0;
      for (int k = 0; k < candidates; ++k) coarsestBits += rateOptions[k][last(k)];
      bool lastQno = coarsestBits <= availableBits;
      if (!lastQno) {
        int atZero = 0;
        for (int m = 0; m < kMacroblocksPerSegment; ++m) atZero += states[m].qno == 0 ? 1 : 0;
        if (atZero == kMacroblocksPerSegment) {
          // The tables are for QNO 0 with every block restarted: nothing
          // coarser is left.
          stage = kStageCoarsestFallback;
          lastQno = true;
        }
      }
      if (lastQno) {
        options([](int) { return 0; }, last);
        break;
      }
      stage = kStageQnoSteps;
      for (int m = 0; m < kMacroblocksPerSegment; ++m) {
        if (states[m].qno > 0) --states[m].qno;
      }
      availableBits = budget;
      candidates = kSegmentBlocks;
      for (int i = 0; i < kSegmentBlocks; ++i) {
        candidate[i] = i;
        classOf(i) = coder.hasLargeCoefficient[i] ? 3 : 0;
        optionCount[i] = coder.hasLargeCoefficient[i] ? 1 : 4;
      }
    }
    selectClassOffsets(availableBits, lossOptions, rateOptions, optionCount, candidates,
                       classOffsets);
    for (int k = 0; k < candidates; ++k) {
      const int i = candidate[k];
      classOf(i) += classOffsets[k];
      if (classOf(i) != codedClass[i] || tableOf(i, classOf(i)) != codedTable[i]) {
        kept.recode(coder, i, block(i), dctModes[i]);
      }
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
