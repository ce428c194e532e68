#include "kelodv/pixel_format.h"

#include <gtest/gtest.h>

#include "kelodv/codec.h"

namespace kelodv {
namespace {

using namespace pixel_format;

TEST(GeometryWord, EncodesStepAndFieldOffset) {
  struct Case {
    std::int32_t step, count, word;
  };
  const Case cases[] = {
      // Interleaved 720 pixels of 4 bytes: two lines per field step, the
      // second field one line down.
      {2 * 720 * 4, 1, 5760 + (1 << 16)},
      // Field-separated, 576 lines of 1440 bytes, first field first.
      {1440, 576, 1440 + (576 << 16)},
      // Second field stored first: negative count.
      {1440, -576, static_cast<std::int32_t>(1440u + (static_cast<std::uint32_t>(-576) << 16))},
      {0xFFFF, -1, -1},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::int32_t word = makeGeometry(c.step, c.count);
    EXPECT_EQ(word, c.word) << c.step << " " << c.count;
    EXPECT_EQ(geometryStep(word), static_cast<std::uint32_t>(c.step));
    EXPECT_EQ(geometryCount(word), c.count);
  }
}

TEST(PixelFormatWord, SystemWordsDecodeAsDocumented) {
  EXPECT_TRUE(isFourByte(kComponentDecode));
  EXPECT_EQ(layout(kComponentDecode), kLayoutInterleaved);
  EXPECT_EQ(scale(kComponentDecode), kScaleFull);
  EXPECT_EQ(kComponentEncode, kComponentDecode | kEncodeMark);

  EXPECT_TRUE(isTwoByte(kEngineDefaultDecode));
  EXPECT_EQ(layout(kEngineDefaultDecode), kLayoutInterleavedAlt);
  EXPECT_EQ(scale(kEngineDefaultDecode), kScaleHalf);
  EXPECT_TRUE(isTwoByte(kEngineDefaultEncode));
  EXPECT_EQ(layout(kEngineDefaultEncode), kLayoutInterleaved);
  EXPECT_NE(kEngineDefaultEncode & kEncodeMark, 0u);

  for (PixelFormatFlags word :
       {kComponentDecode, kComponentEncode, kEngineDefaultDecode, kEngineDefaultEncode}) {
    EXPECT_FALSE(isFieldSeparated(word)) << std::hex << word;
    EXPECT_EQ(word & (kForceDct248 | kForceDct88 | kChromaMask | kByteOrder), 0u)
        << std::hex << word;
  }
  EXPECT_TRUE(isFieldSeparated(kComponentDecode ^ kLayoutInterleaved ^ kLayoutFieldsFirstFirst));
  EXPECT_TRUE(isFieldSeparated(kLayoutFieldsSecondFirst));
}

TEST(PixelFormatWord, ChromaCodeStaysInItsBits) {
  for (std::int32_t chroma : {kChroma411, kChroma420, kChroma422}) {
    const PixelFormatFlags word = kComponentDecode | static_cast<PixelFormatFlags>(chroma);
    EXPECT_EQ(word & kChromaMask, static_cast<PixelFormatFlags>(chroma));
    EXPECT_EQ(word & ~kChromaMask, kComponentDecode);
  }
  // The groups do not overlap.
  const std::uint32_t groups[] = {kChromaMask, kPixelSizeMask, kByteOrder,  kLayoutMask,
                                  kScaleMask,  kForceDct248,   kForceDct88, kEncodeMark};
  std::uint32_t seen = 0;
  for (std::uint32_t g : groups) {
    EXPECT_EQ(seen & g, 0u) << std::hex << g;
    seen |= g;
  }
}

}  // namespace
}  // namespace kelodv
