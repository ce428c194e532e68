#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "common/test_support.h"
#include "kelodv/codec.h"
#include "segment/decode/segment_coder.h"
#include "segment/encode/bit_copy.h"

namespace kelodv {
namespace {

// The wide copy against the bit writer's copy, over random offsets and
// lengths. Both buffers are exactly as large as the copy may touch (the
// destination with the 7 bytes of room after the piece, which must keep
// their values), so a byte read or written outside its range shows under
// the sanitizers.
TEST(CopyBitsWide, MatchesTheBitWriter) {
  std::unique_ptr<SegmentCoder> coder(new (std::nothrow) SegmentCoder(kRate25));
  test::Rng rng(4242);
  for (int trial = 0; trial < 20000; ++trial) {
    const int count = trial % 3 == 0 ? rng.range(0, 70) : rng.range(0, 1000);
    const int sourceBit = rng.range(0, 63);
    const int destinationBit = rng.range(0, 7);
    const int lastSourceByte = count > 0 ? (sourceBit + count - 1) / 8 : sourceBit / 8;
    std::vector<std::uint8_t> source(static_cast<std::size_t>(lastSourceByte + 9));
    for (auto& b : source) b = static_cast<std::uint8_t>(rng.next());
    const int span = count > 0 ? (destinationBit + count + 7) / 8 + 7 : 1;
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(span));
    for (auto& b : expected) b = static_cast<std::uint8_t>(rng.next());
    std::vector<std::uint8_t> wide = expected;
    coder->copyBits(source.data(), sourceBit, expected.data(), destinationBit, count);
    copyBitsWide(source.data(), sourceBit, wide.data(), destinationBit, count);
    ASSERT_EQ(wide, expected) << "source bit " << sourceBit << ", destination bit "
                              << destinationBit << ", count " << count;
  }
}

}  // namespace
}  // namespace kelodv
