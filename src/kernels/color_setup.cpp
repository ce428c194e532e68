#include "kernels/color_setup.h"

#include "kelodv/pixel_format.h"

namespace kelodv {
namespace {

constexpr std::uint32_t kChroma422 = 0x2;
constexpr std::uint32_t kChroma420 = 0x4;

std::int32_t bit(std::uint32_t flags, std::uint32_t mask) {
  return (flags & mask) != 0 ? 1 : 0;
}

// Offset of the second field's first line from the first field's, gap
// included. Worked in 64 bits: a huge gap wraps instead of overflowing.
std::int64_t secondFieldOffset(std::int32_t geometry, std::uint32_t flags, std::int32_t fieldGap,
                               bool* gapApplied) {
  const std::int64_t step = pixel_format::geometryStep(geometry);
  const std::int64_t count = pixel_format::geometryCount(geometry);
  std::int64_t second = (count * step) >> 1;
  *gapApplied = fieldGap != 0 && pixel_format::isFieldSeparated(flags);
  if (*gapApplied) second += second < 0 ? -std::int64_t{fieldGap} : std::int64_t{fieldGap};
  return second;
}

// Even lines walk the first field, odd lines the second.
void fillRowOffsets(std::int32_t* offsets, int lines, std::int64_t step, std::int64_t second) {
  for (int r = 0; r < lines; ++r) {
    const std::int64_t offset = (r & 1 ? second : 0) + (r >> 1) * step;
    offsets[r] = static_cast<std::int32_t>(offset);
  }
}

}  // namespace

void setupDecodeColor(ColorSetup* cs, std::int32_t geometry, std::uint32_t flags,
                      std::int32_t fieldGap, std::int32_t system) {
  cs->decodeGeometry = geometry;
  cs->decodeFlags = flags;
  cs->decode420 = bit(flags, kChroma420);
  cs->decode422 = bit(flags, kChroma422);
  cs->decode411 = (cs->decode420 | cs->decode422) ? 0 : 1;
  cs->decodeLumaBlocks = 4 >> cs->decode422;
  cs->decodeFull = bit(flags, pixel_format::kScaleFull);
  cs->decodeByteOrder = bit(flags, pixel_format::kByteOrder);
  cs->decodeTwoByte = bit(flags, pixel_format::kTwoBytePixels);
  cs->decodeSecondField = bit(flags, pixel_format::kLayoutInterleavedSecondField);
  cs->decodeFieldGap = fieldGap;
  cs->decodeSystem = system;

  bool gapApplied = false;
  const std::int64_t second = secondFieldOffset(geometry, flags, fieldGap, &gapApplied);
  cs->narrowClamp = gapApplied ? 1 : 0;
  const int lines = (8 << cs->decodeFull) >> cs->decode422;
  fillRowOffsets(cs->rowOffsets, lines, pixel_format::geometryStep(geometry), second);

  for (int b = 0; b < 4; ++b) {
    cs->blockFlagsX[b] = cs->decodeFull;
    cs->blockFlagsY[b] = cs->decodeFull;
  }
  // Four-block macroblocks have no chroma in slots 4 and 5: leave them be.
  if (!cs->decode422) {
    for (int b = 4; b < 6; ++b) {
      cs->blockFlagsX[b] = cs->decode411 ? 1 : cs->decodeFull;
      cs->blockFlagsY[b] = cs->decode411 ? cs->decodeFull : 1;
    }
  }

  const bool force248 = (flags & pixel_format::kForceDct248) != 0;
  const bool force88 = (flags & pixel_format::kForceDct88) != 0;
  cs->lastBlock = (force248 && force88) ? -1 : (force88 ? 0 : cs->decodeLumaBlocks + 1);
}

ColorSetup* setupEncodeColor(ColorSetup* cs, std::int32_t geometry, std::uint32_t flags,
                             std::int32_t fieldGap) {
  cs->encode420 = bit(flags, kChroma420);
  cs->encode422 = bit(flags, kChroma422);
  cs->encode411 = (cs->encode420 | cs->encode422) ? 0 : 1;
  cs->encodeByteOrder = bit(flags, pixel_format::kByteOrder);
  cs->encodeTwoByte = bit(flags, pixel_format::kTwoBytePixels);
  cs->encodeForceDct88 = bit(flags, pixel_format::kForceDct88);
  cs->encodeForceDct248 = bit(flags, pixel_format::kForceDct248);
  cs->encodeForcedMode = cs->encodeForceDct248 ^ cs->encodeForceDct88;
  cs->encodeFullRangeInput = cs->encodeForceDct248 | cs->encodeForceDct88;
  cs->encodeLumaBlocks = 4 >> cs->encode422;
  // One control: its mode on the first block only; both: no block.
  cs->encodeLastBlock = cs->encodeForcedMode    ? 0
                        : cs->encodeForceDct248 ? -1
                                                : cs->encodeLumaBlocks + 1;

  bool gapApplied = false;
  const std::int64_t second = secondFieldOffset(geometry, flags, fieldGap, &gapApplied);
  const std::uint32_t step = pixel_format::geometryStep(geometry);
  const int lines = 16 >> cs->encode422;
  fillRowOffsets(cs->encodeRowOffsets, lines, step, second);
  // The table closes with a copy of its last line.
  cs->encodeRowOffsets[lines] = cs->encodeRowOffsets[lines - 1];
  cs->encodeRowStep = static_cast<std::int32_t>(step);
  cs->encodeSecondField = static_cast<std::int32_t>(second);
  return cs;
}

}  // namespace kelodv
