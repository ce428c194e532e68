// Classic block coding: every accelerated routine the table installs,
// against the reference, bit count and words, with the buffer left alone
// from 8 bytes after the last word on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/test_support.h"
#include "kernels/kernel_levels.h"
#include "segment/decode/segment_coder.h"
#include "segment/encode/fast_block.h"

namespace kelodv {
namespace {

struct Coded {
  std::uint8_t bytes[16 + kBlockBitBufferBytes + 16];  // guards on both sides
  std::int32_t bits = -1;
  Coded() { std::memset(bytes, 0xC3, sizeof bytes); }
};

TEST(CodeQuantisedBlockAccelerated, EveryLevelMatchesTheReference) {
  const auto routines = acceleratedRoutines(&KernelTable::codeQuantisedBlock, "codeQuantisedBlock");
  if (routines.empty()) GTEST_SKIP() << "no accelerated block coder here";
  test::requireGlobalTables();
  const PairCodeSetup& setup = encode::PairCodes;
  test::Rng rng(43);
  for (const auto& r : routines) {
    for (int trial = 0; trial < 20000; ++trial) {
      std::int16_t coefficients[64];
      alignas(16) std::uint8_t magnitude[64] = {};
      std::uint64_t nonzero = 0;
      for (std::int16_t& c : coefficients) c = static_cast<std::int16_t>(rng.next());
      // How often a coefficient survives, and how large it is: every run
      // length (0..62) and every amplitude up to the 8-bit escape occur.
      const int keepOneIn = 1 + trial % 12;
      const int largest = trial % 3 == 0 ? 255 : (trial % 3 == 1 ? 40 : 4);
      for (int k = 1; k < 64; ++k) {
        if (trial % 97 == 0 ? k != 63 : rng.range(1, keepOneIn) != 1) continue;
        magnitude[k] = static_cast<std::uint8_t>(rng.range(1, largest));
        nonzero |= std::uint64_t{1} << k;
      }
      const std::uint32_t header = rng.next() & 0xFFFu;
      Coded reference, accelerated;
      reference.bits = codeQuantisedBlockReference(coefficients, magnitude, nonzero, header, &setup,
                                                   reference.bytes + 16);
      accelerated.bits =
          r.fn(coefficients, magnitude, nonzero, header, &setup, accelerated.bytes + 16);
      ASSERT_EQ(reference.bits, accelerated.bits) << r.routine << " trial " << trial;
      // The words exactly, and nothing touched past the 8 bytes after them.
      const int end = 16 + 8 * ((reference.bits + 63) / 64);
      ASSERT_EQ(0, std::memcmp(reference.bytes, accelerated.bytes, end))
          << r.routine << " trial " << trial;
      ASSERT_EQ(0, std::memcmp(reference.bytes + end + 8, accelerated.bytes + end + 8,
                               sizeof reference.bytes - end - 8))
          << r.routine << " trial " << trial;
    }
    std::printf("%s (%s): 20000 blocks, identical to the reference\n", r.routine.c_str(), r.level);
  }
}

}  // namespace
}  // namespace kelodv
