// Planar input interleaving: every accelerated routine the table installs,
// against the reference, on random planes and shapes. Each source row is its
// own allocation of exactly the bytes it holds (a read past it shows under
// the sanitizers); the destination's line gaps and both ends are guards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/test_support.h"
#include "kernels/kernel_levels.h"

namespace kelodv {
namespace {

constexpr int kGuard = 32;

TEST(InterleavePlanarAccelerated, EveryLevelMatchesTheReference) {
  const auto routines = acceleratedRoutines(&KernelTable::interleavePlanar, "interleavePlanar");
  if (routines.empty()) GTEST_SKIP() << "no accelerated interleaving here";
  test::Rng rng(73);
  for (const auto& r : routines) {
    int trials = 0;
    for (; trials < 5000; ++trials) {
      // The macroblock shapes (16 or 32 pixels, 8 or 16 lines) most of the
      // time, any other width and height otherwise.
      const bool usual = trials % 4 != 0;
      const int lines = usual ? (rng.next() & 1 ? 16 : 8) : rng.range(1, 16);
      const int pairs = usual ? (rng.next() & 1 ? 16 : 8) : rng.range(1, 20);
      const int pairsPerChroma = rng.range(1, 2);
      const int chromaBytes = (pairs + pairsPerChroma - 1) / pairsPerChroma;
      std::vector<std::vector<std::uint8_t>> planes[3];
      PlanarRows rows;
      for (int l = 0; l < lines; ++l) {
        for (int plane = 0; plane < 3; ++plane) {
          std::vector<std::uint8_t> row(plane == 0 ? 2 * pairs : chromaBytes);
          for (std::uint8_t& b : row) b = static_cast<std::uint8_t>(rng.next());
          planes[plane].push_back(std::move(row));
        }
        rows.y[l] = planes[0].back().data();
        rows.cb[l] = planes[1].back().data();
        rows.cr[l] = planes[2].back().data();
      }
      const std::ptrdiff_t stride = 4 * pairs + rng.range(0, 3) * 8;
      const std::size_t bytes = kGuard + stride * lines + kGuard;
      std::vector<std::uint8_t> reference(bytes, 0xC3), accelerated(bytes, 0xC3);
      interleavePlanarReference(&rows, lines, pairs, pairsPerChroma, reference.data() + kGuard,
                                stride);
      r.fn(&rows, lines, pairs, pairsPerChroma, accelerated.data() + kGuard, stride);
      ASSERT_EQ(reference, accelerated)
          << r.routine << " trial " << trials << ": " << lines << " lines of " << pairs
          << " pairs, " << pairsPerChroma << " pairs per chroma sample";
    }
    std::printf("%s (%s): %d macroblocks, identical to the reference\n", r.routine.c_str(), r.level,
                trials);
  }
}

}  // namespace
}  // namespace kelodv
