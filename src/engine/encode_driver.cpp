#include <cstddef>
#include <cstring>

#include "engine/engine.h"
#include "engine/format_checks.h"
#include "engine/frame_layout.h"
#include "kernels/color_setup.h"
#include "kernels/fdct.h"
#include "segment/encode/rd_search.h"

namespace kelodv {

namespace {

// The input kernel over macroblock r of the picture at src, planar or not.
void inputMacroblock(DVEngine& e, const std::uint8_t* src, const MacroblockPlacement& r,
                     std::int16_t* blocks, std::int32_t* dctModes,
                     LargeCoefficientCount* largeCoefficientCounts, std::int32_t* blockActivities) {
  if (e.planarInput) {
    const DVEngine::PlanarMacroblock m = e.planarMacroblock(r);
    Kernels.inputPlanarMacroblock(
        &m.rows, m.lines, m.pairs, m.pairsPerChroma, e.planarStaging.get(), e.encode.lineBytes,
        e.colorSetup.get(), r.edge, blocks, dctModes, largeCoefficientCounts, blockActivities);
    return;
  }
  Kernels.inputMacroblock(e.inputPixels(src, r), e.colorSetup.get(), r.edge, blocks, dctModes,
                          largeCoefficientCounts, blockActivities);
}

// The input kernel over the five macroblocks of segment g.
void inputSegment(DVEngine& e, const std::uint8_t* src, std::int32_t g) {
  const MacroblockPlacement* records = e.encode.map + kMacroblocksPerSegment * g;
  for (int p = 0; p < kMacroblocksPerSegment; ++p) {
    const int first = kBlocksPerMacroblock * p;  // the macroblock's first block
    inputMacroblock(e, src, records[p], e.coefficients.get() + first * kBlockCoefficients,
                    e.dctModes + first, e.largeCoefficientCounts + first,
                    e.blockActivities + first);
  }
}

// Asks for the source lines of segment g's macroblocks ahead of their
// input: the five lie far apart in the picture, and the input otherwise waits
// on their loads.
void prefetchSegment(const DVEngine& e, const std::uint8_t* src, std::int32_t g) {
  const MacroblockPlacement* records = e.encode.map + kMacroblocksPerSegment * g;
  for (int p = 0; p < kMacroblocksPerSegment; ++p) {
    const MacroblockPlacement& r = records[p];
    if (e.planarInput) {
      const DVEngine::PlanarMacroblock m = e.planarMacroblock(r);
      for (int l = 0; l < m.lines; ++l) {
        __builtin_prefetch(m.rows.y[l]);
        __builtin_prefetch(m.rows.cb[l]);
        __builtin_prefetch(m.rows.cr[l]);
      }
      continue;
    }
    const bool wide = e.encode.chroma == kChroma411 && r.edge == 0;
    const int lines = wide ? kWideMacroblockLines : kSquareMacroblockSize;
    const int bytes = (wide ? kWideMacroblockWidth : kSquareMacroblockSize) << e.encode.pixelShift;
    const std::uint8_t* line = src + std::ptrdiff_t{r.y} * e.encode.lineBytes +
                               (std::ptrdiff_t{r.x} << e.encode.pixelShift);
    for (int l = 0; l < lines; ++l, line += e.encode.lineBytes) {
      for (int b = 0; b < bytes; b += 64) __builtin_prefetch(line + b);
    }
  }
}

}  // namespace

const std::uint8_t* DVEngine::inputPixels(const std::uint8_t* src, const MacroblockPlacement& r) {
  // Planar input: the macroblock interleaved into the staging lines, which
  // hold it until the next call.
  if (planarInput) return stagePlanarMacroblock(r);
  return src + std::ptrdiff_t{r.y} * encode.lineBytes + (std::ptrdiff_t{r.x} << encode.pixelShift);
}

int DVEngine::encodeFrame(std::uint8_t* destination, const std::uint8_t* source, std::int32_t rate,
                          std::int32_t chroma, PixelFormatFlags format, std::uint32_t flags) {
  if (!globalTablesReady() || !ready) return kStatusNotReady;
  // Only 25 Mbit/s is encoded: rate 1 and any value that is no DVRate are
  // refused, as are pixel words the input kernel cannot read (layouts other
  // than 0x10000, 0x20000, 0x40000, or unknown pixel sizes). Nothing is
  // written and the configuration stays as it was.
  if (rate != kRate25 || !validEncodeWord(format)) return kStatusFiftyMbit;

  bool changed = false;
  if (frameFormatChanges(encode, system, rate, chroma)) {
    encode.rate = rate;
    encode.chroma = chroma;
    recomputeEncodeFormat();
    changed = true;
  }
  if (format != encode.format) {
    encode.format = format;
    recomputeEncodeInput();
    changed = true;
  }
  const std::uint32_t byteOrder = flags & pixel_format::kByteOrder;
  if (changed || byteOrder != encode.byteOrder) {
    encode.byteOrder = byteOrder;
    applyEncodeColor();
  }
  if (coder->rate != encode.rate) coder->setRate(encode.rate);
  if (!templateMatches() && rebuildTemplate() != kStatusOk) return kStatusNoMemory;
  if (!encode.map || !encode.stepFits) return kStatusFiftyMbit;

  std::memcpy(destination, templateFrame.get(), templateFrame.size());
  const std::uint8_t* src = source + encode.baseOffset;
  // The search tells apart from quarters what the whole coefficients leave
  // alike; the classic control takes the whole ones.
  const bool rd = encodeQuality != EncodeQuality::kClassic;
  colorSetup->encodeFractionBits = rd ? kFineFractionBits : 0;
  if (rd) {
    encodeSegmentsRd(destination, src);
    return kStatusOk;
  }
  const std::int32_t segments = encode.sequences * kSegmentsPerSequence;
  for (std::int32_t g = 0; g < segments; ++g) {
    inputSegment(*this, src, g);
    coder->encodeVideoSegment(destination + SegmentOffsetTable[g], coefficients.get(), dctModes,
                              segmentBitBudget, largeCoefficientCounts, blockActivities);
  }
  return kStatusOk;
}

void DVEngine::encodeSegmentsRd(std::uint8_t* destination, const std::uint8_t* src) {
  const bool best = encodeQuality == EncodeQuality::kBest;
  const RdEffort effort = best ? RdEffort::kBest : RdEffort::kFast;
  // Modes are only chosen when the input kernel chose them for all six blocks.
  const bool chooseModes =
      best && colorSetup->encodeForcedMode == 0 && colorSetup->encodeLastBlock >= 5;
  RdSearchState state;
  const std::int32_t segments = encode.sequences * kSegmentsPerSequence;
  const std::int16_t* fine = coefficients.get();
  for (std::int32_t g = 0; g < segments; ++g) {
    inputSegment(*this, src, g);
    if (g + 1 < segments) prefetchSegment(*this, src, g + 1);
    for (int k = 0; k < kSegmentBlocks * kBlockCoefficients; ++k)
      wholeCoefficients[k] = wholeCoefficient(fine[k]);
    std::uint8_t* segment = destination + SegmentOffsetTable[g];
    const bool tryExact = state.tryExactFirst();
    if (tryExact && encodeSegmentExactly(*coder, segment, wholeCoefficients, dctModes,
                                         largeCoefficientCounts, segmentBitBudget)) {
      state.searchedInRow = 0;
      continue;
    }
    if (chooseModes) transformOtherModes(src, g);
    searchSegmentRd(*coder, segment, wholeCoefficients, fine,
                    chooseModes ? alternateCoefficients : nullptr, dctModes, segmentBitBudget,
                    effort, &state, nullptr, tryExact ? nullptr : largeCoefficientCounts);
  }
}

void DVEngine::transformOtherModes(const std::uint8_t* src, std::int32_t g) {
  // The input kernel with the mode forced, once per mode some block of the
  // macroblock did not get: modes are only chosen where the input chose them.
  ColorSetup* cs = colorSetup.get();
  const std::int32_t forced = cs->encodeForcedMode, force248 = cs->encodeForceDct248;
  const MacroblockPlacement* records = encode.map + kMacroblocksPerSegment * g;
  for (int p = 0; p < kMacroblocksPerSegment; ++p) {
    const MacroblockPlacement& r = records[p];
    const int first = kBlocksPerMacroblock * p;
    for (int mode = 0; mode < 2; ++mode) {
      bool wanted = false;
      for (int b = 0; b < kBlocksPerMacroblock; ++b) wanted |= dctModes[first + b] != mode;
      if (!wanted) continue;
      alignas(16) std::int16_t blocks[kBlocksPerMacroblock * kBlockCoefficients];
      std::int32_t modes[kBlocksPerMacroblock], activities[kBlocksPerMacroblock];
      LargeCoefficientCount large[kBlocksPerMacroblock];
      cs->encodeForcedMode = 1;
      cs->encodeForceDct248 = mode;
      // Planar pictures are read straight from the planes, as inputSegment
      // reads them (the planar routine gives what the staged lines would).
      inputMacroblock(*this, src, r, blocks, modes, large, activities);
      for (int b = 0; b < kBlocksPerMacroblock; ++b) {
        if (dctModes[first + b] == mode) continue;
        std::memcpy(alternateCoefficients + kBlockCoefficients * (first + b),
                    blocks + kBlockCoefficients * b, sizeof(std::int16_t) * kBlockCoefficients);
      }
    }
  }
  cs->encodeForcedMode = forced;
  cs->encodeForceDct248 = force248;
}

}  // namespace kelodv
