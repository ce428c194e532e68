// Area peaks of the encoder's classification: every accelerated routine the
// table installs, against the reference, on blocks of every kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/test_support.h"
#include "kernels/kernel_levels.h"

namespace kelodv {
namespace {

TEST(FindAreaPeaksAccelerated, EveryLevelMatchesTheReference) {
  const auto routines = acceleratedRoutines(&KernelTable::findAreaPeaks, "findAreaPeaks");
  if (routines.empty()) GTEST_SKIP() << "no accelerated area peaks here";
  test::Rng rng(31);
  // One spare block on each side: the guards must come back untouched.
  std::vector<std::int16_t> blocks(64 * (kSegmentBlocks + 2));
  for (const auto& r : routines) {
    for (int trial = 0; trial < 2000; ++trial) {
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        switch (trial % 4) {
          case 0:  // anything 16 bits hold, -32768 included
            blocks[i] = static_cast<std::int16_t>(rng.next());
            break;
          case 1:  // the extremes
            blocks[i] = (rng.next() & 1) ? -32768 : 32767;
            break;
          case 2:  // sparse, coded-size values
            blocks[i] = (rng.next() % 8) ? 0 : static_cast<std::int16_t>(rng.range(-255, 255));
            break;
          default:  // one peak per block, at any scan index
            blocks[i] = static_cast<int>(i % 64) == (trial / 4) % 64
                            ? static_cast<std::int16_t>(-rng.range(1, 511))
                            : std::int16_t{0};
            break;
        }
      }
      AreaPeaks reference[kSegmentBlocks + 2], accelerated[kSegmentBlocks + 2];
      for (int b = 0; b < kSegmentBlocks + 2; ++b)
        for (int a = 0; a < 4; ++a) reference[b].peak[a] = accelerated[b].peak[a] = -7;
      findAreaPeaksReference(blocks.data() + 64, reference + 1);
      r.fn(blocks.data() + 64, accelerated + 1);
      for (int b = 0; b < kSegmentBlocks + 2; ++b)
        for (int a = 0; a < 4; ++a)
          ASSERT_EQ(accelerated[b].peak[a], reference[b].peak[a])
              << r.routine << " trial " << trial << " block " << b - 1 << " area " << a;
    }
    std::printf("%s (%s): 2000 segments, identical to the reference\n", r.routine.c_str(), r.level);
  }
}

}  // namespace
}  // namespace kelodv
