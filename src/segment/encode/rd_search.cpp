// Rate-distortion rate control. Every block is quantised once per shift
// value (0..5) with a rounding offset of 3/8 of the step, from coefficients
// in quarters where the encode input gives them; the rate and loss
// of each of the 13 distinct step sets a (QNO, class) pair can give follow
// from those. One Lagrange multiplier per segment, found by bisection,
// picks the QNO of each macroblock and the class (and mode) of each block;
// a greedy pass then spends what is left of the budget. Chroma losses are
// weighted against luma's by the frame's balance of the two so far.
#include "segment/encode/rd_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "kernels/fdct.h"
#include "kernels/rd_block_code.h"
#include "segment/decode/quant_tables.h"
#include "segment/encode/block_code.h"
#include "segment/encode/fast_block.h"
#include "segment/encode/portable_block.h"
#include "segment/encode/rd_tables.h"

namespace kelodv {

namespace {

constexpr int kSets = kRdMaxSets;
// The costs are worked out over a fixed count of sets (the setup has at most
// 16), so that their loops have no remainder; those past the setup's are 0.
constexpr int kCostSets = 16;
constexpr int kModes = 2;
constexpr int kMacroblocks = 5;

// One block in one DCT mode, quantised at every shift, with the rates and
// losses as doubles for the multiplier search's costs.
struct ModeTables : RdBlockTables {
  const std::int16_t* coefficients;
  double rateCost[kSets];
  double lossCost[kSets];
};

// Whether the block has no AC value as the tables take it: quarters round
// their magnitudes down, so -1 is one too.
bool withoutAc(const std::int16_t* coefficients, int fractionBits) {
  // In 16-bit lanes: quarters pass where c + 1 is 0 or 1.
  const std::uint16_t bias = fractionBits != 0 ? 1 : 0;
  const std::uint16_t mask = fractionBits != 0 ? 0xFFFE : 0xFFFF;
  // Most blocks of detailed pictures answer at the first two values.
  std::uint16_t any = (static_cast<std::uint16_t>(coefficients[1] + bias) |
                       static_cast<std::uint16_t>(coefficients[2] + bias)) &
                      mask;
  if (any != 0) return false;
  for (int k = 3; k < 64; ++k) any |= static_cast<std::uint16_t>(coefficients[k] + bias) & mask;
  return any == 0;
}

// fractionBits: of the coefficients (0, or kFineFractionBits for quarters).
// True where the block has no AC value and mayBeEmpty: its magnitudes are
// then left unwritten (every nonzero bit is 0, and nothing reads them past
// those). The routine gives the same tables for such a block.
inline __attribute__((always_inline)) bool buildModeTables(const RdSetup& setup,
                                                           const std::int16_t* coefficients,
                                                           int mode, int fractionBits, bool rounded,
                                                           std::int64_t lossScale, bool mayBeEmpty,
                                                           ModeTables* t) {
  t->coefficients = coefficients;
  if (mayBeEmpty && withoutAc(coefficients, fractionBits)) {
    rd::emptyBlockSets(&setup, setup.setCount, t);
    const double rate = t->rate[0];
    for (int set = 0; set < kCostSets; ++set) {
      t->rateCost[set] = set < setup.setCount ? rate : 0;
      t->lossCost[set] = 0;
    }
    return true;
  }
  const std::uint16_t* offsets = !rounded            ? kRdTruncatedOffsets
                                 : fractionBits != 0 ? kRdRoundedQuarterOffsets
                                                     : kRdRoundedOffsets;
  Kernels.rdBlockTables(coefficients, mode, fractionBits, offsets, &setup, t);
  for (int set = 0; set < setup.setCount; ++set) {
    t->loss[set] *= lossScale;
    t->rateCost[set] = t->rate[set];
    t->lossCost[set] = static_cast<double>(t->loss[set]);
  }
  for (int set = setup.setCount; set < kCostSets; ++set) t->rateCost[set] = t->lossCost[set] = 0;
  return false;
}

// Per block: the option the segment uses now.
struct BlockChoice {
  std::int32_t blockClass = 0;
  std::int32_t mode = 0;
};

// Blocks whose values the coefficient pass changed from their option's.
struct BlockEdits {
  bool on[kSegmentBlocks] = {};
  std::uint8_t magnitude[kSegmentBlocks][64];
  std::uint64_t nonzero[kSegmentBlocks];
  std::int32_t rate[kSegmentBlocks];
  std::int64_t loss[kSegmentBlocks];
};

struct Selection {
  std::int32_t qno[kMacroblocks];
  BlockChoice block[kSegmentBlocks];
  std::int64_t rate = 0;
  std::int64_t loss = 0;
};

class Search {
 public:
  // blocks and alternate with fractionBits fraction bits.
  Search(const std::int16_t* blocks, const std::int16_t* alternate, const std::int32_t* dctModes,
         int fractionBits, const std::int32_t* chromaScale)
      : st_(rdSetup()), blocks_(blocks), alternate_(alternate), fractionBits_(fractionBits) {
    lossScale_[0] = kLumaScale;
    lossScale_[1] = chromaScale[0];
    lossScale_[2] = chromaScale[1];
    modes_ = alternate != nullptr ? 2 : 1;
    for (int i = 0; i < kSegmentBlocks; ++i) givenMode_[i] = dctModes[i] != 0 ? 1 : 0;
  }

