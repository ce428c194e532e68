#include <cstddef>
#include <cstring>

#include "engine/engine.h"
#include "engine/format_checks.h"
#include "engine/frame_layout.h"

namespace kelodv {

// Brings the decode configuration up to date for a frame of (rate, chroma)
// and the caller's format and byte order; recomputes and reapplies only what
// changed.
void DVEngine::updateDecodeConfiguration(std::int32_t rate, std::int32_t chroma,
                                         PixelFormatFlags format, std::uint32_t flags) {
  bool changed = false;
  if (frameFormatChanges(decode, system, rate, chroma)) {
    decode.rate = rate;
    decode.chroma = chroma;
    recomputeDecodeFormat();
    changed = true;
  }
  // The post-pass choice depends on the chroma too, so a format change of the
  // frame also refreshes the output configuration.
  if (format != decode.format || changed) {
    decode.format = format;
    recomputeDecodeOutput();
    changed = true;
  }
  const std::uint32_t byteOrder = flags & pixel_format::kByteOrder;
  if (changed || byteOrder != decode.byteOrder) {
    decode.byteOrder = byteOrder;
    applyDecodeColor();
  }
  if (coder->rate != decode.rate) coder->setRate(decode.rate);
}

int DVEngine::beginFrameDecode(const std::uint8_t* frame, PixelFormatFlags format,
                               std::uint32_t flags) {
  if (!globalTablesReady() || !ready) return kStatusNotReady;
  std::int32_t rate = 0, chroma = 0;
  const int detected = detectFrameFormat(frame, system, &rate, &chroma);
  if (rate == kRate50) return kStatusFiftyMbit;
  if (detected != 0) return detected;
  // Pixel sizes and scales the output kernels do not know are refused like a
  // 50 Mbit/s frame: nothing is written and the configuration stays as it was.
  if (!validDecodeWord(format)) return kStatusFiftyMbit;

  updateDecodeConfiguration(rate, chroma, format, flags);
  if (!decodeKernel || !decode.map || !decode.stepFits) return kStatusFiftyMbit;
  return kStatusOk;
}

std::uint8_t* DVEngine::macroblockPixels(std::uint8_t* destination,
                                         const MacroblockPlacement& r) const {
  return destination + decode.baseOffset + std::ptrdiff_t{r.y} * decode.lineBytes +
         (std::ptrdiff_t{r.x >> decode.scaleShift} << decode.pixelShift);
}

void DVEngine::outputSegment(std::int32_t g, std::uint8_t* destination, std::uint32_t modeWord) {
  const std::int32_t blocksPerMacroblock = decode.lumaBlocks + kChromaBlocks;
  const MacroblockPlacement* records = decode.map + kMacroblocksPerSegment * g;
  int p = 0;
  if (decodePairKernel != nullptr && blocksPerMacroblock == 6) {
    // Pairs, so that a routine can transform both macroblocks' blocks at once.
    for (; p + 1 < kMacroblocksPerSegment; p += 2) {
      const MacroblockPlacement& a = records[p];
      const MacroblockPlacement& b = records[p + 1];
      decodePairKernel(coefficients.get() + p * 6 * kBlockCoefficients, colorSetup.get(),
                       macroblockPixels(destination, a), macroblockPixels(destination, b), modeWord,
                       a.edge, b.edge);
      modeWord >>= 12;
    }
  }
  for (; p < kMacroblocksPerSegment; ++p) {
    const MacroblockPlacement& r = records[p];
    decodeKernel(coefficients.get() + p * blocksPerMacroblock * kBlockCoefficients,
                 colorSetup.get(), macroblockPixels(destination, r), modeWord, r.edge);
    modeWord >>= blocksPerMacroblock;
  }
}

void DVEngine::endFrameDecode(std::uint8_t* destination) {
  if (decodePostPass) {
    Kernels.smoothMacroblockSeams(colorSetup.get(), destination + decode.baseOffset);
    Kernels.expandDeferredSeamPixels(colorSetup.get(), destination + decode.baseOffset);
  }
  Kernels.finishFrame();
}

int DVEngine::decodeFrame(const std::uint8_t* frame, std::uint8_t* destination,
                          PixelFormatFlags format, std::uint32_t flags) {
  if (const int status = beginFrameDecode(frame, format, flags); status != kStatusOk) {
    return status;
  }
  const std::int32_t segments = decode.sequences * kSegmentsPerSequence;
  std::uint32_t modeWord = 0;
  for (std::int32_t g = 0; g < segments; ++g) {
    const std::uint8_t* segment = frame + SegmentOffsetTable[g];
    Kernels.clearSegmentBlocks(coefficients.get(), segmentCoefficientBytes, segment);
    coder->decodeVideoSegment(segment, coefficients.get(), &modeWord);
    outputSegment(g, destination, modeWord);
  }
  endFrameDecode(destination);
  return kStatusOk;
}

int DVEngine::decodeSegment(const std::uint8_t* frame, PixelFormatFlags format, std::uint32_t flags,
                            std::int32_t index, std::int16_t* output, std::int32_t* modeBits,
                            std::int32_t* blocksPerMacroblock) {
  if (!globalTablesReady() || !ready) return kStatusNotReady;
  std::int32_t rate = 0, chroma = 0;
  const int detected = detectFrameFormat(frame, system, &rate, &chroma);
  if (detected != 0) return detected;
  if (!validDecodeWord(format)) return kStatusFiftyMbit;

  updateDecodeConfiguration(rate, chroma, format, flags);
  if (index < 0 || index >= decode.sequences * kSegmentsPerSequence) {
    *blocksPerMacroblock = -1;
    return kStatusFiftyMbit;
  }
  std::uint32_t modeWord = 0;
  *blocksPerMacroblock = decode.lumaBlocks + kChromaBlocks;
  const std::uint8_t* segment = frame + SegmentOffsetTable[index];
  Kernels.clearSegmentBlocks(coefficients.get(), segmentCoefficientBytes, segment);
  coder->decodeVideoSegment(segment, coefficients.get(), &modeWord);
  Kernels.finishFrame();
  *modeBits = static_cast<std::int32_t>(modeWord);
  std::memcpy(output, coefficients.get(),
              std::size_t(*blocksPerMacroblock) * kMacroblocksPerSegment * kBlockCoefficients *
                  sizeof(std::int16_t));
  return kStatusOk;
}

}  // namespace kelodv
