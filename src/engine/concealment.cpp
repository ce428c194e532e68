// Damage finding during a frame decode, and concealment of the damaged
// macroblocks from the previous picture.
#include "kelodv/concealment.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "engine/format_checks.h"
#include "engine/frame_layout.h"
#include "kernels/rgb_levels.h"

namespace kelodv {

namespace {

constexpr std::uint8_t kMidGrey = 0x80;

DVEngine* engineOf(DVCodecInterface* codec) {
  auto* object = dynamic_cast<DVCodecObject*>(codec);
  return object != nullptr ? object->engine() : nullptr;
}

constexpr std::uint8_t kBlockFault = kSegmentCodePast63 | kSegmentNoEnd;

void clearCoefficients(std::int16_t* block, int from) {
  std::memset(block + from, 0, std::size_t(kBlockCoefficients - from) * sizeof(std::int16_t));
}

// Reasons for the five macroblocks of one segment, and the repair of its
// coefficients. Lost and erroneous macroblocks lose everything (their pixels
// are concealed later). In the others, a block whose codes went wrong keeps
// what its home area gave before the fault (only its DC when the fault came
// there), since a damaged bit spoils the codes after it, not those before.
// Blocks that read the segment's free bits, or their macroblock's next to
// such a block, keep their home area's coefficients: once something in the
// segment is damaged, those bits may not be their own.
void repairSegment(const std::uint8_t* segment, const std::uint8_t* lost, const SegmentCheck& check,
                   std::int32_t blocksPerMacroblock, std::int16_t* coefficients,
                   std::uint32_t& modeWord, std::int32_t staBlocks[16],
                   std::uint8_t reasons[kMacroblocksPerSegment]) {
  bool anyDamaged = false;
  for (int p = 0; p < kMacroblocksPerSegment; ++p) {
    std::uint8_t reason = 0;
    if (lost != nullptr && lost[p] != 0) {
      reason = kDamageLost;
    } else {
      const unsigned sta = segment[kDifBlockBytes * p + 3] >> 4;
      ++staBlocks[sta];
      if (staMarksError(sta)) reason |= kDamageStaError;
      if (check.macroblock[p] & kBlockFault) reason |= kDamageInconsistent;
    }
    reasons[p] = reason;
    anyDamaged = anyDamaged || reason != 0;
  }
  if (!anyDamaged) return;
  for (int p = 0; p < kMacroblocksPerSegment; ++p) {
    std::int16_t* blocks = coefficients + p * blocksPerMacroblock * kBlockCoefficients;
    if (reasons[p] & kDamageConcealed) {
      // No coefficients: the output kernel writes the mid grey of a flat block.
      for (int j = 0; j < blocksPerMacroblock; ++j)
        clearCoefficients(blocks + kBlockCoefficients * j, 0);
      modeWord &= ~(((1u << blocksPerMacroblock) - 1) << (p * blocksPerMacroblock));
      continue;
    }
    const bool faulty = (reasons[p] & kDamageInconsistent) != 0;
    for (int j = 0; j < blocksPerMacroblock; ++j) {
      const int b = p * blocksPerMacroblock + j;
      const std::uint8_t flags = check.block[b];
      if (flags & kBlockFault) {
        clearCoefficients(blocks + kBlockCoefficients * j,
                          flags & kSegmentFaultAtHome ? 1 : check.homeEnd[b]);
      } else if ((flags & kSegmentSharedBits) || (faulty && (flags & kSegmentContinued))) {
        clearCoefficients(blocks + kBlockCoefficients * j, check.homeEnd[b]);
        reasons[p] |= kDamageSharedBits;
      }
    }
  }
}

}  // namespace

int DVEngine::decodeFrameWithDamage(const std::uint8_t* frame, std::uint8_t* destination,
                                    PixelFormatFlags format, std::uint32_t flags,
                                    FrameDamage& damage) {
  const std::uint8_t* lostBlocks = damage.lostBlocks;
  damage = FrameDamage{};
  damage.lostBlocks = lostBlocks;
  if (const int status = beginFrameDecode(frame, format, flags); status != kStatusOk) {
    return status;
  }
  damage.system = system;
  damage.chroma = decode.chroma;

  const std::int32_t blocksPerMacroblock = decode.lumaBlocks + kChromaBlocks;
  const std::int32_t segments = decode.sequences * kSegmentsPerSequence;
  for (std::int32_t g = 0; g < segments; ++g) {
    const std::int32_t offset = SegmentOffsetTable[g];
    const std::uint8_t* segment = frame + offset;
    std::uint32_t modeWord = 0;
    SegmentCheck check{};
    Kernels.clearSegmentBlocks(coefficients.get(), segmentCoefficientBytes, segment);
    coder->decodeVideoSegmentChecked(segment, coefficients.get(), &modeWord, &check);

    // DIF blocks of a sequence are numbered from its first byte.
    const std::int32_t block = offset / kDifSequenceBytes * kDifBlocksPerSequence +
                               offset % kDifSequenceBytes / kDifBlockBytes;
    std::uint8_t* reasons = damage.macroblockDamage + kMacroblocksPerSegment * g;
    repairSegment(segment, lostBlocks != nullptr ? lostBlocks + block : nullptr, check,
                  blocksPerMacroblock, coefficients.get(), modeWord, damage.staBlocks, reasons);
    for (int p = 0; p < kMacroblocksPerSegment; ++p) {
      if (reasons[p] & kDamageConcealed) {
        reasons[p] |= kDamageReplace;
        ++damage.concealedMacroblocks;
      } else if (reasons[p] != 0) {
        ++damage.repairedMacroblocks;
      }
    }
    outputSegment(g, destination, modeWord);
  }
  endFrameDecode(destination);
  return kStatusOk;
}

int DVEngine::concealFromPrevious(const FrameDamage& damage, const std::uint8_t* previous,
                                  std::uint8_t* destination, PixelFormatFlags format,
                                  std::uint32_t flags) {
  if (!globalTablesReady() || !ready) return kStatusNotReady;
  const bool chromaFits =
      damage.chroma == kChroma411 || (damage.chroma == kChroma420 && system == kSystem625);
  if (damage.system != system || !chromaFits) return kStatusBadArgument;
  if (!validDecodeWord(format)) return kStatusFiftyMbit;
  updateDecodeConfiguration(kRate25, damage.chroma, format, flags);
  if (!decodeKernel || !decode.map || !decode.stepFits) return kStatusFiftyMbit;
  if (damage.concealedMacroblocks == 0) return kStatusOk;

  // The pixel the decoder writes for a flat mid-level block.
  std::uint8_t grey[4] = {kMidGrey, kMidGrey, kMidGrey, kMidGrey};
  if (pixel_format::isFourByte(format)) {
    // Final RGB pixels (engine_options.h): their levels and opaque alpha.
    if (decodeRgbOutput == kRgbOutputFull) std::fill(grey, grey + 4, kFullRangeLevels[kMidGrey]);
    grey[decode.byteOrder != 0 ? 0 : 3] = decodeRgbOutput != kRgbOutputComponent ? 255 : 0;
  }
  const std::int32_t pixelBytes = 1 << decode.pixelShift;

  const std::int32_t macroblocks = decode.sequences * kMacroblocksPerSequence;
  for (std::int32_t m = 0; m < macroblocks; ++m) {
    if ((damage.macroblockDamage[m] & (kDamageConcealed | kDamageReplace)) == 0) continue;
    const MacroblockPlacement& r = decode.map[m];
    const bool square = decode.chroma == kChroma420 || r.edge != 0;
    const std::int32_t lines =
        (square ? kSquareMacroblockSize : kWideMacroblockLines) >> decode.scaleShift;
    const std::int32_t bytes =
        ((square ? kSquareMacroblockSize : kWideMacroblockWidth) >> decode.scaleShift)
        << decode.pixelShift;
    std::uint8_t* pixels = macroblockPixels(destination, r);
    const std::ptrdiff_t at = pixels - destination;
    for (std::int32_t line = 0; line < lines; ++line) {
      std::uint8_t* out = pixels + colorSetup->rowOffsets[line];
      if (previous != nullptr) {
        std::memmove(out, previous + at + colorSetup->rowOffsets[line], std::size_t(bytes));
        continue;
      }
      for (std::int32_t x = 0; x < bytes; x += pixelBytes) std::memcpy(out + x, grey, pixelBytes);
    }
  }
  return kStatusOk;
}

int decodeFrameWithDamage(DVCodecInterface* codec, const std::uint8_t* frame,
                          std::uint8_t* destination, PixelFormatFlags format, std::uint32_t flags,
                          FrameDamage* damage) {
  if (damage == nullptr) return kStatusBadArgument;
  DVEngine* engine = engineOf(codec);
  if (engine == nullptr || frame == nullptr || destination == nullptr) {
    const std::uint8_t* lostBlocks = damage->lostBlocks;
    *damage = FrameDamage{};
    damage->lostBlocks = lostBlocks;
    return kStatusBadArgument;
  }
  return engine->decodeFrameWithDamage(frame, destination, format, flags, *damage);
}

int concealFromPrevious(DVCodecInterface* codec, const FrameDamage& damage,
                        const std::uint8_t* previousPicture, std::uint8_t* destination,
                        PixelFormatFlags format, std::uint32_t flags) {
  DVEngine* engine = engineOf(codec);
  if (engine == nullptr || destination == nullptr) return kStatusBadArgument;
  return engine->concealFromPrevious(damage, previousPicture, destination, format, flags);
}

}  // namespace kelodv