  // The tables of every block. rounded: quantise with the 3/8 offset, else
  // truncate (fewer nonzero values, for segments that cannot fit
  // otherwise).
  void build(bool rounded) {
    rounded_ = rounded;
    for (int i = 0; i < kSegmentBlocks; ++i) {
      const std::int64_t scale = scaleOf(i);
      const bool empty = buildModeTables(st_, blocks_ + 64 * i, givenMode_[i], fractionBits_,
                                         rounded, scale, true, &tables_[i][0]);
      bool flat = empty || sameAtEverySet(tables_[i][0]);
      if (alternate_ != nullptr) {
        // The same pixels: the other mode is looked at for AC values only
        // where this one has none.
        const bool otherEmpty =
            buildModeTables(st_, alternate_ + 64 * i, 1 - givenMode_[i], fractionBits_, rounded,
                            scale, empty, &tables_[i][1]);
        flat = flat && (otherEmpty || sameAtEverySet(tables_[i][1]));
      }
      flatBlock_[i] = flat;
    }
    for (int m = 0; m < kMacroblocks; ++m) {
      flat_[m] = true;
      for (int i = 6 * m; i < 6 * m + 6; ++i) flat_[m] = flat_[m] && flatBlock_[i];
    }
  }

  // The segment's bits at the coarsest step set, which is (nearly always)
  // the fewest: where even that does not fit, rounding cannot, and noisy
  // segments skip the rounded search. The steps are the same in both modes.
  std::int64_t coarsestRate() const {
    const int set = st_.setOf[0][3];
    std::int64_t rate = 0;
    for (int i = 0; i < kSegmentBlocks; ++i) rate += tables_[i][0].rate[set];
    return rate;
  }

  // The segment's bits with every coefficient exact (QNO 15, class 0, the
  // given modes): at shift 0 the tables hold the whole coefficients.
  std::int64_t exactRate() const {
    const int set = st_.setOf[15][0];
    std::int64_t rate = 0;
    for (int i = 0; i < kSegmentBlocks; ++i) rate += tables_[i][0].rate[set];
    return rate;
  }

  // A block's cost per step set at lambda, in its better mode (the given
  // one on ties). mode holds kSets entries.
  void costsAt(double lambda, const ModeTables* t, double* cost, std::uint8_t* mode) const {
    if (modes_ == 1) {
      // Mode stores apart: a byte store may alias the tables, which would
      // keep the cost loop scalar.
      const double* __restrict loss = t[0].lossCost;
      const double* __restrict rate = t[0].rateCost;
      double* __restrict out = cost;
      for (int set = 0; set < kCostSets; ++set) out[set] = loss[set] + lambda * rate[set];
      std::memset(mode, 0, kSets);
      return;
    }
    // Both modes in one pass.
    for (int set = 0; set < kCostSets; ++set) {
      const double given = t[0].lossCost[set] + lambda * t[0].rateCost[set];
      const double other = t[1].lossCost[set] + lambda * t[1].rateCost[set];
      mode[set] = other < given ? 1 : 0;
      cost[set] = other < given ? other : given;
    }
  }

  // The least-cost choice for lambda; ties keep the lower QNO, class and
  // the given mode, so the result depends on nothing but lambda.
  void choose(double lambda, Selection* sel) const {
    sel->rate = 0;
    sel->loss = 0;
    for (int m = 0; m < kMacroblocks; ++m) {
      if (flat_[m]) {
        chooseFlat(lambda, m, sel);
        continue;
      }
      double cost[6][kSets];
      std::uint8_t which[6][kSets];
      for (int b = 0; b < 6; ++b) {
        const ModeTables* t = tables_[6 * m + b];
        costsAt(lambda, t, cost[b], which[b]);
      }
      RdLeastChoice least;
      Kernels.rdLeastCosts(&st_, cost, nullptr, nullptr, nullptr, &least);
      const int bestQno = least.qno;
      sel->qno[m] = bestQno;
      const std::uint8_t* sets = st_.setOf[bestQno];
      for (int b = 0; b < 6; ++b) {
        const int cls = least.blockClass[b];
        BlockChoice& choice = sel->block[6 * m + b];
        choice.blockClass = cls;
        choice.mode = which[b][sets[cls]];
        const ModeTables& t = tables_[6 * m + b][choice.mode];
        sel->rate += t.rate[sets[cls]];
        sel->loss += t.loss[sets[cls]];
      }
    }
  }

  // A macroblock whose blocks cost the same at every step set, at any
  // multiplier (no AC values, as in flat pictures): every QNO and class
  // ties, so the choice is QNO 0 and class 0, in each block's better mode
  // there.
  void chooseFlat(double lambda, int m, Selection* sel) const {
    sel->qno[m] = 0;
    const int set = st_.setOf[0][0];
    for (int b = 0; b < 6; ++b) {
      const ModeTables* t = tables_[6 * m + b];
      BlockChoice& choice = sel->block[6 * m + b];
      choice.blockClass = 0;
      choice.mode = 0;
      if (modes_ == 2) {
        const double given = t[0].lossCost[set] + lambda * t[0].rateCost[set];
        const double other = t[1].lossCost[set] + lambda * t[1].rateCost[set];
        choice.mode = other < given ? 1 : 0;
      }
      sel->rate += t[choice.mode].rate[set];
      sel->loss += t[choice.mode].loss[set];
    }
  }

  // Spends the bits left under budget: repeatedly the move with the
  // largest loss drop per extra bit that still fits, either another class
  // or mode for one block, or another QNO for one macroblock with its
  // blocks' options chosen at lambda.
  // What a fill works out at lambda from the tables alone, kept for a
  // second fill at the same lambda: each QNO of a macroblock with its
  // blocks' options (far moves matter: flat macroblocks joining detailed
  // ones, so all are looked at), and each block's cost per step set with
  // its better mode.
  struct FillMoves {
    double lambda = -1;
    // Per macroblock: the bits and loss of each QNO and its blocks' classes.
    RdQnoSums moves[kMacroblocks];
    std::uint8_t classes[kMacroblocks][6][16];
    bool known[kMacroblocks];
    double setCost[kSegmentBlocks][kSets];
    std::uint8_t setMode[kSegmentBlocks][kSets];
    // With both modes: each block's rate and loss per set in its better mode.
    std::int32_t setRate[kSegmentBlocks][kSets];
    std::int64_t setLoss[kSegmentBlocks][kSets];
  };

