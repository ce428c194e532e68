#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "encode_test_support.h"
#include "segment/decode/quant_tables.h"

namespace kelodv {
namespace {

using encode_test::bitText;
using encode_test::newCoder;
using test::Rng;

class BlockCoding : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    test::requireGlobalTables();
    coder = newCoder(GetParam());
  }
  // Codes `block` as block 0 and checks its whole bit string.
  void expectString(const std::int16_t* block, int qno, int blockClass, int mode,
                    const std::string& expected) {
    const BlockCodeResult r = coder->codeBlock(0, qno, blockClass, block, mode);
    ASSERT_EQ(coder->blockBitCount[0], static_cast<int>(expected.size()));
    EXPECT_EQ(r.acBits, coder->blockBitCount[0] - 12);
    EXPECT_EQ(bitText(coder->blockBitBuffers[0].bytes, 0, coder->blockBitCount[0]), expected);
    EXPECT_EQ(coder->countBlockBits(block, qno, blockClass, mode).acBits, r.acBits);
  }
  std::unique_ptr<SegmentCoder> coder;
};

// Bit strings are written with spaces between fields.
std::string bits(const std::string& text) {
  std::string s;
  for (const char c : text) {
    if (c != ' ') s += c;
  }
  return s;
}

TEST_P(BlockCoding, HeaderAndEndOfBlock) {
  std::int16_t block[64] = {};
  // DC, mode, class, end of block.
  expectString(block, 15, 0, 0, bits("000000000 0 00 0110"));
  block[0] = -1;
  expectString(block, 15, 2, 1, bits("111111111 1 10 0110"));
  block[0] = 255;
  expectString(block, 15, 1, 0, bits("011111111 0 01 0110"));
  // The DC is taken modulo 512.
  block[0] = 512 + 3;
  expectString(block, 15, 3, 0, bits("000000011 0 11 0110"));
}

TEST_P(BlockCoding, CodeChoice) {
  struct Case {
    int index, value;
    const char* codes;
  };
  // QNO 15 with class 0 quantises with shift 0 everywhere.
  const Case cases[] = {
      {15, 1, "111100011 0"},          // (14, 1) direct
      {16, 1, "1111110 001110 00 0"},  // (15, 1): run escape 14, then (0, 1)
      {16, -1, "1111110 001110 00 1"},
      {1, 23, "1111111 00010111 0"},  // (0, 23) amplitude escape
      {1, -255, "1111111 11111111 1"},
      {1, 1000, "1111111 11111111 0"},             // beyond the input's range: held to 255
      {4, 30, "111110101100 1111111 00011110 0"},  // (3, 30): (2, 0) then the escape
      {12, 2, "1111110 001010 010 0"},             // (11, 2): run escape 10, then (0, 2)
      {8, -2, "111110110000 1"},                   // (7, 2) direct
      {2, 22, "11111001110 111101111 0"},          // (1, 22): (0, 0) then (0, 22)
      {63, 1, "1111110 111101 00 0"},              // the longest run
  };
  for (const Case& c : cases) {
    std::int16_t block[64] = {};
    block[c.index] = static_cast<std::int16_t>(c.value);
    SCOPED_TRACE(c.codes);
    expectString(block, 15, 0, 0, bits(std::string("000000000 0 00 ") + c.codes + " 0110"));
  }
}

TEST_P(BlockCoding, QuantisationFigures) {
  // Find a table whose shift at some scan index is 2, and one where it is 3.
  for (const int wanted : {2, 3}) {
    bool found = false;
    for (int qno = 0; qno < 16 && !found; ++qno) {
      for (int cls = 0; cls < 4 && !found; ++cls) {
        const std::uint8_t* shifts = QuantShiftTable[QuantTableIndex[qno][cls]];
        for (int k = 1; k < 64 && !found; ++k) {
          if (shifts[k] != wanted) continue;
          found = true;
          std::int16_t block[64] = {};
          block[k] = -5;
          block[k == 63 ? 62 : 63] = 0;
          const BlockCodeResult r = coder->codeBlock(0, qno, cls, block, 0);
          EXPECT_EQ(r.nonzeroCount, 1);
          if (wanted == 2) {
            EXPECT_EQ(r.zeroedMagnitude, 0);
            EXPECT_GT(r.acBits, 4);  // -1 is coded
          } else {
            EXPECT_EQ(r.zeroedMagnitude, 5);
            EXPECT_EQ(r.acBits, 4);
          }
        }
      }
    }
    EXPECT_TRUE(found);
  }
}

