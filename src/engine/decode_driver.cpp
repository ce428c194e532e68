#include <cstddef>
#include <cstring>

#include "engine/engine.h"
#include "engine/format_checks.h"
#include "engine/frame_layout.h"

namespace kelodv {

namespace {

// Brings the decode configuration up to date for a frame of (rate, chroma)
// and the caller's format and bit 15; recomputes and reapplies only what
// changed.
void updateDecodeConfiguration(DVEngine& e, std::int32_t rate, std::int32_t chroma,
                               PixelFormatFlags format, std::uint32_t flags) {
  bool changed = false;
  if (rate != e.decodeRate ||
      (e.system == kSystem625 && e.decodeRate == kRate25 && chroma != e.decodeChroma)) {
    e.decodeRate = rate;
    e.decodeChroma = chroma;
    e.recomputeDecodeFormat();
    changed = true;
  }
  // The post-pass choice depends on the chroma too, so a format change of the
  // frame also refreshes the output configuration.
  if (format != e.decodeFormat || changed) {
    e.decodeFormat = format;
    e.recomputeDecodeOutput();
    changed = true;
  }
  const std::uint32_t f15 = flags & pixel_format::kByteOrder;
  if (f15 != e.decodeFlag15) {
    e.decodeFlag15 = f15;
    e.applyDecodeColor();
  } else if (changed) {
    e.applyDecodeColor();
  }
  if (e.coder->rate != e.decodeRate) e.coder->setRate(e.decodeRate);
}

}  // namespace

int DVEngine::decodeFrame(const std::uint8_t* frame, std::uint8_t* destination,
                          PixelFormatFlags format, std::uint32_t flags) {
  if (!globalTablesReady() || !ready) return kStatusNotReady;
  std::int32_t rate = 0, chroma = 0;
  const int detected = detectFrameFormat(frame, system, &rate, &chroma);
  if (rate == kRate50) return kStatusFiftyMbit;
  if (detected != 0) return detected;
  // Pixel sizes and scales the output kernels do not know are refused like a
  // 50 Mbit/s frame: nothing is written and the configuration stays as it was.
  if (!validDecodeWord(format)) return kStatusFiftyMbit;

  updateDecodeConfiguration(*this, rate, chroma, format, flags);
  const OutputMacroblockFn output = decodeKernel;
  if (!output || !decodeMap || !decodeStepFits) return kStatusFiftyMbit;

  std::uint8_t* base = destination + decodeBaseOffset;
  const std::int32_t blocksPerMacroblock = decodeLumaBlocks + 2;
  const std::int32_t segments = decodeSequences * kSegmentsPerSequence;
  std::uint32_t modeWord = 0;
  for (std::int32_t g = 0; g < segments; ++g) {
    const std::uint8_t* segment = frame + SegmentOffsetTable[g];
    Kernels.clearSegmentBlocks(coefficients, segmentCoefficientBytes, segment);
    coder->decodeVideoSegment(segment, coefficients, &modeWord);
    const MacroblockPlacement* records = decodeMap + kMacroblocksPerSegment * g;
    for (int p = 0; p < kMacroblocksPerSegment; ++p) {
      const MacroblockPlacement& r = records[p];
      std::uint8_t* pixels = base + std::ptrdiff_t{r.y} * decodeLineBytes +
                             (std::ptrdiff_t{r.x >> decodeScaleShift} << decodePixelShift);
      output(coefficients + p * blocksPerMacroblock * 64, colorSetup, pixels, modeWord, r.edge);
      modeWord >>= blocksPerMacroblock;
    }
  }
  if (decodePostPass) Kernels.smoothMacroblockSeams(colorSetup, base);
  Kernels.finishFrame();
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

  updateDecodeConfiguration(*this, rate, chroma, format, flags);
  if (index < 0 || index >= decodeSequences * kSegmentsPerSequence) {
    *blocksPerMacroblock = -1;
    return kStatusFiftyMbit;
  }
  std::uint32_t modeWord = 0;
  *blocksPerMacroblock = decodeLumaBlocks + 2;
  const std::uint8_t* segment = frame + SegmentOffsetTable[index];
  Kernels.clearSegmentBlocks(coefficients, segmentCoefficientBytes, segment);
  coder->decodeVideoSegment(segment, coefficients, &modeWord);
  Kernels.finishFrame();
  *modeBits = static_cast<std::int32_t>(modeWord);
  std::memcpy(
      output, coefficients,
      std::size_t(*blocksPerMacroblock) * kMacroblocksPerSegment * 64 * sizeof(std::int16_t));
  return kStatusOk;
}

}  // namespace kelodv