  void fill(std::int32_t budget, double lambda, Selection* sel, BlockEdits* edits,
            FillMoves* cache) const {
    auto& moves = cache->moves;
    auto& known = cache->known;
    auto& setCost = cache->setCost;
    auto& setMode = cache->setMode;
    // A macroblock's blocks' costs per set, which only its QNO moves read.
    const auto price = [&](int m) {
      for (int i = 6 * m; i < 6 * m + 6; ++i) {
        costsAt(lambda, tables_[i], setCost[i], setMode[i]);
        if (modes_ == 1) continue;
        for (int set = 0; set < st_.setCount; ++set) {
          cache->setRate[i][set] = tables_[i][setMode[i][set]].rate[set];
          cache->setLoss[i][set] = tables_[i][setMode[i][set]].loss[set];
        }
      }
    };
    // In one mode a flat macroblock has QNO moves only once edited: it is
    // priced then.
    const auto pricedLate = [&](int m) { return modes_ == 1 && flat_[m]; };
    if (cache->lambda != lambda) {
      cache->lambda = lambda;
      std::memset(known, 0, sizeof known);
      for (int m = 0; m < kMacroblocks; ++m) {
        if (!pricedLate(m)) price(m);
      }
    }
    // A macroblock's moves to every QNO, worked out together.
    const auto knowMoves = [&](int m) {
      if (known[m]) return;
      known[m] = true;
      if (pricedLate(m)) price(m);
      RdQnoSums& move = moves[m];
      for (int b = 0; b < 6; ++b) {
        const int i = 6 * m + b;
        move.rate[b] = modes_ == 1 ? tables_[i][0].rate : cache->setRate[i];
        move.loss[b] = modes_ == 1 ? tables_[i][0].loss : cache->setLoss[i];
      }
      Kernels.rdLeastCosts(&st_, setCost + 6 * m, nullptr, cache->classes[m], &move, nullptr);
    };
    // Moves rank by loss drop per extra bit, compared by cross products
    // (exact in doubles at these sizes); moves that cost no bits rank
    // first, the first found among them.
    struct Gain {
      double drop = 0, bits = 1;
      bool any = false;
    };
    const auto better = [](std::int64_t dRate, std::int64_t dLoss, const Gain& best) {
      if (dLoss >= 0) return false;
      if (!best.any) return true;
      if (best.bits <= 0) return false;
      if (dRate <= 0) return true;
      return static_cast<double>(-dLoss) * best.bits > best.drop * static_cast<double>(dRate);
    };
    const auto gainOf = [](std::int64_t dRate, std::int64_t dLoss) {
      return Gain{static_cast<double>(-dLoss), static_cast<double>(dRate > 0 ? dRate : 0), true};
    };
    // Every move's change in bits and loss, kept until the block or
    // macroblock it starts from changes.
    struct Change {
      std::int32_t rate;
      std::int64_t loss;
    };
    Change blockChange[kSegmentBlocks][kModes][4];
    Change qnoChange[kMacroblocks][16];
    // The moves that lower the loss, in the order they are ranked in (the
    // others never win): mode * 4 + class per block, QNOs per macroblock.
    std::uint8_t blockGainers[kSegmentBlocks][kModes * 4], blockGainerCount[kSegmentBlocks];
    std::uint8_t qnoGainers[kMacroblocks][16], qnoGainerCount[kMacroblocks];
    std::int64_t macroblockRate[kMacroblocks], macroblockLoss[kMacroblocks];
    // Each block's best move that fits, found at the slack of an earlier
    // round: while the slack only shrinks and the block stays as it is, it
    // stays the best of those that still fit.
    std::int8_t blockBest[kSegmentBlocks];
    bool blockBestKnown[kSegmentBlocks] = {};
    std::int64_t lastSlack = 0;
    const auto refreshBlock = [&](int i) {
      blockBestKnown[i] = false;
      blockGainerCount[i] = 0;
      // In one mode, an unedited block that costs the same at every set
      // has no move that gains.
      if (modes_ == 1 && flatBlock_[i] && !edits->on[i]) return;
      const std::uint8_t* sets = st_.setOf[sel->qno[i / 6]];
      const std::int32_t rateNow = rateOf(*sel, *edits, i);
      const std::int64_t lossNow = lossOf(*sel, *edits, i);
      for (int j = 0; j < modes_; ++j) {
        for (int c = 0; c < 4; ++c) {
          blockChange[i][j][c] = {tables_[i][j].rate[sets[c]] - rateNow,
                                  tables_[i][j].loss[sets[c]] - lossNow};
          if (blockChange[i][j][c].loss < 0) {
            blockGainers[i][blockGainerCount[i]++] = static_cast<std::uint8_t>(4 * j + c);
          }
        }
      }
    };
    const auto refreshMacroblock = [&](int m) __attribute__((always_inline)) {
      macroblockRate[m] = macroblockLoss[m] = 0;
      for (int b = 0; b < 6; ++b) {
        macroblockRate[m] += rateOf(*sel, *edits, 6 * m + b);
        macroblockLoss[m] += lossOf(*sel, *edits, 6 * m + b);
      }
      qnoGainerCount[m] = 0;
      // In one mode, unedited blocks that cost the same at every set lose
      // the same at every QNO: no move of the macroblock gains.
      bool edited = false;
      for (int b = 0; b < 6; ++b) edited = edited || edits->on[6 * m + b];
      if (modes_ == 1 && flat_[m] && !edited) return;
      knowMoves(m);
      for (int qno = 0; qno < 16; ++qno) {
        qnoChange[m][qno] = {static_cast<std::int32_t>(moves[m].rateSum[qno] - macroblockRate[m]),
                             moves[m].lossSum[qno] - macroblockLoss[m]};
        if (qno != sel->qno[m] && qnoChange[m][qno].loss < 0) {
          qnoGainers[m][qnoGainerCount[m]++] = static_cast<std::uint8_t>(qno);
        }
      }
    };
    for (int i = 0; i < kSegmentBlocks; ++i) refreshBlock(i);
    for (int m = 0; m < kMacroblocks; ++m) refreshMacroblock(m);
    for (int round = 0; round < 64; ++round) {
      const std::int64_t slack = budget - sel->rate;
      Gain bestGain;
      int bestBlock = -1, bestMacroblock = -1, bestQno = 0;
      BlockChoice bestChoice;
      // Ranked per block first, then across blocks: the same winner, the
      // first found among equals.
      if (slack > lastSlack) {
        for (bool& known : blockBestKnown) known = false;
      }
      lastSlack = slack;
      for (int i = 0; i < kSegmentBlocks; ++i) {
        const auto changeOf = [&](int n) -> const Change& {
          return blockChange[i][blockGainers[i][n] / 4][blockGainers[i][n] % 4];
        };
        if (!blockBestKnown[i] || (blockBest[i] >= 0 && changeOf(blockBest[i]).rate > slack)) {
          Gain own;
          blockBest[i] = -1;
          for (int n = 0; n < blockGainerCount[i]; ++n) {
            const Change& d = changeOf(n);
            if (d.rate > slack || !better(d.rate, d.loss, own)) continue;
            own = gainOf(d.rate, d.loss);
            blockBest[i] = static_cast<std::int8_t>(n);
          }
          blockBestKnown[i] = true;
        }
        if (blockBest[i] < 0) continue;
        const Change& d = changeOf(blockBest[i]);
        if (!better(d.rate, d.loss, bestGain)) continue;
        bestGain = gainOf(d.rate, d.loss);
        bestBlock = i;
        bestChoice = {blockGainers[i][blockBest[i]] % 4, blockGainers[i][blockBest[i]] / 4};
      }
      for (int m = 0; m < kMacroblocks; ++m) {
        for (int n = 0; n < qnoGainerCount[m]; ++n) {
          const int qno = qnoGainers[m][n];
          const Change& d = qnoChange[m][qno];
          if (d.rate > slack || !better(d.rate, d.loss, bestGain)) continue;
          bestGain = gainOf(d.rate, d.loss);
          bestBlock = -1;
          bestMacroblock = m;
          bestQno = qno;
        }
      }
      if (bestBlock >= 0) {
        const Change& d = blockChange[bestBlock][bestChoice.mode][bestChoice.blockClass];
        sel->rate += d.rate;
        sel->block[bestBlock] = bestChoice;
        edits->on[bestBlock] = false;
        refreshBlock(bestBlock);
        refreshMacroblock(bestBlock / 6);
      } else if (bestMacroblock >= 0) {
        sel->rate += qnoChange[bestMacroblock][bestQno].rate;
        sel->qno[bestMacroblock] = bestQno;
        for (int b = 0; b < 6; ++b) {
          const int i = 6 * bestMacroblock + b;
          const int cls = cache->classes[bestMacroblock][b][bestQno];
          sel->block[i] = {cls, setMode[i][st_.setOf[bestQno][cls]]};
          edits->on[i] = false;
          refreshBlock(i);
        }
        refreshMacroblock(bestMacroblock);
      } else {
        break;
      }
    }
    recount(sel, *edits);
  }

