// Rate-distortion block tables: every accelerated routine the table
// installs, against the reference, on random, extreme and transformed
// blocks, in both modes, whole and in quarters, with the search's offsets
// and arbitrary ones; and the least cost per QNO over a macroblock's blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/test_support.h"
#include "kernels/fdct.h"
#include "kernels/kernel_levels.h"
#include "segment/decode/vlc_table.h"
#include "segment/encode/rd_tables.h"

namespace kelodv {
namespace {

struct Guarded {
  std::uint8_t before[64];
  RdBlockTables tables;
  std::uint8_t after[64];
  Guarded() { std::memset(static_cast<void*>(this), 0xC3, sizeof *this); }
};

// A block of the given kind in coefficients[0..63].
void makeBlock(int kind, int fractionBits, test::Rng& rng, std::int16_t* coefficients) {
  switch (kind) {
    case 0:  // anything 16 bits hold, -32768 included
      for (int k = 0; k < 64; ++k) coefficients[k] = static_cast<std::int16_t>(rng.next());
      break;
    case 1:  // the extremes and their neighbours
      for (int k = 0; k < 64; ++k) {
        coefficients[k] = static_cast<std::int16_t>((rng.next() & 1) ? -32768 + rng.range(0, 2)
                                                                     : 32767 - rng.range(0, 2));
      }
      break;
    case 2:  // around the amplitude limit at each shift
      for (int k = 0; k < 64; ++k) {
        const int limit = 256 << rng.range(0, 5);
        coefficients[k] = static_cast<std::int16_t>(rng.range(-limit - 40, limit + 40));
      }
      break;
    case 3:  // sparse small values, as most blocks are
      for (int k = 0; k < 64; ++k) {
        coefficients[k] = (rng.next() % 5) ? 0 : static_cast<std::int16_t>(rng.range(-40, 40));
      }
      break;
    case 4:  // flat: a DC and at most a lone small AC value, -1s among quarters (magnitude 0)
      for (int k = 0; k < 64; ++k) {
        coefficients[k] = fractionBits != 0 && (rng.next() & 1) ? -1 : 0;
      }
      coefficients[0] = static_cast<std::int16_t>(rng.range(-4000, 4000));
      if (rng.range(0, 3) == 0)
        coefficients[rng.range(1, 63)] = static_cast<std::int16_t>(rng.range(-2, 2));
      break;
    default: {  // transformed pictures: a gradient, texture and an edge
      std::int16_t samples[64];
      const int base = rng.range(16, 235), dx = rng.range(-12, 12), dy = rng.range(-12, 12);
      const int noise = rng.range(0, 3) == 0 ? 60 : rng.range(0, 12), edge = rng.range(0, 8);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          int level = base + dx * x + dy * y + rng.range(-noise, noise) + (x > edge ? 90 : 0);
          level = level < 0 ? 0 : level > 255 ? 255 : level;
          samples[8 * y + x] = static_cast<std::int16_t>(16 * (level - 128));
        }
      }
      if (rng.next() & 1) {
        forwardTransform88(samples, coefficients, fractionBits);
      } else {
        forwardTransform248(samples, coefficients, fractionBits);
      }
      break;
    }
  }
}

TEST(RdBlockTablesAccelerated, EveryLevelMatchesTheReference) {
  const auto routines = acceleratedRoutines(&KernelTable::rdBlockTables, "rdBlockTables");
  if (routines.empty()) GTEST_SKIP() << "no accelerated RD tables here";
  ASSERT_EQ(0, buildVlcTables());  // the setup's code lengths and steps
  const RdSetup& setup = rdSetup();
  test::Rng rng(97);
  constexpr int kTrials = 24000;
  for (const auto& r : routines) {
    for (int trial = 0; trial < kTrials; ++trial) {
      // One element in, so that the block is not 16-byte aligned.
      alignas(32) std::int16_t buffer[1 + 64 + 16];
      std::int16_t* block = buffer + 1;
      const int bits = (trial / 30) % 2 != 0 ? kFineFractionBits : 0;
      makeBlock(trial % 6, bits, rng, block);
      std::uint16_t offset[kRdShifts];
      switch (trial / 5 % 3) {
        case 0:
          std::memcpy(offset, bits != 0 ? kRdRoundedQuarterOffsets : kRdRoundedOffsets,
                      sizeof offset);
          break;
        case 1:
          std::memcpy(offset, kRdTruncatedOffsets, sizeof offset);
          break;
        default:  // any offset below its step
          for (int s = 0; s < kRdShifts; ++s)
            offset[s] = static_cast<std::uint16_t>(rng.range(0, (1 << (s + bits)) - 1));
          break;
      }
      const int mode = (trial / 15) & 1;
      Guarded reference, accelerated;
      rdBlockTablesReference(block, mode, bits, offset, &setup, &reference.tables);
      r.fn(block, mode, bits, offset, &setup, &accelerated.tables);
      ASSERT_EQ(0, std::memcmp(&reference, &accelerated, sizeof reference))
          << r.routine << " trial " << trial << " kind " << trial % 6 << " fraction bits " << bits;
    }
    std::printf("%s (%s): %d blocks, identical to the reference\n", r.routine.c_str(), r.level,
                kTrials);
  }
}

