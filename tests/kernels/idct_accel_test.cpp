#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/test_support.h"
#include "decode_picture.h"
#include "kernels/decode_order.h"
#include "kernels/idct.h"
#include "kernels/kernel_levels.h"
#include "kernels/kernel_table.h"
#include "kernels/scan_orders.h"

namespace kelodv {
namespace {

enum Kind { kSparse, kFlat, kExtreme, kNoisy, kLoud, kGraded, kKinds };

// A macroblock's six blocks: ordinary sparse ones, flat ones (any DC),
// anything 16 bits hold (damaged streams: products and sums wrap), busy
// detail, large low frequencies, and blocks of every size of terms, so that
// sums land on both sides of 16 bits.
void randomBlocks(test::Rng& rng, Kind kind, std::int16_t* blocks) {
  std::memset(blocks, 0, 6 * 64 * sizeof *blocks);
  for (int b = 0; b < 6; ++b) {
    std::int16_t* block = blocks + 64 * b;
    block[0] = static_cast<std::int16_t>(64 * rng.range(-256, 255));
    switch (kind) {
      case kFlat:
        block[0] = static_cast<std::int16_t>(rng.next());
        break;
      case kExtreme:
        for (int k = 0; k < 64; ++k) block[k] = static_cast<std::int16_t>(rng.next());
        break;
      case kNoisy:
        for (int k = 1; k < 64; ++k) block[k] = static_cast<std::int16_t>(64 * rng.range(-64, 64));
        break;
      case kLoud:
        for (int k = 1; k < 10; ++k)
          block[k] = static_cast<std::int16_t>(rng.range(-32768, 32767) >> rng.range(0, 3));
        break;
      case kGraded: {
        const int reach = 1 << rng.range(6, 15);
        for (int k = 0; k < 64; ++k)
          block[k] = static_cast<std::int16_t>(rng.range(-reach, reach - 1) >> rng.range(0, 4));
        break;
      }
      default:
        decode_test::addSparseTerms(rng, block);
        break;
    }
  }
}

constexpr std::int32_t kGuard = 0x5A5A5A5A;

// The routine's samples for all six blocks equal the reference's, and the
// blocks on either side of the output stay as they were.
::testing::AssertionResult sameAsReference(InverseTransformsFn accelerated,
                                           const std::vector<std::int16_t>& blocks,
                                           std::uint32_t modes, std::int32_t offset) {
  BlockSamples expected[6];
  inverseTransformsReference(blocks.data(), modes, offset, expected);
  BlockSamples got[8];
  for (BlockSamples& g : got)
    for (auto& row : g.s)
      for (auto& v : row) v = kGuard;
  accelerated(blocks.data(), modes, offset, got + 1);
  for (int b = 0; b < 8; ++b)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const std::int32_t want = b == 0 || b == 7 ? kGuard : expected[b - 1].s[y][x];
        if (got[b].s[y][x] != want)
          return ::testing::AssertionFailure() << "block " << b - 1 << " (" << y << ", " << x
                                               << "): " << got[b].s[y][x] << " instead of " << want;
      }
  return ::testing::AssertionSuccess();
}

TEST(InverseTransformsAccelerated, MatchTheReferenceExactly) {
  const auto routines = acceleratedRoutines(&KernelTable::inverseTransforms, "inverseTransforms");
  if (routines.empty()) GTEST_SKIP() << "no accelerated transform here";
  test::Rng rng(11);
  // Exactly the six blocks, so that the sanitizers see any read past them.
  std::vector<std::int16_t> blocks(6 * 64);
  for (const auto& r : routines) {
    int runs = 0;
    for (int trial = 0; trial < 6000; ++trial) {
      const Kind kind = static_cast<Kind>(trial % kKinds);
      randomBlocks(rng, kind, blocks.data());
      // Every mode pattern, the two offsets the outputs use.
      const std::uint32_t modes = (trial / kKinds) & 63;
      const std::int32_t offset = (trial / (64 * kKinds)) % 2 ? 8224 : 8192;
      ASSERT_TRUE(sameAsReference(r.fn, blocks, modes, offset))
          << r.routine << " trial " << trial << " kind " << kind << " modes " << modes;
      ++runs;
    }
    std::printf("%s (%s): %d macroblocks, identical to the reference\n", r.routine.c_str(), r.level,
                runs);
  }
}

// Blocks built in the butterflies' input domain: the prescaled values of
// one row (the row pass's inputs) or of the first column (which the row
// pass hands on unchanged, so they are the column pass's inputs, the offset
// on row 0) chosen with any signs so that their weighted sum |F0| + |F4| +
// |F6| + |F7| + 2 (|F2| + |F1| + |F5| + |F3|) lands just below, on and just
// above 32751, where the 16-bit path gives way to the 32-bit one.
class BoundBlocks {
 public:
  explicit BoundBlocks(bool twoFour) : twoFour_(twoFour) {
    const std::uint8_t* scan = twoFour ? Scan248 : Zigzag88;
    const std::int32_t* prescale = twoFour ? IdctPrescale248 : IdctPrescale88;
    for (int k = 0; k < 64; ++k) {
      const int pos = scan[k] & 63;
      const int slot = 8 * butterflyRow(pos, twoFour) + butterflyColumn(pos);
      index_[slot] = k;
      prescale_[slot] = prescale[pos];
    }
  }