  void recount(Selection* sel, const BlockEdits& edits) const {
    sel->rate = 0;
    sel->loss = 0;
    for (int i = 0; i < kSegmentBlocks; ++i) {
      sel->rate += rateOf(*sel, edits, i);
      sel->loss += lossOf(*sel, edits, i);
    }
  }

  std::int32_t rateOf(const Selection& sel, const BlockEdits& edits, int i) const {
    if (edits.on[i]) return edits.rate[i];
    const BlockChoice& c = sel.block[i];
    return tables_[i][c.mode].rate[st_.setOf[sel.qno[i / 6]][c.blockClass]];
  }
  std::int64_t lossOf(const Selection& sel, const BlockEdits& edits, int i) const {
    if (edits.on[i]) return edits.loss[i];
    const BlockChoice& c = sel.block[i];
    return tables_[i][c.mode].loss[st_.setOf[sel.qno[i / 6]][c.blockClass]];
  }

  // Walks each block's nonzero values from the last to the first and moves
  // one by 1 either way or to 0 wherever that gains more in lambda-weighted
  // bits and loss than it costs; zeroing a value merges its run into the
  // next pair's, which the exact rate change includes. A zero past half a
  // step (the rounding offset leaves those at 0) may become 1, which splits
  // the run it sits in: the zeros above each value are looked at before it.
  void refineCoefficients(double lambda, const Selection& sel, BlockEdits* edits) const {
    const auto& pairLength = st_.pairBits;
    for (int i = 0; i < kSegmentBlocks; ++i) {
      const BlockChoice& c = sel.block[i];
      const int set = st_.setOf[sel.qno[i / 6]][c.blockClass];
      const ModeTables& t = tables_[i][c.mode];
      const std::int32_t* w = st_.weight[c.mode == 0 ? givenMode_[i] : 1 - givenMode_[i]];
      std::uint8_t* mag = edits->magnitude[i];
      // The tables' magnitudes are 0 exactly where their nonzero bits are.
      std::uint64_t nonzero = nonzeroAt(t, set);
      const int half = fractionBits_ != 0 ? 1 : 0;
      // As the tables take it: quarters round their magnitudes down, and
      // losses are from the middle of a quarter.
      const auto magnitudeAt = [&](int k) -> std::int64_t {
        const int coefficient = t.coefficients[k];
        return coefficient >= 0 ? coefficient : fractionBits_ != 0 ? ~coefficient : -coefficient;
      };
      const auto shiftAt = [&](int k) { return st_.setShift[set][ScanArea[k]] + fractionBits_; };
      const auto lossAt = [&](int k, std::int64_t m, unsigned v) {
        const std::int64_t e = m - (std::int64_t{v} << shiftAt(k));
        return e * (e + half) * w[k] * scaleOf(i);
      };
      // The zeros a 1 would lose less at (2m + half > step) are among those
      // a step half as large makes nonzero, whose rounding takes values
      // from at most half of this step up; at shift 0 rounding makes every
      // such value nonzero already, truncation none.
      std::uint64_t raisable = 0;
      for (int area = 0; area < 4; ++area) {
        const int s = st_.setShift[set][area];
        const std::uint64_t finer = s > 0 ? t.nonzero[s - 1] : rounded_ ? 0 : ~0ull;
        raisable |= finer & st_.areaMask[area];
      }
      raisable &= ~nonzero;
      if (nonzero == 0 && raisable == 0) continue;
      copyMagnitudes(t, set, mag);
      std::int32_t rate = t.rate[set];
      std::int64_t loss = t.loss[set];
      bool changed = false;
      // Scan index of the pair after the one looked at (64: none).
      int next = 64;
      for (;;) {
        // The value looked at, or the DC below the first.
        const int k = nonzero != 0 ? 63 - std::countl_zero(nonzero) : 0;
        const std::uint64_t aboveK = ~((std::uint64_t{2} << k) - 1);
        const std::uint64_t belowNext = next < 64 ? (std::uint64_t{1} << next) - 1 : ~0ull;
        for (std::uint64_t gap = raisable & aboveK & belowNext; gap != 0;) {
          const int z = 63 - std::countl_zero(gap);
          gap &= ~(std::uint64_t{1} << z);
          const std::int64_t m = magnitudeAt(z);
          if (2 * m + half <= std::int64_t{1} << shiftAt(z)) continue;
          int dRate = pairLength[z - k - 1][1];
          if (next < 64) {
            dRate += pairLength[next - z - 1][mag[next]] - pairLength[next - k - 1][mag[next]];
          }
          const std::int64_t dLoss = lossAt(z, m, 1) - lossAt(z, m, 0);
          if (static_cast<double>(dLoss) + lambda * dRate >= 0) continue;
          changed = true;
          mag[z] = 1;
          rate += dRate;
          loss += dLoss;
          next = z;
        }
        if (nonzero == 0) break;
        const std::uint64_t below = nonzero & ((std::uint64_t{1} << k) - 1);
        const int previous = below != 0 ? 63 - std::countl_zero(below) : 0;
        const int run = k - previous - 1;
        const unsigned a = mag[k];
        const std::int64_t m = magnitudeAt(k);
        const auto lossAtK = [&](unsigned v) { return lossAt(k, m, v); };
        const std::int64_t lossNow = lossAtK(a);
        const int bitsNow = pairLength[run][a];
        // To zero: the pair goes and the next pair's run grows.
        int dRateZero = -bitsNow;
        if (next < 64) {
          const int nextRun = next - k - 1;
          dRateZero += pairLength[run + 1 + nextRun][mag[next]] - pairLength[nextRun][mag[next]];
        }
        double bestCost = 0;
        unsigned bestValue = a;
        int bestDRate = 0;
        std::int64_t bestDLoss = 0;
        const std::int64_t dLossZero = lossAtK(0) - lossNow;
        const double costZero = static_cast<double>(dLossZero) + lambda * dRateZero;
        if (costZero < bestCost) {
          bestCost = costZero;
          bestValue = 0;
          bestDRate = dRateZero;
          bestDLoss = dLossZero;
        }
        if (a > 1) {
          const int dRate = pairLength[run][a - 1] - bitsNow;
          const std::int64_t dLoss = lossAtK(a - 1) - lossNow;
          const double cost = static_cast<double>(dLoss) + lambda * dRate;
          if (cost < bestCost) {
            bestCost = cost;
            bestValue = a - 1;
            bestDRate = dRate;
            bestDLoss = dLoss;
          }
        }
        // One up: the rounding offset leaves values just above a half step
        // below it, which can be worth their bits.
        if (a < encode::kMaxAmplitude) {
          const int dRate = pairLength[run][a + 1] - bitsNow;
          const std::int64_t dLoss = lossAtK(a + 1) - lossNow;
          const double cost = static_cast<double>(dLoss) + lambda * dRate;
          if (cost < bestCost) {
            bestCost = cost;
            bestValue = a + 1;
            bestDRate = dRate;
            bestDLoss = dLoss;
          }
        }
        nonzero &= ~(std::uint64_t{1} << k);
        if (bestValue != a) {
          changed = true;
          mag[k] = static_cast<std::uint8_t>(bestValue);
          rate += bestDRate;
          loss += bestDLoss;
        }
        if (mag[k] != 0) next = k;
      }
      if (!changed) continue;
      edits->on[i] = true;
      edits->nonzero[i] = rdNonzeroMask(mag, 64);
      edits->rate[i] = rate;
      edits->loss[i] = loss;
    }
  }

