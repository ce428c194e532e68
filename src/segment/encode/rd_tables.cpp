#include "segment/encode/rd_tables.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "kernels/fdct_weights.h"
#include "kernels/rd_block_code.h"
#include "segment/decode/quant_tables.h"
#include "segment/encode/block_code.h"

namespace kelodv {

static_assert(rd::kEndOfBlockBits == encode::kEndOfBlockBits);
static_assert(rd::kMaxAmplitude == encode::kMaxAmplitude);

namespace {

constexpr int kModes = 2;

// Loss weights per scan index and mode: once the DV weighting and the
// transform's normalisation are divided out both transforms are
// orthonormal, so the squared picture error of a block is the sum of
// (coefficient error)^2 / gain^2. Scaled so that the weights keep ~0.3%
// precision as integers.
void makeLossWeights(RdTableSetup* s) {
  const double c0 = std::sqrt(0.5);
  for (int k = 0; k < 64; ++k) {
    for (int mode = 0; mode < kModes; ++mode) {
      const int pos = mode == 0 ? Zigzag88[k] : Scan248[k];
      const int h = pos & 7, v = mode == 0 ? pos >> 3 : (pos >> 3) & 3;
      const double norm = (h == 0 ? c0 : 1.0) * (v == 0 ? c0 : 1.0);
      const double weight = mode == 0 ? kForwardWeight88[pos] : kForwardWeight248[pos];
      const double inverseGain = norm * (mode == 0 ? 524288.0 : 1048576.0) / weight;
      s->weight[mode][k] = static_cast<std::int32_t>(std::lround(inverseGain * inverseGain / 4.0));
      for (int area = 0; area < 4; ++area) {
        s->areaWeight[mode][area][k] =
            static_cast<std::int16_t>(k > 0 && ScanArea[k] == area ? s->weight[mode][k] : 0);
      }
    }
  }
}

void makeSetTables(RdSetup* t) {
  std::uint8_t number[kRdMaxSets];
  for (int pair = 0; pair < kRdMaxSets; ++pair) {
    const int table = 18 * (pair / 9) + 9 + pair % 9;  // the 8-8 table of the pair
    std::uint8_t shifts[4];
    for (int area = 0; area < 4; ++area)
      shifts[area] = QuantShiftTable[table][kAreaFirstScan[area]];
    int set = 0;
    while (set < t->setCount && std::memcmp(t->setShift[set], shifts, 4) != 0) ++set;
    if (set == t->setCount) std::memcpy(t->setShift[t->setCount++], shifts, 4);
    number[pair] = static_cast<std::uint8_t>(set);
  }
  for (int set = 0; set < t->setCount; ++set) {
    for (int area = 0; area < 4; ++area) t->setShiftLanes[area][set] = t->setShift[set][area];
  }
  for (int qno = 0; qno < 16; ++qno) {
    for (int c = 0; c < 4; ++c) {
      const int table = QuantTableIndex[qno][c];
      t->setOf[qno][c] = number[9 * (table / 18) + table % 9];
      t->classSets[c][qno] = t->setOf[qno][c];
    }
  }
  for (int area = 0; area < 4; ++area) {
    for (int k = kAreaFirstScan[area]; k < kAreaFirstScan[area + 1]; ++k) {
      t->areaMask[area] |= std::uint64_t{1} << k;
    }
  }
}

RdSetup makeSetup() {
  RdSetup s{};
  for (int run = 0; run < 63; ++run) {
    for (unsigned a = 1; a < 256; ++a) {
      s.pairBits[run][a] = static_cast<std::uint8_t>(encode::pairBits(run, a));
    }
  }
  makeLossWeights(&s);
  makeSetTables(&s);
  return s;
}

// Weighted sum of one area's squared errors, over the eight-value groups
// the area touches (its weights are zero elsewhere in them).
template <int kArea>
std::int32_t areaLoss(const std::int16_t* square, const std::int16_t* aw) {
  constexpr int first = kAreaFirstScan[kArea] / 8 * 8;
  constexpr int end = (kAreaFirstScan[kArea + 1] + 7) / 8 * 8;
  std::int32_t sum = 0;
  for (int k = first; k < end; ++k) sum += std::int32_t{square[k]} * aw[k];
  return sum;
}

void areaLosses(const std::int16_t* square, const std::int16_t (*aw)[64], std::int32_t* sum) {
  sum[0] = areaLoss<0>(square, aw[0]);
  sum[1] = areaLoss<1>(square, aw[1]);
  sum[2] = areaLoss<2>(square, aw[2]);
  sum[3] = areaLoss<3>(square, aw[3]);
}

}  // namespace

const RdSetup& rdSetup() {
  static const RdSetup setup = makeSetup();
  return setup;
}

void rdBlockTablesReference(const std::int16_t* coefficients, std::int32_t mode,
                            std::int32_t fractionBits, const std::uint16_t offset[kRdShifts],
                            const RdTableSetup* setup, RdBlockTables* t) {
  const std::int32_t* w = setup->weight[mode];
  int end = 64;
  while (end > 1 && coefficients[end - 1] == 0) --end;
  std::uint16_t magnitude[64];
  unsigned peak = 0;
  // Quarters are rounded down, and so are their magnitudes: -c - 1 = ~c.
  for (int k = 0; k < 64; ++k) {
    const int c = coefficients[k];
    magnitude[k] = static_cast<std::uint16_t>(c >= 0 ? c : (fractionBits != 0 ? ~c : -c));
  }
  magnitude[0] = 0;
  for (int k = 1; k < end; ++k) peak = magnitude[k] > peak ? magnitude[k] : peak;
  // Without clamping an error stays below 2^7 (2^5 for whole coefficients)
  // and its weighted square within 32 bits; a block with larger values
  // takes 64-bit sums.
  const bool clampFree = peak < (encode::kMaxAmplitude << fractionBits);
  std::int64_t areaLoss[kRdShifts][4];
  rd::AreaCodes areaCode;
  bool haveZeroLoss = false;
  std::int32_t zeroLoss[4];
  for (unsigned s = 0; s < kRdShifts; ++s) {
    std::uint8_t* mag = t->magnitude[s];
    const unsigned add = offset[s], step = s + static_cast<unsigned>(fractionBits);
    std::uint64_t nonzero = 0;
    if (((peak + add) >> step) == 0) {
      // Every value quantises to 0 here: the loss is the block's energy
      // (magnitudes below 2^7, so squares fit 16 bits).
      if (!haveZeroLoss) {
        alignas(16) std::int16_t square[64];
        for (int k = 0; k < 64; ++k) {
          square[k] = static_cast<std::int16_t>(rd::squaredError(magnitude[k], fractionBits));
        }
        areaLosses(square, setup->areaWeight[mode], zeroLoss);
        haveZeroLoss = true;
      }
      std::memset(mag, 0, 64);
      t->nonzero[s] = 0;
      for (int area = 0; area < 4; ++area) areaLoss[s][area] = zeroLoss[area];
      rd::areaCodes(mag, 0, setup, static_cast<int>(s), &areaCode);
      continue;
    }
    if (clampFree) {
      // 16-bit lanes throughout: errors are below 2^7, squares below 2^14.
      alignas(16) std::int16_t square[64];
      const auto shift = static_cast<std::uint16_t>(step);
      const auto a16 = static_cast<std::uint16_t>(add);
      for (int k = 0; k < 64; ++k) {
        const std::uint16_t m = magnitude[k];
        const auto a = static_cast<std::uint16_t>(static_cast<std::uint16_t>(m + a16) >> shift);
        const auto e = static_cast<std::int16_t>(m - static_cast<std::uint16_t>(a << shift));
        square[k] = static_cast<std::int16_t>(rd::squaredError(e, fractionBits));
        mag[k] = static_cast<std::uint8_t>(a);
      }
      std::int32_t sum[4];
      areaLosses(square, setup->areaWeight[mode], sum);
      for (int area = 0; area < 4; ++area) areaLoss[s][area] = sum[area];
    } else {
      rd::clampedAreaLosses(magnitude, step, add, fractionBits, w, mag, areaLoss[s]);
    }
    nonzero = rdNonzeroMask(mag, end);
    t->nonzero[s] = nonzero;
    rd::areaCodes(mag, nonzero, setup, static_cast<int>(s), &areaCode);
  }
  rd::combineSets(setup, areaCode, areaLoss, t);
}

void rdLeastCostsReference(const RdTableSetup* setup, const double (*cost)[kRdMaxSets],
                           double total[16], std::uint8_t (*blockClass)[16], RdQnoSums* sums,
                           RdLeastChoice* least) {
  const auto& sets = setup->classSets;
  double own[16];
  if (total == nullptr && least != nullptr) total = own;
  for (int qno = 0; qno < 16 && total != nullptr; ++qno) {
    double sum = 0;
    for (int b = 0; b < 6; ++b) {
      double least = cost[b][sets[0][qno]];
      for (int c = 1; c < 4; ++c)
        least = cost[b][sets[c][qno]] < least ? cost[b][sets[c][qno]] : least;
      sum += least;
    }
    total[qno] = sum;
  }
  if (least != nullptr) {
    int best = 0;
    for (int qno = 1; qno < 16; ++qno) best = total[qno] < total[best] ? qno : best;
    least->qno = best;
    for (int b = 0; b < 6; ++b) {
      least->blockClass[b] = static_cast<std::uint8_t>(rd::cheapestClass(cost[b], sets, best));
    }
  }
  if (blockClass == nullptr && sums == nullptr) return;
  if (sums != nullptr) {
    for (int qno = 0; qno < 16; ++qno) sums->rateSum[qno] = sums->lossSum[qno] = 0;
  }
  for (int b = 0; b < 6; ++b) {
    for (int qno = 0; qno < 16; ++qno) {
      const int cls = rd::cheapestClass(cost[b], sets, qno);
      if (blockClass != nullptr) blockClass[b][qno] = static_cast<std::uint8_t>(cls);
      if (sums != nullptr) {
        sums->rateSum[qno] += sums->rate[b][sets[cls][qno]];
        sums->lossSum[qno] += sums->loss[b][sets[cls][qno]];
      }
    }
  }
}

}  // namespace kelodv
