#include <cstddef>
#include <cstring>

#include "engine/engine.h"
#include "engine/format_checks.h"
#include "engine/frame_layout.h"

namespace kelodv {

int DVEngine::encodeFrame(std::uint8_t* destination, const std::uint8_t* source, std::int32_t rate,
                          std::int32_t chroma, PixelFormatFlags format, std::uint32_t flags) {
  if (!globalTablesReady() || !ready) return kStatusNotReady;
  // Only 25 Mbit/s is encoded: rate 1 and any value that is no DVRate are
  // refused, as are pixel words the input kernel cannot read (layouts other
  // than 0x10000, 0x20000, 0x40000, or unknown pixel sizes). Nothing is
  // written and the configuration stays as it was.
  if (rate != kRate25 || !validEncodeWord(format)) return kStatusFiftyMbit;

  bool changed = false;
  if (rate != encodeRate ||
      (system == kSystem625 && encodeRate == kRate25 && chroma != encodeChroma)) {
    encodeRate = rate;
    encodeChroma = chroma;
    recomputeEncodeFormat();
    changed = true;
  }
  if (format != encodeFormat) {
    encodeFormat = format;
    recomputeEncodeInput();
    changed = true;
  }
  const std::uint32_t f15 = flags & pixel_format::kByteOrder;
  if (f15 != encodeFlag15) {
    encodeFlag15 = f15;
    applyEncodeColor();
  } else if (changed) {
    applyEncodeColor();
  }
  if (coder->rate != encodeRate) coder->setRate(encodeRate);
  if (!templateMatches() && rebuildTemplate() != kStatusOk) return kStatusNoMemory;
  if (!encodeMap || !encodeStepFits) return kStatusFiftyMbit;

  std::memcpy(destination, templateFrame, std::size_t(templateBytes));
  const std::uint8_t* src = source + encodeBaseOffset;
  const std::int32_t segments = encodeSequences * kSegmentsPerSequence;
  for (std::int32_t g = 0; g < segments; ++g) {
    const MacroblockPlacement* records = encodeMap + kMacroblocksPerSegment * g;
    for (int p = 0; p < kMacroblocksPerSegment; ++p) {
      const MacroblockPlacement& r = records[p];
      const std::uint8_t* pixels =
          src + std::ptrdiff_t{r.y} * encodeLineBytes + (std::ptrdiff_t{r.x} << encodePixelShift);
      Kernels.inputMacroblock(pixels, colorSetup, r.edge, coefficients + p * 6 * 64,
                              dctModes + 6 * p, largeCoefficientCounts + 6 * p,
                              blockActivities + 6 * p);
    }
    coder->encodeVideoSegment(destination + SegmentOffsetTable[g], coefficients, dctModes,
                              segmentBitBudget, largeCoefficientCounts, blockActivities);
  }
  return kStatusOk;
}

}  // namespace kelodv