  // Block i's values under the selection, and their priced bits.
  std::int32_t quantised(const Selection& sel, const BlockEdits& edits, int i,
                         encode::QuantisedBlock* q) const {
    q->figures = {0, 0, 0};
    if (edits.on[i]) {
      std::memcpy(q->magnitude, edits.magnitude[i], 64);
      q->nonzero = edits.nonzero[i];
      return edits.rate[i];
    }
    const BlockChoice& c = sel.block[i];
    const int set = st_.setOf[sel.qno[i / 6]][c.blockClass];
    const ModeTables& t = tables_[i][c.mode];
    q->nonzero = nonzeroAt(t, set);
    if (q->nonzero == 0) {
      std::memset(q->magnitude, 0, 64);
      return t.rate[set];
    }
    copyMagnitudes(t, set, q->magnitude);
    return t.rate[set];
  }

  int modeOf(const Selection& sel, int i) const {
    return sel.block[i].mode == 0 ? givenMode_[i] : 1 - givenMode_[i];
  }
  // Block i's coefficients under the selection, for the coder: the DC
  // whole, the AC values for their signs.
  const std::int16_t* coefficientsOf(const Selection& sel, int i, std::int16_t* whole) const {
    const std::int16_t* c = tables_[i][sel.block[i].mode].coefficients;
    if (fractionBits_ == 0) return c;
    std::memcpy(whole, c, 64 * sizeof *c);
    whole[0] = wholeCoefficient(c[0]);
    return whole;
  }