struct GuardedLeast {
  std::uint8_t before[64];
  double total[16];
  std::uint8_t between[64];
  std::uint8_t blockClass[6][16];
  std::uint8_t after[64];
  RdQnoSums sums;
  std::uint8_t afterSums[64];
  RdLeastChoice least;
  std::uint8_t last[64];
  GuardedLeast() { std::memset(static_cast<void*>(this), 0xC3, sizeof *this); }
};

TEST(RdLeastCostsAccelerated, EveryLevelMatchesTheReference) {
  const auto routines = acceleratedRoutines(&KernelTable::rdLeastCosts, "rdLeastCosts");
  if (routines.empty()) GTEST_SKIP() << "no accelerated least costs here";
  ASSERT_EQ(0, buildVlcTables());
  const RdSetup& setup = rdSetup();
  test::Rng rng(41);
  constexpr int kTrials = 20000;
  for (const auto& r : routines) {
    for (int trial = 0; trial < kTrials; ++trial) {
      double cost[6][kRdMaxSets];
      // Never read: a NaN there would change sums and comparisons.
      for (auto& row : cost)
        for (double& c : row) c = std::numeric_limits<double>::quiet_NaN();
      for (int b = 0; b < 6; ++b) {
        for (int set = 0; set < setup.setCount; ++set) {
          switch (trial % 4) {
            case 0:  // few distinct values: ties between classes and QNOs
              cost[b][set] = rng.range(0, 3);
              break;
            case 1:  // a search's costs: loss plus lambda times bits
              cost[b][set] = static_cast<double>(rng.range(0, 1 << 20)) +
                             std::ldexp(1.0 + rng.range(0, 99) / 100.0, rng.range(-20, 40)) *
                                 rng.range(4, 1500);
              break;
            case 2:  // every magnitude a double takes here
              cost[b][set] = std::ldexp(static_cast<double>(rng.next()), rng.range(-60, 60));
              break;
            default:  // exact ties between a block's sets
              cost[b][set] = set % 3 == 0 ? 7.5 : std::ldexp(rng.range(1, 9), rng.range(0, 4));
              break;
          }
        }
      }
      // Rates and losses of any size, garbage past the setup's sets.
      std::int32_t rate[6][kRdMaxSets];
      std::int64_t loss[6][kRdMaxSets];
      for (int b = 0; b < 6; ++b) {
        for (int set = 0; set < kRdMaxSets; ++set) {
          rate[b][set] = static_cast<std::int32_t>(rng.next() >> rng.range(0, 31));
          loss[b][set] = static_cast<std::int64_t>(rng.next()) << rng.range(0, 24);
        }
      }
      // Any output may be left out.
      GuardedLeast reference, accelerated;
      const int outputs = trial % 16;
      const auto run = [&](RdLeastCostsFn fn, GuardedLeast* g) {
        for (int b = 0; b < 6; ++b) {
          g->sums.rate[b] = rate[b];
          g->sums.loss[b] = loss[b];
        }
        fn(&setup, cost, (outputs & 1) != 0 ? g->total : nullptr,
           (outputs & 2) != 0 ? g->blockClass : nullptr, (outputs & 4) != 0 ? &g->sums : nullptr,
           (outputs & 8) != 0 ? &g->least : nullptr);
      };
      run(rdLeastCostsReference, &reference);
      run(r.fn, &accelerated);
      ASSERT_EQ(0, std::memcmp(&reference, &accelerated, sizeof reference))
          << r.routine << " trial " << trial << " kind " << trial % 4;
    }
    std::printf("%s (%s): %d macroblocks, identical to the reference\n", r.routine.c_str(), r.level,
                kTrials);
  }
}

}  // namespace
}  // namespace kelodv
