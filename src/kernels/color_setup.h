// The block through which the engine tells the kernels how the caller's
// pixels are laid out. One per engine, 32-byte aligned.
#pragma once

#include <cstdint>

namespace kelodv {

struct alignas(32) ColorSetup {
  // StagingMacroblock of the 4-byte output kernels: int16 Y0,Cb,Y1,Cr per
  // pixel pair, level * 64.
  std::uint8_t staging[1024];

  // Decode side (setupDecodeColor).
  std::int32_t decodeGeometry;
  std::uint32_t decodeFlags;
  std::int32_t decodeLumaBlocks;
  std::int32_t decodeFull;
  std::int32_t decode420;
  std::int32_t decode422;
  std::int32_t decode411;
  std::int32_t decodeByteOrder;
  std::int32_t decodeTwoByte;
  std::int32_t decodeSecondField;
  std::int32_t blockFlagsX[6];
  std::int32_t blockFlagsY[6];
  std::int32_t lastBlock;
  std::int32_t rowOffsets[16];
  std::int32_t narrowClamp;
  std::int32_t decodeFieldGap;
  std::int32_t decodeSystem;
  // kRgbOutput* (kernels/rgb_levels.h): 4-byte pixels as the component
  // takes them, or final pixels with an opaque alpha. Set by the engine
  // after setupDecodeColor, which leaves it alone.
  std::int32_t decodeRgbOutput;
  // 1 while full-range output meets the seam post-pass (kernels/rgb_levels.h).
  std::int32_t decodeDeferSeamPixels;

  // Encode side (setupEncodeColor).
  std::int32_t encode420;
  std::int32_t encode422;
  std::int32_t encode411;
  std::int32_t encodeByteOrder;
  std::int32_t encodeTwoByte;
  std::int32_t encodeForcedMode;
  std::int32_t encodeForceDct88;
  std::int32_t encodeForceDct248;
  // 2-byte input through the 0..255 clamp rather than 1..254: either mode
  // control given with the format. Kept apart from the two above, which the
  // engine also sets to read a segment's other DCT mode.
  std::int32_t encodeFullRangeInput;
  std::int32_t encodeLumaBlocks;
  std::int32_t encodeLastBlock;
  std::int32_t encodeRowOffsets[17];
  std::int32_t encodeRowStep;
  std::int32_t encodeSecondField;
  // kFineFractionBits (kernels/fdct.h) for coefficients in quarters, as the
  // rate-distortion search takes them, else 0. Set by the engine after
  // setupEncodeColor, which leaves it alone.
  std::int32_t encodeFractionBits;
};

// flags = the decode format | its chroma code | the byte order.
void setupDecodeColor(ColorSetup* cs, std::int32_t geometry, std::uint32_t flags,
                      std::int32_t fieldGap, std::int32_t system);
// flags = the encode format | its chroma code | the byte order.
ColorSetup* setupEncodeColor(ColorSetup* cs, std::int32_t geometry, std::uint32_t flags,
                             std::int32_t fieldGap);

}  // namespace kelodv