  // The loss of one whole unit of error squared.
  double lossUnit() const { return static_cast<double>(kLumaScale << (2 * fractionBits_)); }

  // Losses in the tables are scaled by 16 for luma, by the given scales for
  // the two chroma blocks of each macroblock.
  std::int64_t scaleOf(int i) const { return lossScale_[i % 6 >= 4 ? i % 6 - 3 : 0]; }
  // Adds the selection's squared error in luma and in each chroma plane,
  // unscaled.
  void splitLoss(const Selection& sel, const BlockEdits& edits, double* luma,
                 double* chroma) const {
    for (int i = 0; i < kSegmentBlocks; ++i) {
      const double l = static_cast<double>(lossOf(sel, edits, i)) / scaleOf(i);
      (i % 6 >= 4 ? chroma[i % 6 - 4] : *luma) += l;
    }
  }
  static constexpr std::int32_t kLumaScale = 16;
  // Adds the chroma blocks' AC energy in the losses' units, unscaled (the
  // loss of every value set to 0), per plane.
  void addChromaEnergy(double* energy) const {
    // Unsigned 32 by 32-bit products (squares and weights are not
    // negative), which vectorise.
    for (int plane = 0; plane < 2; ++plane) {
      std::uint64_t sum = 0;
      for (int m = 0; m < kMacroblocks; ++m) {
        const int i = 6 * m + 4 + plane;
        const std::int16_t* c = blocks_ + 64 * i;
        const std::int32_t* w = st_.weight[givenMode_[i]];
        for (int k = 1; k < 64; ++k) {
          sum += std::uint64_t{static_cast<std::uint32_t>(c[k] * c[k])} *
                 static_cast<std::uint32_t>(w[k]);
        }
      }
      energy[plane] += static_cast<double>(sum);
    }
  }

 private:
  const RdSetup& st_;
  const std::int16_t* blocks_;
  const std::int16_t* alternate_;
  int fractionBits_;
  int modes_ = 1;
  bool rounded_ = true;
  std::int64_t lossScale_[3];
  int givenMode_[kSegmentBlocks];
  ModeTables tables_[kSegmentBlocks][kModes];
  // Blocks, and macroblocks of such blocks, that cost the same at every step
  // set in every mode searched.
  bool flatBlock_[kSegmentBlocks];
  bool flat_[kMacroblocks];

  std::uint64_t nonzeroAt(const ModeTables& t, int set) const {
    std::uint64_t nonzero = 0;
    for (int area = 0; area < 4; ++area) {
      nonzero |= t.nonzero[st_.setShift[set][area]] & st_.areaMask[area];
    }
    return nonzero;
  }
  // The magnitudes at a set, index 0 included.
  void copyMagnitudes(const ModeTables& t, int set, std::uint8_t* mag) const {
    mag[0] = 0;
    for (int area = 0; area < 4; ++area) {
      const int s = st_.setShift[set][area];
      const int first = kAreaFirstScan[area];
      std::memcpy(mag + first, t.magnitude[s] + first, kAreaFirstScan[area + 1] - first);
    }
  }

