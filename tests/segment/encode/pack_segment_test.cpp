#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "encode_test_support.h"
#include "segment/decode/quant_tables.h"

namespace kelodv {
namespace {

using encode_test::bitText;
using encode_test::newCoder;

constexpr std::uint8_t kBackground = 0xC3;

// Gives block i a random string of length[i] bits, zero after it up to the
// end of its 64-bit word, and packs it over the background.
std::vector<std::uint8_t> pack(SegmentCoder& coder, bool fast, const std::vector<int>& length,
                               test::Rng& rng) {
  for (int i = 0; i < 30; ++i) {
    std::uint8_t* buffer = coder.blockBitBuffers[i].bytes;
    std::memset(buffer, 0, kBlockBitBufferBytes);
    for (int bit = 0; bit < length[i]; ++bit) {
      if (rng.next() & 1) buffer[bit >> 3] |= static_cast<std::uint8_t>(0x80 >> (bit & 7));
    }
    coder.blockBitCount[i] = length[i];
  }
  for (int m = 0; m < 5; ++m) {
    coder.macroblockStates[m].sta = 0;
    coder.macroblockStates[m].qno = 3 * m;
  }
  std::vector<std::uint8_t> segment(400, kBackground);
  const int result = fast ? static_cast<FastSegmentCoder&>(coder).packSegmentFast(segment.data())
                          : coder.packSegment(segment.data());
  EXPECT_EQ(result, 1);
  return segment;
}

int areaBit(int m, int j) {
  return (80 * m + 3 + BlockAreaStarts25[j]) * 8;
}

class PackSegment : public ::testing::TestWithParam<bool> {};

TEST_P(PackSegment, BlocksThatFitStayHome) {
  const bool fast = GetParam();
  auto coder = newCoder(fast);
  test::Rng rng(8);
  std::vector<int> length(30);
  for (int i = 0; i < 30; ++i) length[i] = rng.range(16, i % 6 < 4 ? 112 : 80);
  const std::vector<std::uint8_t> s = pack(*coder, fast, length, rng);
  const std::string background =
      bitText(std::vector<std::uint8_t>(400, kBackground).data(), 0, 3200);
  const std::string bits = bitText(s.data(), 0, 3200);
  for (int m = 0; m < 5; ++m) {
    EXPECT_EQ(s[80 * m + 3], 3 * m);                                   // STA 0, QNO
    EXPECT_EQ(bits.substr(80 * 8 * m, 24), background.substr(0, 24));  // DIF block ID
    for (int j = 0; j < 6; ++j) {
      const int i = 6 * m + j, first = areaBit(m, j), size = j < 4 ? 112 : 80;
      EXPECT_EQ(bits.substr(first, length[i]),
                bitText(coder->blockBitBuffers[i].bytes, 0, length[i]));
      // The rest of the area keeps the background, apart from the fast
      // packer's zeros up to bit 63.
      const int zeroEnd = fast && length[i] < 64 ? 64 : length[i];
      EXPECT_EQ(bits.substr(first + length[i], zeroEnd - length[i]),
                std::string(std::size_t(zeroEnd - length[i]), '0'));
      EXPECT_EQ(bits.substr(first + zeroEnd, size - zeroEnd),
                background.substr(first + zeroEnd, size - zeroEnd));
    }
  }
}

TEST_P(PackSegment, OverflowGoesToTheMacroblockThenTheSegment) {
  const bool fast = GetParam();
  auto coder = newCoder(fast);
  test::Rng rng(9);
  std::vector<int> length(30, 16);
  length[0] = 150;  // 38 bits over: into area 1 of its own DIF block
  // DIF block 3 full: its block 2 continues in DIF block 0, after block 0's
  // overflow in area 1.
  for (int j = 0; j < 6; ++j) length[18 + j] = j < 4 ? 112 : 80;
  length[20] = 112 + 50;
  const std::vector<std::uint8_t> s = pack(*coder, fast, length, rng);
  const std::string bits = bitText(s.data(), 0, 3200);
  const std::string block0 = bitText(coder->blockBitBuffers[0].bytes, 0, 150);
  const std::string block20 = bitText(coder->blockBitBuffers[20].bytes, 0, 162);
  EXPECT_EQ(bits.substr(areaBit(0, 0), 112), block0.substr(0, 112));
  EXPECT_EQ(bits.substr(areaBit(0, 1) + 16, 38), block0.substr(112));
  EXPECT_EQ(bits.substr(areaBit(3, 2), 112), block20.substr(0, 112));
  EXPECT_EQ(bits.substr(areaBit(0, 1) + 16 + 38, 50), block20.substr(112));
}

TEST_P(PackSegment, BitsBeyondTheSegmentAreDropped) {
  const bool fast = GetParam();
  auto coder = newCoder(fast);
  test::Rng rng(10);
  // Two strings of 1500 bits among 28 of 16: the first takes 1388 of the
  // 2368 free bits, the second the remaining 980 and loses its last 408.
  std::vector<int> length(30, 16);
  length[0] = length[1] = 1500;
  pack(*coder, fast, length, rng);
  EXPECT_EQ(coder->bitsPlaced[0], 1500);
  EXPECT_TRUE(coder->blockComplete[0]);
  EXPECT_EQ(coder->bitsPlaced[1], 112 + 980);
  EXPECT_FALSE(coder->blockComplete[1]);
  int placed = 0;
  for (int i = 0; i < 30; ++i) placed += coder->bitsPlaced[i];
  EXPECT_EQ(placed, 3040);
  for (int a = 0; a < 30; ++a) EXPECT_FALSE(coder->areaHasRoom[a]);
}

INSTANTIATE_TEST_SUITE_P(BothPackers, PackSegment, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fast" : "Portable"; });

}  // namespace
}  // namespace kelodv