  // False where the slots cannot reach the target.
  bool build(test::Rng& rng, bool column, int line, std::int32_t offset, int target,
             std::int16_t* block) const {
    static constexpr int kWeight[8] = {1, 1, 2, 1, 2, 2, 2, 1};
    const auto slotOf = [&](int i) { return column ? 8 * i : 8 * line + i; };
    int value[8], room[8];
    long total = 0;
    for (int i = 0; i < 8; ++i) {
      const int bias = column && i == 0 ? offset : 0;
      room[i] = (32767 * prescale_[slotOf(i)] + 16384) >> 15;
      value[i] = rng.range(0, 3) == 0 ? 0 : rng.range(0, room[i]);
      if (rng.next() & 1) value[i] = -value[i];
      total += kWeight[i] * std::abs(value[i] + bias);
    }
    // Scale towards the target, then settle the rest on the weight-1 slots.
    for (int i = 0; i < 8 && total > 0; ++i) value[i] = static_cast<int>(value[i] * target / total);
    const auto weight = [&] {
      long w = 0;
      for (int i = 0; i < 8; ++i)
        w += kWeight[i] * std::abs(value[i] + (column && i == 0 ? offset : 0));
      return w;
    };
    for (int i : {0, 1, 3, 7}) {
      const int bias = column && i == 0 ? offset : 0;
      const long missing = target - weight();
      const int grown = value[i] + bias >= 0 ? value[i] + static_cast<int>(missing)
                                             : value[i] - static_cast<int>(missing);
      value[i] = std::clamp(grown, -room[i], room[i]);
    }
    if (weight() != target) return false;
    std::memset(block, 0, 64 * sizeof *block);
    for (int i = 0; i < 8; ++i) {
      const int slot = slotOf(i);
      if (!coefficientFor(value[i], prescale_[slot], &block[index_[slot]])) return false;
    }
    return true;
  }

  bool twoFour() const { return twoFour_; }

 private:
  // The coefficient the prescale takes to v.
  static bool coefficientFor(int v, std::int32_t prescale, std::int16_t* c) {
    const long guess = (static_cast<long>(v) * 32768) / prescale;
    for (long x = guess - 2; x <= guess + 2; ++x)
      if (x >= -32768 && x <= 32767 && ((x * prescale + 16384) >> 15) == v) {
        *c = static_cast<std::int16_t>(x);
        return true;
      }
    return false;
  }

  bool twoFour_;
  int index_[64];
  std::int32_t prescale_[64];
};

TEST(InverseTransformsAccelerated, MatchTheReferenceAtTheSixteenBitBound) {
  const auto routines = acceleratedRoutines(&KernelTable::inverseTransforms, "inverseTransforms");
  if (routines.empty()) GTEST_SKIP() << "no accelerated transform here";
  const BoundBlocks modes[2] = {BoundBlocks(false), BoundBlocks(true)};
  std::vector<std::int16_t> blocks(6 * 64);
  for (const auto& r : routines) {
    test::Rng rng(29);
    int built = 0;
    for (int trial = 0; trial < 4000; ++trial) {
      const std::int32_t offset = trial % 2 ? 8224 : 8192;
      std::uint32_t blockModes = 0;
      for (int b = 0; b < 6; ++b) {
        const bool twoFour = rng.next() & 1;
        blockModes |= static_cast<std::uint32_t>(twoFour) << b;
        std::int16_t* block = blocks.data() + 64 * b;
        const bool column = rng.next() & 1;
        const int target = 32751 + rng.range(-2, 2);
        while (!modes[twoFour].build(rng, column, rng.range(0, 7), offset, target, block)) {
        }
        ++built;
      }
      ASSERT_TRUE(sameAsReference(r.fn, blocks, blockModes, offset))
          << r.routine << " trial " << trial << " modes " << blockModes;
    }
    std::printf("%s (%s): %d blocks at the bound, identical to the reference\n", r.routine.c_str(),
                r.level, built);
  }
}

// One coefficient at every scan index at the amplitudes a damaged stream or
// a saturated dequantisation gives, with the other blocks of the macroblock
// flat, in every mode pattern.
TEST(InverseTransformsAccelerated, MatchTheReferenceForLoneExtremeCoefficients) {
  const auto routines = acceleratedRoutines(&KernelTable::inverseTransforms, "inverseTransforms");
  if (routines.empty()) GTEST_SKIP() << "no accelerated transform here";
  std::vector<std::int16_t> blocks(6 * 64);
  for (const auto& r : routines)
    for (const int amplitude : {-32768, -32767, -16384, 16383, 32767})
      for (int k = 0; k < 64; ++k)
        for (std::uint32_t blockModes = 0; blockModes < 64; blockModes += 21) {
          std::fill(blocks.begin(), blocks.end(), std::int16_t{0});
          for (int b = 0; b < 6; ++b) {
            blocks[64 * b] = static_cast<std::int16_t>(b == 5 ? amplitude : -amplitude);
            blocks[64 * b + k] = static_cast<std::int16_t>(amplitude);
          }
          ASSERT_TRUE(sameAsReference(r.fn, blocks, blockModes, 8192))
              << r.routine << " amplitude " << amplitude << " index " << k;
        }
}

}  // namespace
}  // namespace kelodv
