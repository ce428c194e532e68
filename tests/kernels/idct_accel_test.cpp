#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/test_support.h"
#include "decode_picture.h"
#include "kernels/kernel_levels.h"
#include "kernels/kernel_table.h"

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

}  // namespace
}  // namespace kelodv