  bool sameAtEverySet(const ModeTables& t) const {
    for (int set = 1; set < st_.setCount; ++set) {
      if (t.rate[set] != t.rate[0] || t.loss[set] != t.loss[0]) return false;
    }
    return true;
  }
};

// The smallest multiplier (to ~20%) whose choice fits the budget, from a
// warm start; lambda near 0 only breaks ties towards fewer bits. When even the largest
// multiplier does not fit, its choice (the fewest bits the search knows) is
// kept and the packer drops what does not fit, as in the classic control.
double solveLambda(const Search& search, std::int32_t budget, double warm, Selection* sel) {
  // In the loss's units, which quarters make 16 times smaller.
  const double unit = search.lossUnit();
  const double kTieBreak = 1e-6 * unit, kLargest = 1e12 * unit;
  // Coarse steps suffice: the greedy fill spends what a multiplier slightly
  // too large leaves (measured: 20% against 1% costs under 0.01 dB).
  constexpr double kTolerance = 1.2;
  constexpr int kBisections = 12, kLongDescent = 6, kLongAscent = 5;
  // Most segments end within a step or two of the previous one's multiplier:
  // the walk from the warm start takes two steps of the tolerance, then
  // squares its step, so that a long walk stays short too.
  double step = kTolerance;
  const auto grow = [&step](int steps) {
    if (steps >= 2) step *= step;
  };
  Selection trial;
  double lo = kTieBreak, hi = 0;
  double lambda = warm > kTieBreak ? warm : 64.0 * unit;
  search.choose(lambda, &trial);
  if (trial.rate <= budget) {
    hi = lambda;
    *sel = trial;
    for (int steps = 1;; ++steps) {
      // A descent this long mostly goes on to the tie-break (the segment
      // fits at its least loss): that is looked at first, and ends the
      // search when it fits, as the bits a choice takes only grow as the
      // multiplier shrinks.
      if (steps == kLongDescent) {
        const double least = kTieBreak * kTolerance;
        search.choose(least, &trial);
        if (trial.rate <= budget) {
          *sel = trial;
          return least;
        }
        lo = least;
      }
      lambda = hi / step;
      if (lambda <= lo) break;
      search.choose(lambda, &trial);
      if (trial.rate > budget) {
        lo = lambda;
        break;
      }
      hi = lambda;
      *sel = trial;
      grow(steps);
    }
  } else {
    // Noisy segments may not fit at all; that is settled by one look at
    // the largest multiplier, taken once a short ascent has not fitted: a
    // multiplier that fits means the largest does too.
    const auto largestFits = [&] {
      search.choose(kLargest, sel);
      hi = kLargest;
      return sel->rate <= budget;
    };
    lo = lambda;
    for (int steps = 1;; ++steps) {
      if (steps == kLongAscent && !largestFits()) return kLargest;
      lambda = lo * step;
      if (lambda >= (hi != 0 ? hi : kLargest)) {
        if (hi == 0 && !largestFits()) return kLargest;
        break;
      }
      search.choose(lambda, &trial);
      if (trial.rate <= budget) {
        hi = lambda;
        *sel = trial;
        break;
      }
      lo = lambda;
      grow(steps);
    }
  }
  for (int iteration = 0; iteration < kBisections && hi > lo * kTolerance; ++iteration) {
    lambda = std::sqrt(lo * hi);
    search.choose(lambda, &trial);
    if (trial.rate <= budget) {
      hi = lambda;
      *sel = trial;
    } else {
      lo = lambda;
    }
  }
  return hi;
}

// Chroma loss against luma loss, in sixteenths, for one chroma plane.
// Chroma planes hold a quarter of the luma's pixels, yet at equal weight
// the search spends on them as on luma: most pictures' chroma then sits
// 2-4 dB above what the luma gets. Below 1 that moves bits to luma, except
// where the frame's error in the plane so far is small beside its luma
// error (saturated, detailed chroma, as in 4:1:1 pictures of textured
// colour), where the plane is weighted up instead. How far down it may go
// follows the share of the plane's AC energy lost so far: where it keeps
// nearly all of it (its error is the rounding of the values it codes) the
// weight goes down to 5/16 at little cost to it; where a large share goes
// (noise, fine colour edges coded away), an encoder with equal steps keeps
// that detail, and the weight stays at 10/16 or more. Each plane on its
// own: one may be smooth where the other is detailed. The frame's running
// sums decide, so that the result depends on nothing but the frame; before
// there are any, 10/16.
std::int32_t chromaLossScale(const RdSearchState& state, int plane) {
  // Half the balance of both planes against luma, for each.
  constexpr double kBalance = 0.08;
  constexpr double kLeastKept = 5.0 / 16, kLeastLost = 10.0 / 16, kMost = 20.0 / 16;
  // Shares of the energy lost between which the least weight rises.
  constexpr double kKept = 0.03, kLost = 0.10;
  const double loss = state.chromaLoss[plane], energy = state.chromaEnergy[plane];
  const double lost = energy > 0 ? loss / energy : 1;
  const double least = kLeastKept + (kLeastLost - kLeastKept) *
                                        std::clamp((lost - kKept) / (kLost - kKept), 0.0, 1.0);
  const double w = loss > 0 ? std::clamp(kBalance * state.lumaLoss / loss, least, kMost) : least;
  return static_cast<std::int32_t>(std::lround(Search::kLumaScale * w));
}

void recordChoice(const encode::QuantisedBlock& q, const std::int16_t* coefficients,
                  std::int32_t qno, std::int32_t blockClass, std::int32_t mode, std::int32_t acBits,
                  RdBlockChoice* c) {
  c->qno = qno;
  c->blockClass = blockClass;
  c->mode = mode;
  c->acBits = acBits;
  std::memset(c->value, 0, sizeof c->value);
  for (std::uint64_t m = q.nonzero; m != 0; m &= m - 1) {
    const int k = std::countr_zero(m);
    const int a = q.magnitude[k];
    c->value[k] = static_cast<std::int16_t>(coefficients[k] < 0 ? -a : a);
  }
}

// Through the coder's own packer: the fast coder's strings all come from
// its 64-bit block writer, which its packer needs. The packers differ only
// in bits no block string covers, as in the classic rate control.
void pack(SegmentCoder& coder, std::uint8_t* destination) {
  if (auto* fast = dynamic_cast<FastSegmentCoder*>(&coder)) {
    fast->packSegmentFast(destination);
  } else {
    coder.packSegment(destination);
  }
}

}  // namespace

// Coded by the coder's own block coder, whose strings are the same in
// every coder.
bool encodeSegmentExactly(SegmentCoder& coder, std::uint8_t* destination,
                          const std::int16_t* blocks, const std::int32_t* dctModes,
                          const LargeCoefficientCount* largeCoefficientCounts, std::int32_t budget,
                          RdBlockChoice* choices) {
  constexpr std::int32_t kExactQno = 15;
  for (int i = 0; i < kSegmentBlocks; ++i) {
    if (largeCoefficientCounts[i].count != 0) return false;
  }
  std::int32_t rate[kSegmentBlocks];
  std::int32_t total = 0;
  for (int i = 0; i < kSegmentBlocks; ++i) {
    rate[i] = coder.codeBlock(i, kExactQno, 0, blocks + 64 * i, dctModes[i]).acBits;
    total += rate[i];
    if (total > budget) return false;
  }
  for (int m = 0; m < kMacroblocks; ++m) {
    MacroblockCodingState& s = coder.macroblockStates[m];
    s.sta = 0;
    s.qno = kExactQno;
    for (int b = 0; b < 6; ++b) s.blockClass[b] = 0;
  }
  if (choices != nullptr) {
    for (int i = 0; i < kSegmentBlocks; ++i) {
      RdBlockChoice& c = choices[i];
      c.qno = kExactQno;
      c.blockClass = 0;
      c.mode = dctModes[i];
      c.acBits = rate[i];
      std::memcpy(c.value, blocks + 64 * i, sizeof c.value);
      c.value[0] = 0;
    }
  }
  pack(coder, destination);
  return true;
}

void encodeSegmentRd(SegmentCoder& coder, std::uint8_t* destination, const std::int16_t* blocks,
                     const std::int16_t* fine, const std::int16_t* alternate,
                     const std::int32_t* dctModes,
                     const LargeCoefficientCount* largeCoefficientCounts, std::int32_t budget,
                     RdEffort effort, RdSearchState* state, RdBlockChoice* choices) {
  const bool tryExact = state->tryExactFirst();
  if (tryExact && encodeSegmentExactly(coder, destination, blocks, dctModes, largeCoefficientCounts,
                                       budget, choices)) {
    state->searchedInRow = 0;
    return;
  }
  searchSegmentRd(coder, destination, blocks, fine, alternate, dctModes, budget, effort, state,
                  choices, tryExact ? nullptr : largeCoefficientCounts);
}

void searchSegmentRd(SegmentCoder& coder, std::uint8_t* destination, const std::int16_t* blocks,
                     const std::int16_t* fine, const std::int16_t* alternate,
                     const std::int32_t* dctModes, std::int32_t budget, RdEffort effort,
                     RdSearchState* state, RdBlockChoice* choices,
                     const LargeCoefficientCount* untriedExact) {
  const bool chooseModes = effort == RdEffort::kBest && alternate != nullptr;
  const std::int16_t* others = chooseModes ? alternate : nullptr;
  // One object, built again in place for truncation: a std::optional would
  // zero its 57 KB storage for every segment.
  const std::int32_t chromaScale[2] = {chromaLossScale(*state, 0), chromaLossScale(*state, 1)};
  Search search(fine != nullptr ? fine : blocks, others, dctModes,
                fine != nullptr ? kFineFractionBits : 0, chromaScale);
  Selection sel;
  double lambda = 0;
  bool fits = false;
  const auto codedExactly = [&] {
    if (!encodeSegmentExactly(coder, destination, blocks, dctModes, untriedExact, budget,
                              choices)) {
      return false;
    }
    state->searchedInRow = 0;
    return true;
  };
  search.build(true);
  if (search.coarsestRate() <= budget) {
    if (untriedExact != nullptr && search.exactRate() <= budget && codedExactly()) return;
    lambda = solveLambda(search, budget, state->lambda, &sel);
    fits = sel.rate <= budget;
  } else if (untriedExact != nullptr && codedExactly()) {
    return;
  }
  ++state->searchedInRow;
  if (fits) {
    state->lambda = lambda;
  } else {
    // Rounding up costs nonzero values; truncation is what fits the most.
    search.build(false);
    lambda = solveLambda(search, budget, state->lambda, &sel);
  }
  BlockEdits edits;
  Search::FillMoves fillMoves;
  search.fill(budget, lambda, &sel, &edits, &fillMoves);
  if (effort == RdEffort::kBest) {
    const std::int64_t filled = sel.rate;
    const BlockEdits filledEdits = edits;
    search.refineCoefficients(lambda, sel, &edits);
    search.recount(&sel, edits);
    // The values it raises may cost more bits than the fill left: a choice
    // that fitted keeps fitting, as filled.
    if (sel.rate > budget && filled <= budget) {
      edits = filledEdits;
      search.recount(&sel, edits);
    }
    search.fill(budget, lambda, &sel, &edits, &fillMoves);
  }
  search.splitLoss(sel, edits, &state->lumaLoss, state->chromaLoss);
  search.addChromaEnergy(state->chromaEnergy);

  for (int m = 0; m < kMacroblocks; ++m) {
    MacroblockCodingState& s = coder.macroblockStates[m];
    s.sta = 0;
    s.qno = sel.qno[m];
    for (int b = 0; b < 6; ++b) s.blockClass[b] = sel.block[6 * m + b].blockClass;
  }
  for (int i = 0; i < kSegmentBlocks; ++i) {
    encode::QuantisedBlock q;
    const std::int32_t rate = search.quantised(sel, edits, i, &q);
    const int mode = search.modeOf(sel, i);
    const int cls = sel.block[i].blockClass;
    std::int16_t whole[64];
    const std::int16_t* coefficients = search.coefficientsOf(sel, i, whole);
    encode::codeQuantised(coder, i, cls, mode, coefficients, q);
    if (choices != nullptr) {
      recordChoice(q, coefficients, sel.qno[i / 6], cls, mode, rate, &choices[i]);
    }
  }
  pack(coder, destination);
}

}  // namespace kelodv
