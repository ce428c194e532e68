#include "kernels/color_setup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kelodv/pixel_format.h"

namespace kelodv {
namespace {

namespace pf = pixel_format;

constexpr std::int32_t kSentinel = 0x5A5A5A5A;

ColorSetup* freshSetup() {
  static ColorSetup cs;
  std::memset(&cs, 0x5A, sizeof cs);
  return &cs;
}

TEST(SetupDecodeColor, InterleavedFrameLinesFollowEachOther) {
  ColorSetup* cs = freshSetup();
  const std::uint32_t flags = pf::kComponentDecode | 8 | pf::kByteOrder;
  setupDecodeColor(cs, pf::makeGeometry(5760, 1), flags, 0, 1);
  for (int r = 0; r < 16; ++r) EXPECT_EQ(cs->rowOffsets[r], 2880 * r);
  EXPECT_EQ(cs->narrowClamp, 0);
  EXPECT_EQ(cs->decodeGeometry, 5760 + (1 << 16));
  EXPECT_EQ(cs->decodeFlags, flags);
  EXPECT_EQ(cs->decodeFull, 1);
  EXPECT_EQ(cs->decode411, 1);
  EXPECT_EQ(cs->decode420, 0);
  EXPECT_EQ(cs->decode422, 0);
  EXPECT_EQ(cs->decodeLumaBlocks, 4);
  EXPECT_EQ(cs->decodeByteOrder, 1);
  EXPECT_EQ(cs->decodeTwoByte, 0);
  EXPECT_EQ(cs->decodeSecondField, 0);
  EXPECT_EQ(cs->decodeFieldGap, 0);
  EXPECT_EQ(cs->decodeSystem, 1);
  EXPECT_EQ(cs->lastBlock, 5);
}

TEST(SetupDecodeColor, FieldSeparatedLayoutsPlaceTheSecondFieldAcrossTheGap) {
  struct Case {
    std::uint32_t layout;
    std::int32_t count, gap;
    std::int32_t second;
    std::int32_t narrow;
  } cases[] = {
      {pf::kLayoutFieldsFirstFirst, 480, 100, 345700, 1},
      {pf::kLayoutFieldsFirstFirst, 480, 0, 345600, 0},
      // Second field stored first: before the first field, the gap further back.
      {pf::kLayoutFieldsSecondFirst, -480, 100, -345700, 1},
      {pf::kLayoutFieldsSecondFirst, -575, 3, -414003, 1},  // -(575 * 1440 / 2) - 3
      // Interleaved frames ignore the gap.
      {pf::kLayoutInterleaved, 1, 100, 720, 0},
  };
  for (const Case& c : cases) {
    ColorSetup* cs = freshSetup();
    const std::int32_t step = 1440;
    setupDecodeColor(cs, pf::makeGeometry(step, c.count),
                     pf::kTwoBytePixels | c.layout | pf::kScaleFull | 4, c.gap, 2);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(cs->rowOffsets[2 * i], i * step) << std::hex << c.layout;
      EXPECT_EQ(cs->rowOffsets[2 * i + 1], c.second + i * step) << std::hex << c.layout;
    }
    EXPECT_EQ(cs->narrowClamp, c.narrow) << std::hex << c.layout << std::dec << " gap " << c.gap;
    EXPECT_EQ(cs->decodeFieldGap, c.gap);
  }
}

TEST(SetupDecodeColor, ReducedSizesAndFourBlockMacroblocksSetFewerLines) {
  struct Case {
    std::uint32_t flags;
    int lines;
  } cases[] = {{pf::kScaleFull | 8, 16},
               {pf::kScaleHalf | 8, 8},
               {pf::kScaleQuarter | 4, 8},
               {pf::kScaleFull | 2, 8},
               {pf::kScaleHalf | 2, 4}};
  for (const Case& c : cases) {
    ColorSetup* cs = freshSetup();
    setupDecodeColor(cs, pf::makeGeometry(1000, 1), c.flags | pf::kTwoBytePixels, 0, 1);
    for (int r = 0; r < 16; ++r)
      EXPECT_EQ(cs->rowOffsets[r], r < c.lines ? 500 * r : kSentinel) << std::hex << c.flags;
  }
}

TEST(SetupDecodeColor, BlockFlagsFollowScaleAndChroma) {
  struct Case {
    std::uint32_t flags;
    std::int32_t x[6], y[6];
  } cases[] = {
      {pf::kScaleFull | 8, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
      {pf::kScaleHalf | 8, {0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 0, 0}},
      {pf::kScaleFull | 4, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
      {pf::kScaleQuarter | 4, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 1}},
      // Four-block macroblocks leave the chroma entries alone.
      {pf::kScaleHalf | 2, {0, 0, 0, 0, kSentinel, kSentinel}, {0, 0, 0, 0, kSentinel, kSentinel}},
  };
  for (const Case& c : cases) {
    ColorSetup* cs = freshSetup();
    setupDecodeColor(cs, pf::makeGeometry(1440, 1), c.flags | pf::kTwoBytePixels, 0, 2);
    for (int b = 0; b < 6; ++b) {
      EXPECT_EQ(cs->blockFlagsX[b], c.x[b]) << std::hex << c.flags << " block " << b;
      EXPECT_EQ(cs->blockFlagsY[b], c.y[b]) << std::hex << c.flags << " block " << b;
    }
  }
}

TEST(SetupColor, ControlBitsSetTheLastBlock) {
  struct Case {
    std::uint32_t bits;
    std::int32_t decode, encode, forced;
  } cases[] = {{0, 5, 5, 0},
               {pf::kForceDct88, 0, 0, 1},
               {pf::kForceDct248, 5, 0, 1},
               {pf::kForceDct248 | pf::kForceDct88, -1, -1, 0}};
  for (const Case& c : cases) {
    ColorSetup* cs = freshSetup();
    setupDecodeColor(cs, pf::makeGeometry(2880, 1), pf::kComponentDecode | 4 | c.bits, 0, 2);
    EXPECT_EQ(cs->lastBlock, c.decode) << std::hex << c.bits;
    EXPECT_EQ(setupEncodeColor(cs, pf::makeGeometry(2880, 1), pf::kComponentEncode | 4 | c.bits, 0),
              cs);
    EXPECT_EQ(cs->encodeLastBlock, c.encode) << std::hex << c.bits;
    EXPECT_EQ(cs->encodeForcedMode, c.forced) << std::hex << c.bits;
    EXPECT_EQ(cs->encodeForceDct248, (c.bits & pf::kForceDct248) ? 1 : 0);
    EXPECT_EQ(cs->encodeForceDct88, (c.bits & pf::kForceDct88) ? 1 : 0);
    EXPECT_EQ(cs->encodeFullRangeInput, (c.bits & (pf::kForceDct248 | pf::kForceDct88)) ? 1 : 0);
  }
  // Four-block macroblocks end one block earlier.
  ColorSetup* cs = freshSetup();
  setupDecodeColor(cs, pf::makeGeometry(2880, 1), pf::kComponentDecode | 2, 0, 1);
  setupEncodeColor(cs, pf::makeGeometry(2880, 1), pf::kComponentEncode | 2, 0);
  EXPECT_EQ(cs->decodeLumaBlocks, 2);
  EXPECT_EQ(cs->lastBlock, 3);
  EXPECT_EQ(cs->encodeLumaBlocks, 2);
  EXPECT_EQ(cs->encodeLastBlock, 3);
}

TEST(SetupEncodeColor, SourceLinesEndWithACopyOfTheLast) {
  struct Case {
    std::uint32_t flags;
    std::int32_t count, gap, second;
    int lines;
  } cases[] = {{pf::kLayoutInterleaved | 8, 1, 0, 720, 16},
               {pf::kLayoutFieldsFirstFirst | 4, 576, 40, 414760, 16},
               {pf::kLayoutFieldsSecondFirst | 4, -576, 40, -414760, 16},
               {pf::kLayoutInterleaved | 2, 1, 0, 720, 8}};
  for (const Case& c : cases) {
    ColorSetup* cs = freshSetup();
    const std::int32_t step = 1440;
    setupEncodeColor(cs, pf::makeGeometry(step, c.count),
                     c.flags | pf::kTwoBytePixels | pf::kByteOrder, c.gap);
    for (int r = 0; r < c.lines; ++r)
      EXPECT_EQ(cs->encodeRowOffsets[r], (r & 1 ? c.second : 0) + (r >> 1) * step)
          << std::hex << c.flags;
    EXPECT_EQ(cs->encodeRowOffsets[c.lines], cs->encodeRowOffsets[c.lines - 1]);
    EXPECT_EQ(cs->encodeRowStep, step);
    EXPECT_EQ(cs->encodeSecondField, c.second);
    EXPECT_EQ(cs->encodeTwoByte, 1);
    EXPECT_EQ(cs->encodeByteOrder, 1);
    EXPECT_EQ(cs->encode411 + 2 * cs->encode420 + 4 * cs->encode422,
              c.flags & 8 ? 1 : (c.flags & 4 ? 2 : 4));
    // The decode members stay as they were.
    EXPECT_EQ(cs->rowOffsets[0], kSentinel);
  }
}

}  // namespace
}  // namespace kelodv
