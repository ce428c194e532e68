#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "segment/decode/segment_builder.h"

namespace kelodv::test {
namespace {

class SegmentDecodeTest : public TwoCoderTest {
 protected:
  // Both coders decode `image` to exactly the blocks of `specs`.
  void expectBoth(const SegmentImage& image, const std::vector<BlockSpec>& specs,
                  const std::vector<int>& qnos) {
    std::uint32_t modes = 0;
    for (std::size_t b = 0; b < specs.size(); ++b) {
      modes |= static_cast<std::uint32_t>(specs[b].mode) << b;
    }
    for (const SegmentCoder* coder : {portable.get(), fast.get()}) {
      SCOPED_TRACE(coder == portable.get() ? "portable" : "fast");
      const DecodedSegment d = decodeWith(*coder, image.bytes.data());
      EXPECT_EQ(d.modeWord, modes);
      for (std::size_t b = 0; b < specs.size(); ++b) {
        EXPECT_EQ(blockOf(d, static_cast<int>(b)), expectedBlock(specs[b], qnos[b / image.blocks]))
            << "block " << b;
      }
    }
  }
};

// A block of exactly `bits` bits: header, amplitude escapes (16 bits), then
// codes of 3 and 4 bits, then the end of block.
BlockSpec blockOfLength(int bits, int seed, int mode = 0, int blockClass = 0) {
  BlockSpec block;
  block.dc = (seed * 37) % 511 - 255;
  block.mode = mode;
  block.blockClass = blockClass;
  const int codeBits = bits - 16;
  int escapes = 0;
  while (codeBits - 16 * escapes > 120) ++escapes;
  const int rest = codeBits - 16 * escapes;
  const int fourBit = rest % 3;  // (0, 2) codes
  const int threeBit = (rest - 4 * fourBit) / 3;
  for (int k = 0; k < escapes; ++k) block.codes.push_back({0, k % 2 ? -(23 + k) : 23 + k});
  for (int k = 0; k < threeBit; ++k) block.codes.push_back({0, (k + seed) % 2 ? -1 : 1});
  for (int k = 0; k < fourBit; ++k) block.codes.push_back({0, 2});
  EXPECT_EQ(static_cast<int>(blockBits(block).size()), bits);
  EXPECT_LE(block.codes.size(), 63u);
  return block;
}

// Random filler everywhere (bits no block reaches), QNO 0.
void scramble(SegmentImage& image, int seed) {
  Rng rng(static_cast<std::uint64_t>(seed));
  for (std::uint8_t& b : image.bytes) b = static_cast<std::uint8_t>(rng.next());
  for (int i = 0; i < 5; ++i) image.setQno(i, 0);
}

std::vector<BlockSpec> shortBlocks(int count) {
  std::vector<BlockSpec> specs;
  for (int b = 0; b < count; ++b) specs.push_back(blockOfLength(16 + 3 * (b % 5), b));
  return specs;
}

TEST_F(SegmentDecodeTest, BlocksEndingAtHomeTouchNothingElse) {
  SegmentImage image;
  scramble(image, 1);
  std::vector<BlockSpec> specs;
  std::vector<int> qnos;
  for (int i = 0; i < 5; ++i) {
    qnos.push_back(3 * i);
    image.setQno(i, 3 * i);
    for (int j = 0; j < 6; ++j) {
      BlockSpec block;
      block.dc = 40 * i - 7 * j;
      block.mode = 1;
      block.blockClass = j % 4;
      block.codes = {{0, 3}, {2, -1}, {0, 24}, {10, 2}, {30, 255}};
      block.codes.resize(static_cast<std::size_t>(5 - j));  // 5 - j codes, then end of block
      image.write(i, j, 0, blockBits(block));
      specs.push_back(block);
    }
  }
  expectBoth(image, specs, qnos);
  EXPECT_EQ(decodeWith(*portable, image.bytes.data()).modeWord, 0x3FFFFFFFu);
}

TEST_F(SegmentDecodeTest, LumaBlockOverflowsIntoTheFreeBitsOfBlock4) {
  // Block 0 needs 30 bits more than its home area; of the other areas only
  // block 4's leaves free bits (40).
  SegmentImage image;
  scramble(image, 2);
  std::vector<BlockSpec> specs = shortBlocks(30);
  const int lengths[6] = {142, 112, 112, 112, 40, 80};
  for (int j = 0; j < 6; ++j) specs[j] = blockOfLength(lengths[j], j, j % 2, 1);
  for (int i = 0; i < 5; ++i) image.setQno(i, 9);
  for (int b = 0; b < 30; ++b) image.writeHome(b, blockBits(specs[b]));
  image.write(0, 4, 40, blockBits(specs[0]).substr(112));
  expectBoth(image, specs, {9, 9, 9, 9, 9});
}

TEST_F(SegmentDecodeTest, CodeSplitAcrossAreasDecodesAsOneCode) {
  // Block 0's amplitude escape starts in its home area's last 4 bits, goes on
  // in the last 2 bits of area 1 and ends in area 4.
  SegmentImage image;
  scramble(image, 3);
  std::vector<BlockSpec> specs = shortBlocks(30);
  specs[0] = blockOfLength(112, 0);
  specs[0].codes.push_back({0, -200});  // 16-bit escape at bits 108..123
  specs[0].codes.push_back({0, 1});
  specs[0].codes.push_back({0, 1});
  const std::string block0 = blockBits(specs[0]);
  ASSERT_EQ(block0.substr(108, 7), "1111111");
  specs[1] = blockOfLength(110, 1);
  specs[2] = blockOfLength(112, 2);
  specs[3] = blockOfLength(112, 3);
  specs[4] = blockOfLength(40, 4);
  specs[5] = blockOfLength(80, 5);
  for (int b = 0; b < 30; ++b) image.writeHome(b, blockBits(specs[b]));
  image.write(0, 1, 110, block0.substr(112, 2));
  image.write(0, 4, 40, block0.substr(114));
  expectBoth(image, specs, {0, 0, 0, 0, 0});
}

TEST_F(SegmentDecodeTest, Rate50VisitsAreasInTheirOrderAndReadsAreas4And5FromBit0) {
  useRate(kRate50);
  SegmentImage image(kRate50);
  scramble(image, 4);
  std::vector<BlockSpec> specs = shortBlocks(20);
  // Block 0 fills its area, all 96 bits of area 4, area 1's 20 free bits and
  // the start of area 5; area order 0, 4, 1, 5 is the only one that works.
  specs[0] = blockOfLength(112 + 96 + 20 + 30, 0);
  specs[1] = blockOfLength(92, 1);
  specs[2] = blockOfLength(80, 2);
  specs[3] = blockOfLength(80, 3);
  for (int b = 0; b < 20; ++b) image.writeHome(b, blockBits(specs[b]));
  const std::string block0 = blockBits(specs[0]);
  image.write(0, 4, 0, block0.substr(112, 96));
  image.write(0, 1, 92, block0.substr(208, 20));
  image.write(0, 5, 0, block0.substr(228));
  expectBoth(image, specs, {0, 0, 0, 0, 0});
}

TEST_F(SegmentDecodeTest, ExtremeValuesShiftIntoSixteenBits) {
  struct Case {
    int qno, blockClass, run, amplitude;
    std::int16_t expected;  // element run + 1
  };
  const Case cases[] = {
      {15, 3, 0, 255, 32640},  // shift 1: 255 * 2^7
      {15, 3, 0, -255, -32640},
      {15, 0, 0, -1, -64},
      {0, 3, 62, 255, -2048},  // shift 5 wraps: low 16 bits of 255 * 2^11
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qno * 100 + c.run);
    SegmentImage image;
    std::vector<BlockSpec> specs = shortBlocks(30);
    specs[0] = BlockSpec{-256, 0, c.blockClass, {{c.run, c.amplitude}}};
    for (int i = 0; i < 5; ++i) image.setQno(i, c.qno);
    for (int b = 0; b < 30; ++b) image.write(b / 6, b % 6, 0, blockBits(specs[b]));
    const DecodedSegment d = decodeWith(*portable, image.bytes.data());
    EXPECT_EQ(d.coefficients[0], -16384);
    EXPECT_EQ(d.coefficients[c.run + 1], c.expected);
    EXPECT_EQ(decodeWith(*fast, image.bytes.data()).coefficients, d.coefficients);
  }
}

TEST_F(SegmentDecodeTest, Pass3SharesTheFreeBitsOfTheWholeSegment) {
  // Macroblocks 0 and 3 fill their own areas and need more: macroblock 0's
  // block 2 takes most of what macroblock 1 left, macroblock 3's blocks take
  // the rest of it and go on in macroblock 2's free bits.
  SegmentImage image;
  Rng rng(5);
  std::vector<BlockSpec> specs = shortBlocks(30);
  const int areaBits[6] = {112, 112, 112, 112, 80, 80};
  for (int j = 0; j < 6; ++j) specs[j] = blockOfLength(areaBits[j] + (j == 2 ? 400 : 0), j);
  for (int j = 0; j < 6; ++j) specs[18 + j] = blockOfLength(areaBits[j], 18 + j);
  specs[18] = blockOfLength(112 + 160, 18);
  specs[20] = blockOfLength(112 + 20, 20);
  std::vector<std::string> strings;
  for (const BlockSpec& s : specs) strings.push_back(blockBits(s));
  ASSERT_TRUE(packSegment(image, strings, rng));
  for (int i = 0; i < 5; ++i) image.setQno(i, 0);
  expectBoth(image, specs, {0, 0, 0, 0, 0});
}

TEST_F(SegmentDecodeTest, UnfinishedBlocksKeepWhatTheirCodesGave) {
  // Every area is full and no block ends; blocks 1 of each macroblock stop in
  // the middle of a code whose bits are then dropped.
  SegmentImage image;
  std::vector<BlockSpec> specs;
  for (int b = 0; b < 30; ++b) {
    const int area = b % 6 < 4 ? 112 : 80;
    BlockSpec block = blockOfLength(area + 4, b);  // + 4: the end-of-block code
    block.endOfBlock = false;
    if (b % 6 == 1) block.codes.back() = {0, 9};  // 8 bits, the last 4 beyond the area
    image.writeHome(b, blockBits(block));
    if (b % 6 == 1) block.codes.pop_back();
    specs.push_back(block);
  }
  expectBoth(image, specs, {0, 0, 0, 0, 0});
}

// The scan index after a block's codes.
int nextIndex(const BlockSpec& block) {
  int index = 1;
  for (auto [run, amplitude] : block.codes) index += run + 1;
  return index;
}

// Blocks 0 and 1 of macroblock 0: block 0 has a code that lands on index 64;
// block 1 needs 20 bits beyond its home area.
struct Index64Segment {
  SegmentImage image;
  std::vector<BlockSpec> specs = shortBlocks(30);
};

TEST_F(SegmentDecodeTest, CodeLandingOnIndex64InsideTheArea) {
  Index64Segment s;
  // Index 1, then a run escape to 63, then (0, 5) and (0, 3) on index 64.
  const std::string block0 = blockHeader(5, 0, 2) + codeFor(0, 1) + runEscape(61) + codeFor(0, 5) +
                             codeFor(0, 3) + kEndOfBlock;
  s.specs[0] = BlockSpec{5, 0, 2, {{0, 1}, {61, 0}}};
  // Block 1 fills its area up to a code boundary and has 15 bits more.
  s.specs[1] = blockOfLength(116, 1);
  for (int k = 0; k < 5; ++k) s.specs[1].codes.push_back({0, 1});
  const std::string block1 = blockBits(s.specs[1]);
  for (int b = 2; b < 30; ++b) s.image.writeHome(b, blockBits(s.specs[b]));
  int end = s.image.write(0, 0, 0, block0);
  s.image.write(0, 1, 0, block1.substr(0, 112));
  s.image.write(0, 0, end, block1.substr(112));

  // Both skip the codes on 64; block 1 then finds its tail after block 0's end.
  for (const SegmentCoder* coder : {portable.get(), fast.get()}) {
    const DecodedSegment d = decodeWith(*coder, s.image.bytes.data(), true);
    for (int b = 0; b < 30; ++b) EXPECT_EQ(blockOf(d, b), expectedBlock(s.specs[b], 0)) << b;
    EXPECT_EQ(d.check.macroblock[0], kSegmentCodePast63 | kSegmentFaultAtHome | kSegmentContinued);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(d.check.macroblock[i], 0) << i;
    // The fault is in block 0's home area; block 1 went on after 112 bits.
    EXPECT_EQ(d.check.block[0], kSegmentCodePast63 | kSegmentFaultAtHome);
    EXPECT_EQ(d.check.homeEnd[0], 64);
    EXPECT_EQ(d.check.block[1], kSegmentContinued);
    EXPECT_EQ(d.check.homeEnd[1], nextIndex(blockOfLength(116, 1)));
    EXPECT_EQ(d.check.block[2], 0);
  }
}

TEST_F(SegmentDecodeTest, CodeLandingOnIndex64AtTheEndOfTheHomeArea) {
  // Block 0: a run escape to index 35, 28 codes up to 63 and (0, 1) on 64
  // ending with the area; blocks 1 and 2 continue in area 1's free bits.
  for (bool runZeroNext : {false, true}) {
    SCOPED_TRACE(runZeroNext);
    Index64Segment s;
    s.specs[0] = BlockSpec{-3, 0, 0, {{34, 0}}};
    for (int k = 0; k < 28; ++k) s.specs[0].codes.push_back({0, 1});
    const std::string block0 = blockBits(s.specs[0]).substr(0, 109) + codeFor(0, 1);
    ASSERT_EQ(block0.size(), 112u);
    s.specs[1] = blockOfLength(40, 1);
    s.specs[2] = blockOfLength(116, 2);  // 112 bits up to a code boundary, then 16 more
    for (int k = 0; k < 4; ++k) s.specs[2].codes.push_back({0, -1});
    for (int b = 2; b < 30; ++b) s.image.writeHome(b, blockBits(s.specs[b]));
    s.image.write(0, 0, 0, block0);
    int end = s.image.write(0, 1, 0, blockBits(s.specs[1]));
    // Block 0's next code: (0, 2) on index 64 or its end of block; then block 2.
    if (runZeroNext) end = s.image.write(0, 1, end, codeFor(0, 2));
    end = s.image.write(0, 1, end, kEndOfBlock);
    s.image.write(0, 1, end, blockBits(s.specs[2]).substr(112));

    for (const SegmentCoder* coder : {portable.get(), fast.get()}) {
      const DecodedSegment d = decodeWith(*coder, s.image.bytes.data(), true);
      for (int b = 0; b < 30; ++b) EXPECT_EQ(blockOf(d, b), expectedBlock(s.specs[b], 0)) << b;
      // Block 0 lands on 64 at home, and goes on in area 1 (as blocks 1 and 2 do).
      EXPECT_EQ(d.check.block[0], kSegmentCodePast63 | kSegmentFaultAtHome | kSegmentContinued);
      EXPECT_EQ(d.check.homeEnd[0], 64);
    }
  }
}

// Random blocks whose bit strings add up to at most budgetBits.
std::vector<BlockSpec> randomBlocks(Rng& rng, int count, int budgetBits) {
  std::vector<BlockSpec> specs;
  std::vector<int> lengths;
  for (int b = 0; b < count; ++b) {
    BlockSpec block;
    block.dc = rng.range(-256, 255);
    block.mode = rng.range(0, 1);
    block.blockClass = rng.range(0, 3);
    // Some macroblocks are busy, some nearly empty.
    const int load = (b / 6 + static_cast<int>(rng.next() % 3)) % 4;
    const int codes = rng.range(0, 6 + 12 * load);
    int index = 1;
    for (int k = 0; k < codes && index < 64; ++k) {
      const int run = rng.range(0, 15) < 12 ? rng.range(0, 3) : rng.range(0, 20);
      if (index + run > 63) break;
      int magnitude = rng.range(0, 15) < 13 ? rng.range(1, 8) : rng.range(1, 255);
      block.codes.push_back({run, rng.range(0, 1) ? -magnitude : magnitude});
      index += run + 1;
    }
    specs.push_back(block);
    lengths.push_back(static_cast<int>(blockBits(block).size()));
  }
  // Too much for the segment: shorten random blocks.
  int total = 0;
  for (int n : lengths) total += n;
  while (total > budgetBits) {
    const int b = rng.range(0, count - 1);
    if (specs[b].codes.empty()) continue;
    specs[b].codes.pop_back();
    const int n = static_cast<int>(blockBits(specs[b]).size());
    total -= lengths[b] - n;
    lengths[b] = n;
  }
  return specs;
}

int segmentCapacity(std::int32_t rate) {
  return rate == kRate50 ? 5 * (2 * 112 + 2 * 80 + 2 * 96) : 5 * (4 * 112 + 2 * 80);
}

TEST_F(SegmentDecodeTest, RandomWellFormedSegmentsDecodeExactlyInBothCoders) {
  Rng rng(6);
  for (std::int32_t rate : {kRate25, kRate50}) {
    useRate(rate);
    for (int trial = 0; trial < 1500; ++trial) {
      SegmentImage image(rate);
      std::vector<BlockSpec> specs = randomBlocks(rng, 5 * image.blocks, segmentCapacity(rate));
      std::vector<std::string> strings;
      for (const BlockSpec& s : specs) strings.push_back(blockBits(s));
      ASSERT_TRUE(packSegment(image, strings, rng));
      std::vector<int> qnos;
      for (int i = 0; i < 5; ++i) {
        qnos.push_back(rng.range(0, 15));
        image.setQno(i, qnos.back());
      }
      expectBoth(image, specs, qnos);
      if (HasFailure()) {
        ADD_FAILURE() << "rate " << rate << " trial " << trial;
        return;
      }
    }
  }
}

// Malformed segments: random bytes (plain, mostly ones, mostly zeros) and
// well-formed segments with a few flipped bits. The coders agree on every one,
// and well-formed ones report nothing wrong.
TEST_F(SegmentDecodeTest, MalformedSegmentsDecodeAlikeInBothCoders) {
  Rng rng(7);
  for (std::int32_t rate : {kRate25, kRate50}) {
    useRate(rate);
    int flagged[4] = {};
    for (int trial = 0; trial < 12000; ++trial) {
      const int style = trial % 4;
      SegmentImage image(rate);
      if (style < 3) {
        for (std::uint8_t& b : image.bytes) {
          const std::uint8_t r = static_cast<std::uint8_t>(rng.next());
          b = style == 0 ? r : style == 1 ? static_cast<std::uint8_t>(r | rng.next()) : r & 0x9F;
        }
      } else {
        std::vector<BlockSpec> specs = randomBlocks(rng, 5 * image.blocks, segmentCapacity(rate));
        std::vector<std::string> strings;
        for (const BlockSpec& block : specs) strings.push_back(blockBits(block));
        ASSERT_TRUE(packSegment(image, strings, rng));
        const DecodedSegment clean = decodeWith(*fast, image.bytes.data(), true);
        for (std::uint8_t flags : clean.check.macroblock) {
          ASSERT_EQ(flags & (kSegmentCodePast63 | kSegmentNoEnd), 0) << "trial " << trial;
        }
        for (int k = rng.range(1, 4); k > 0; --k) {
          image.bytes[rng.range(0, kSegmentBytes - 1)] ^=
              static_cast<std::uint8_t>(1 << rng.range(0, 7));
        }
      }
      const DecodedSegment p = decodeWith(*portable, image.bytes.data(), true);
      const DecodedSegment f = decodeWith(*fast, image.bytes.data(), true);
      ASSERT_EQ(p.coefficients, f.coefficients) << "rate " << rate << " trial " << trial;
      ASSERT_EQ(p.modeWord, f.modeWord);
      ASSERT_EQ(0, std::memcmp(&p.check, &f.check, sizeof p.check)) << "trial " << trial;
      ASSERT_EQ(decodeWith(*fast, image.bytes.data()).coefficients, f.coefficients);
      for (std::uint8_t flags : p.check.macroblock) {
        if (flags & (kSegmentCodePast63 | kSegmentNoEnd)) ++flagged[style];
      }
    }
    // Each kind of damage shows as inconsistencies somewhere.
    for (int style = 0; style < 4; ++style) EXPECT_GT(flagged[style], 150) << style;
  }
}

}  // namespace
}  // namespace kelodv::test
