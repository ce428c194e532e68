// Classic block quantisation: every accelerated routine the table installs,
// against the reference, magnitudes, nonzero bits and figures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/test_support.h"
#include "kernels/kernel_levels.h"

namespace kelodv {
namespace {

struct Result {
  alignas(16) std::uint8_t bytes[16 + 64 + 16];  // guards on both sides
  std::uint64_t nonzero = 0x5A5A;
  QuantiseFigures figures{-1, -1};
  Result() { std::memset(bytes, 0xC3, sizeof bytes); }
};

TEST(QuantiseBlockAccelerated, EveryLevelMatchesTheReference) {
  const auto routines = acceleratedRoutines(&KernelTable::quantiseBlock, "quantiseBlock");
  if (routines.empty()) GTEST_SKIP() << "no accelerated quantisation here";
  test::Rng rng(41);
  for (const auto& r : routines) {
    for (int trial = 0; trial < 20000; ++trial) {
      std::int16_t block[64];
      for (std::int16_t& c : block) {
        switch (trial % 4) {
          case 0:  // anything 16 bits hold, -32768 included
            c = static_cast<std::int16_t>(rng.next());
            break;
          case 1:  // the extremes and their neighbours
            c = static_cast<std::int16_t>((rng.next() & 1) ? -32768 + rng.range(0, 2)
                                                           : 32767 - rng.range(0, 2));
            break;
          case 2:  // around the coded limit and the shift thresholds
            c = static_cast<std::int16_t>(rng.range(-600, 600));
            break;
          default:  // sparse, as most blocks are
            c = (rng.next() % 6) ? 0 : static_cast<std::int16_t>(rng.range(-40, 40));
            break;
        }
      }
      std::int32_t shift[4];
      for (std::int32_t& s : shift) s = rng.range(0, 7);
      Result reference, accelerated;
      reference.figures =
          quantiseBlockReference(block, shift, reference.bytes + 16, &reference.nonzero);
      accelerated.figures = r.fn(block, shift, accelerated.bytes + 16, &accelerated.nonzero);
      ASSERT_EQ(0, std::memcmp(reference.bytes, accelerated.bytes, sizeof reference.bytes))
          << r.routine << " trial " << trial;
      ASSERT_EQ(reference.nonzero, accelerated.nonzero) << r.routine << " trial " << trial;
      ASSERT_EQ(reference.figures.nonzeroCount, accelerated.figures.nonzeroCount) << trial;
      ASSERT_EQ(reference.figures.zeroedMagnitude, accelerated.figures.zeroedMagnitude) << trial;
    }
    std::printf("%s (%s): 20000 blocks, identical to the reference\n", r.routine.c_str(), r.level);
  }
}

}  // namespace
}  // namespace kelodv
