// The scalar part of the rate-distortion tables, shared by the reference
// and the accelerated routines (internal linkage, so that files compiled
// for different instruction sets can include it): the code of each area at
// one shift, and the step sets' bits and losses from those.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "kernels/kernel_table.h"

namespace kelodv::rd {

inline constexpr int kEndOfBlockBits = 4;
inline constexpr unsigned kMaxAmplitude = 255;
// First scan index of areas 0..3 and one past the last.
inline constexpr int kAreaFirst[5] = {1, 6, 21, 43, 64};

// Each area at each shift: its pairs after the first, whose run stays
// inside the area, and where its nonzero values start and end; the first
// pair's run depends on the areas before it. By area, then shift (eight
// lanes, so that a step set's shifts can pick them from a vector).
struct AreaCodes {
  alignas(32) std::int32_t first[4][8];  // scan index of the first nonzero value, or -1
  alignas(32) std::int32_t last[4][8];
  alignas(32) std::int32_t innerBits[4][8];
  alignas(32) std::int32_t firstMagnitude[4][8];  // 0 where the area is empty
};

// Each area's first and last nonzero values and the first one's amplitude,
// with inner(area, first, last) giving the bits of its pairs after the first.
template <class Inner>
static inline void areaBounds(const std::uint8_t* mag, std::uint64_t nonzero,
                              const RdTableSetup* setup, int s, AreaCodes* code, Inner inner) {
  for (int area = 0; area < 4; ++area) {
    const std::uint64_t inArea = nonzero & setup->areaMask[area];
    code->first[area][s] = -1;
    code->firstMagnitude[area][s] = 0;
    code->last[area][s] = 0;
    code->innerBits[area][s] = 0;
    if (inArea != 0) {
      const int first = std::countr_zero(inArea), last = 63 - std::countl_zero(inArea);
      code->first[area][s] = first;
      code->firstMagnitude[area][s] = mag[first];
      code->last[area][s] = last;
      code->innerBits[area][s] = inner(area, first, last);
    }
  }
}

// One pass over the nonzero values, with runs counted across areas: the
// running total of pair bits at each value, so that an area's pairs after
// its first cost the difference of the totals at its last and first
// values.
static inline void areaCodes(const std::uint8_t* mag, std::uint64_t nonzero,
                             const RdTableSetup* setup, int s, AreaCodes* code) {
  std::int32_t total[64];
  std::int32_t sum = 0;
  int previous = 0;
  for (std::uint64_t m = nonzero; m != 0; m &= m - 1) {
    const int k = std::countr_zero(m);
    sum += setup->pairBits[k - previous - 1][mag[k]];
    total[k] = sum;
    previous = k;
  }
  areaBounds(mag, nonzero, setup, s, code,
             [&](int, int first, int last) { return total[last] - total[first]; });
}

// areaCodes as tablesOverShifts takes its codes.
static inline auto scalarAreaCodes(const RdTableSetup* setup) {
  return [setup](const std::uint8_t* mag, std::uint64_t nonzero, int s, AreaCodes* code) {
    areaCodes(mag, nonzero, setup, s, code);
  };
}

static inline void combineLosses(const RdTableSetup* setup, const std::int64_t (*areaLoss)[4],
                                 RdBlockTables* t) {
  for (int set = 0; set < setup->setCount; ++set) {
    const std::uint8_t* shift = setup->setShift[set];
    t->loss[set] = areaLoss[shift[0]][0] + areaLoss[shift[1]][1] + areaLoss[shift[2]][2] +
                   areaLoss[shift[3]][3];
  }
}

static inline void combineSets(const RdTableSetup* setup, const AreaCodes& code,
                               const std::int64_t (*areaLoss)[4], RdBlockTables* t) {
  for (int set = 0; set < setup->setCount; ++set) {
    std::int32_t bits = kEndOfBlockBits;
    int previous = 0;
    for (int area = 0; area < 4; ++area) {
      // Without branches: an empty area prices amplitude 0, which costs
      // nothing, and leaves the previous value where it was.
      const int s = setup->setShift[set][area];
      const int first = code.first[area][s];
      const bool empty = first < 0;
      bits += setup->pairBits[empty ? 0 : first - previous - 1][code.firstMagnitude[area][s]] +
              code.innerBits[area][s];
      previous = empty ? previous : code.last[area][s];
    }
    t->rate[set] = bits;
  }
  combineLosses(setup, areaLoss, t);
}

// The squared error of a magnitude short of its quantised value by e: from
// quarters, measured from the middle of the magnitude's quarter.
static inline std::int64_t squaredError(std::int64_t e, std::int32_t fractionBits) {
  return e * (e + (fractionBits != 0 ? 1 : 0));
}

// The 64-bit sums of a shift at which values clamp: their errors no longer
// fit 16 bits. Writes the magnitudes (index 0 too).
static inline void clampedAreaLosses(const std::uint16_t* magnitude, unsigned s, unsigned add,
                                     std::int32_t fractionBits, const std::int32_t* w,
                                     std::uint8_t* mag, std::int64_t areaLoss[4]) {
  mag[0] = 0;
  for (int area = 0; area < 4; ++area) {
    std::int64_t sum = 0;
    for (int k = kAreaFirst[area]; k < kAreaFirst[area + 1]; ++k) {
      const unsigned q = (magnitude[k] + add) >> s;
      const unsigned a = q < kMaxAmplitude ? q : kMaxAmplitude;
      const std::int64_t e = static_cast<std::int64_t>(magnitude[k]) - (std::int64_t{a} << s);
      mag[k] = static_cast<std::uint8_t>(a);
      sum += squaredError(e, fractionBits) * w[k];
    }
    areaLoss[area] = sum;
  }
}

// A block without AC values (flat pictures have many): nothing to quantise,
// lose or code at any shift, every area empty. The nonzero bits, rates and
// losses; the magnitudes are left to the caller.
// The sets below count. A fixed count (kRdMaxSets) would be no faster: the
// zero fill becomes a string store, slow to start.
static inline void emptyBlockSets(const RdTableSetup* setup, int count, RdBlockTables* t) {
  for (unsigned s = 0; s < kRdShifts; ++s) t->nonzero[s] = 0;
  const std::int32_t bits = kEndOfBlockBits + 4 * setup->pairBits[0][0];
  for (int set = 0; set < count; ++set) {
    t->rate[set] = bits;
    t->loss[set] = 0;
  }
}

// The accelerated routines' loop over the shifts: unclamped(step, add, mag,
// areaLoss) quantises where no value clamps (step: the shift plus the
// coefficients' fraction bits), nonzeroOf(mag) reads the nonzero bits of
// the magnitudes, combine(codes, areaLoss) makes the step sets' rates and
// losses; codes(mag, nonzero, s, areaCode) does what areaCodes does.
template <class Unclamped, class NonzeroOf, class Combine, class Codes>
inline __attribute__((always_inline)) void tablesOverShifts(
    const std::uint16_t* magnitude, unsigned peak, std::int32_t mode, std::int32_t fractionBits,
    const std::uint16_t offset[kRdShifts], const RdTableSetup* setup, RdBlockTables* t,
    Unclamped unclamped, NonzeroOf nonzeroOf, Combine combine, Codes codes) {
  if (peak == 0) {
    std::memset(t->magnitude, 0, sizeof t->magnitude);
    emptyBlockSets(setup, setup->setCount, t);
    return;
  }
  std::int64_t areaLoss[kRdShifts][4];
  AreaCodes areaCode;
  // Shifts at which every value quantises to 0 have the same losses, those
  // of the first such shift: the block's energy.
  int zeroShift = -1;
  for (unsigned s = 0; s < kRdShifts; ++s) {
    std::uint8_t* mag = t->magnitude[s];
    const unsigned add = offset[s], step = s + static_cast<unsigned>(fractionBits);
    if (((peak + add) >> step) == 0) {
      if (zeroShift >= 0) {
        std::memset(mag, 0, 64);
        t->nonzero[s] = 0;
        for (int area = 0; area < 4; ++area) areaLoss[s][area] = areaLoss[zeroShift][area];
        areaCodes(mag, 0, setup, static_cast<int>(s), &areaCode);
        continue;
      }
      zeroShift = static_cast<int>(s);
    }
    if (((peak + add) >> step) > kMaxAmplitude) {
      clampedAreaLosses(magnitude, step, add, fractionBits, setup->weight[mode], mag, areaLoss[s]);
    } else {
      unclamped(step, add, mag, areaLoss[s]);
    }
    const std::uint64_t nonzero = nonzeroOf(mag) & ~std::uint64_t{1};
    t->nonzero[s] = nonzero;
    codes(mag, nonzero, static_cast<int>(s), &areaCode);
  }
  combine(areaCode, areaLoss);
}

// The class of least cost at a QNO, the lowest on ties.
static inline int cheapestClass(const double* cost, const std::uint8_t (&sets)[4][16], int qno) {
  int cls = 0;
  double least = cost[sets[0][qno]];
  for (int c = 1; c < 4; ++c) {
    if (cost[sets[c][qno]] < least) {
      least = cost[sets[c][qno]];
      cls = c;
    }
  }
  return cls;
}

}  // namespace kelodv::rd