TEST_P(BlockCoding, CountEqualsCodeForEveryQuantiser) {
  Rng rng(99);
  std::int16_t block[64];
  for (int trial = 0; trial < 300; ++trial) {
    encode_test::fillBlock(block, encode_test::kBlockKinds[trial % 7], rng);
    for (int qno = 0; qno < 16; ++qno) {
      for (int cls = 0; cls < 4; ++cls) {
        for (int mode = 0; mode < 2; ++mode) {
          const BlockCodeResult coded = coder->codeBlock(7, qno, cls, block, mode);
          const BlockCodeResult counted = coder->countBlockBits(block, qno, cls, mode);
          ASSERT_EQ(coded.acBits, counted.acBits) << qno << " " << cls << " " << mode;
          ASSERT_EQ(coded.nonzeroCount, counted.nonzeroCount);
          ASSERT_EQ(coded.zeroedMagnitude, counted.zeroedMagnitude);
          ASSERT_EQ(coder->blockBitCount[7], coded.acBits + 12);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothCoders, BlockCoding, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fast" : "Portable"; });

// The fast coder against the portable one: same strings and figures, and a
// zero tail up to the end of its last 64-bit word.
TEST(FastBlockCoding, MatchesPortable) {
  test::requireGlobalTables();
  auto portable = newCoder(false);
  auto fast = newCoder(true);
  Rng rng(2026);
  std::int16_t block[64];
  for (int trial = 0; trial < 20000; ++trial) {
    if (trial % 10 == 9) {
      // Anything at all, including values the input kernel never delivers.
      for (auto& c : block) c = static_cast<std::int16_t>(rng.next());
    } else {
      encode_test::fillBlock(block, encode_test::kBlockKinds[trial % 7], rng);
    }
    const int qno = rng.range(0, 15), cls = rng.range(0, 3), mode = rng.range(0, 1);
    std::memset(fast->blockBitBuffers[3].bytes, 0xFF, kBlockBitBufferBytes);
    const BlockCodeResult a = portable->codeBlock(3, qno, cls, block, mode);
    const BlockCodeResult b = fast->codeBlock(3, qno, cls, block, mode);
    ASSERT_EQ(a.acBits, b.acBits);
    ASSERT_EQ(a.nonzeroCount, b.nonzeroCount);
    ASSERT_EQ(a.zeroedMagnitude, b.zeroedMagnitude);
    const int bits = portable->blockBitCount[3];
    ASSERT_EQ(bits, fast->blockBitCount[3]);
    ASSERT_EQ(bitText(portable->blockBitBuffers[3].bytes, 0, bits),
              bitText(fast->blockBitBuffers[3].bytes, 0, bits));
    const int wordEnd = (bits + 63) / 64 * 64;
    ASSERT_EQ(bitText(fast->blockBitBuffers[3].bytes, bits, wordEnd - bits),
              std::string(static_cast<std::size_t>(wordEnd - bits), '0'));
    const BlockCodeResult counted = fast->countBlockBits(block, qno, cls, mode);
    ASSERT_EQ(counted.acBits, a.acBits);
    ASSERT_EQ(counted.zeroedMagnitude, a.zeroedMagnitude);
  }
}

TEST(RecodeBlock, UsesTheMacroblockState) {
  test::requireGlobalTables();
  for (const bool fast : {false, true}) {
    auto coder = newCoder(fast);
    Rng rng(5);
    std::int16_t block[64];
    encode_test::fillBlock(block, encode_test::BlockKind::mediumNoise, rng);
    coder->macroblockStates[2].qno = 4;
    coder->macroblockStates[2].blockClass[5] = 1;
    coder->codeBlock(0, 4, 1, block, 1);
    const std::string expected =
        bitText(coder->blockBitBuffers[0].bytes, 0, coder->blockBitCount[0]);
    if (fast) {
      static_cast<FastSegmentCoder*>(coder.get())->recodeBlockFast(2, 5, block, 1);
    } else {
      coder->recodeBlock(2, 5, block, 1);
    }
    EXPECT_EQ(coder->blockBitCount[17], coder->blockBitCount[0]);
    EXPECT_EQ(bitText(coder->blockBitBuffers[17].bytes, 0, coder->blockBitCount[17]), expected);
  }
}

}  // namespace
}  // namespace kelodv
