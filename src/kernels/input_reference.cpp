#include "kernels/clamp_table.h"
#include "kernels/color_setup.h"
#include "kernels/fdct.h"
#include "kernels/input_samples.h"
#include "kernels/kernel_table.h"

namespace kelodv {
namespace {

// Samples are 16 x level, limited to levels 1..254 (the reference never
// produces the levels that DV reserves).
inline std::int16_t limitSample(std::int32_t v) {
  return static_cast<std::int16_t>(v < 16 ? 16 : (v > 4064 ? 4064 : v));
}

// 4-byte pixels: BT.601 luma in Q15 and colour differences scaled by 224/219,
// shifted to 1/16 level with 128 added (4195328 = 128 << 15 plus rounding).
struct FourBytePixels {
  const std::uint8_t* src;
  const std::int32_t* rows;
  int r, g, b;

  FourBytePixels(const std::uint8_t* s, const ColorSetup* cs) : src(s), rows(cs->encodeRowOffsets) {
    const bool argb = cs->encodeByteOrder != 0;
    r = argb ? 1 : 2;
    g = argb ? 2 : 1;
    b = argb ? 3 : 0;
  }
  const std::uint8_t* at(int line, int pixel) const { return src + rows[line] + 4 * pixel; }
  std::int16_t luma(int line, int pixel) const {
    const std::uint8_t* p = at(line, pixel);
    return limitSample((9798 * p[r] + 19235 * p[g] + 3736 * p[b] + 1024) >> 11);
  }
  std::int16_t cb(int line, int pixel) const {
    const std::uint8_t* p = at(line, pixel);
    return limitSample((16758 * p[b] - 11103 * p[g] - 5655 * p[r] + 4195328) >> 11);
  }
  std::int16_t cr(int line, int pixel) const {
    const std::uint8_t* p = at(line, pixel);
    return limitSample((16758 * p[r] - 14033 * p[g] - 2725 * p[b] + 4195328) >> 11);
  }
};

// 2-byte pixel pairs: each byte through a clamp table; a pair's chroma stands
// for both of its pixels.
struct TwoBytePixels {
  const std::uint8_t* src;
  const std::int32_t* rows;
  const std::uint8_t* clamp;
  int y0, y1, cbAt, crAt;

  TwoBytePixels(const std::uint8_t* s, const ColorSetup* cs) : src(s), rows(cs->encodeRowOffsets) {
    // Either control bit lets the full byte range through.
    const bool fullRange = cs->encodeFullRangeInput != 0;
    clamp = (fullRange ? ClampTable0to255.data() : ClampTable1to254.data()) + kClampTableOffset;
    const bool cbFirst = cs->encodeByteOrder != 0;
    y0 = cbFirst ? 1 : 0;
    cbAt = cbFirst ? 0 : 1;
    y1 = cbFirst ? 3 : 2;
    crAt = cbFirst ? 2 : 3;
  }
  const std::uint8_t* pair(int line, int pixel) const {
    return src + rows[line] + 4 * (pixel >> 1);
  }
  std::int16_t sample(std::uint8_t byte) const {
    return static_cast<std::int16_t>(16 * clamp[byte]);
  }
  std::int16_t luma(int line, int pixel) const {
    return sample(pair(line, pixel)[(pixel & 1) ? y1 : y0]);
  }
  std::int16_t cb(int line, int pixel) const { return sample(pair(line, pixel)[cbAt]); }
  std::int16_t cr(int line, int pixel) const { return sample(pair(line, pixel)[crAt]); }
};

// Where a macroblock's chroma sample (row j, column c) comes from.
struct ChromaSite {
  int line;
  int pixel;
};
inline ChromaSite chromaSite(const ColorSetup* cs, std::int32_t edge, bool isCr, int j, int c) {
  if (cs->encode420) {
    // Cr on each field's lines 0, 2, 4, 6; Cb on its lines 1, 3, 5, 7.
    const int line = 4 * (j >> 1) + (j & 1) + (isCr ? 0 : 2);
    return {line, 2 * c};
  }
  if (edge != 0 && c >= 4) return {8 + j, 4 * (c - 4)};
  return {j, 4 * c};
}

template <typename Pixels>
void readBlock(const Pixels& px, const ColorSetup* cs, std::int32_t edge, int block,
               std::int16_t* samples) {
  if (block < 4) {
    // 32 x 8 macroblocks have their luma blocks side by side; 16 x 16 ones
    // two over two.
    const bool wide = cs->encode420 == 0 && edge == 0;
    const int line0 = wide ? 0 : 8 * (block >> 1);
    const int pixel0 = wide ? 8 * block : 8 * (block & 1);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) samples[8 * r + c] = px.luma(line0 + r, pixel0 + c);
    return;
  }
  const bool isCr = block == 4;
  for (int j = 0; j < 8; ++j)
    for (int c = 0; c < 8; ++c) {
      const ChromaSite site = chromaSite(cs, edge, isCr, j, c);
      samples[8 * j + c] = isCr ? px.cr(site.line, site.pixel) : px.cb(site.line, site.pixel);
    }
}

// Counted on the whole coefficients.
std::int32_t countLarge(const std::int16_t* coefficients, int fractionBits) {
  std::int32_t n = 0;
  for (int k = 1; k < 64; ++k) {
    const int c = fractionBits != 0 ? wholeCoefficient(coefficients[k]) : coefficients[k];
    n += (c > 255 || c < -255) ? 1 : 0;
  }
  return n;
}

template <typename Pixels>
void inputMacroblockWith(const Pixels& px, ColorSetup* cs, std::int32_t edge, std::int16_t* blocks,
                         std::int32_t* dctModes, LargeCoefficientCount* largeCoefficientCounts,
                         std::int32_t* blockActivities) {
  const int last = cs->encodeLastBlock < 5 ? cs->encodeLastBlock : 5;
  for (int b = 0; b <= last; ++b) {
    std::int16_t samples[64];
    readBlock(px, cs, edge, b, samples);
    int mode;
    if (cs->encodeForcedMode)
      mode = cs->encodeForceDct248 ? 1 : 0;
    else
      mode = decideDctModeReference(samples, &blockActivities[b]);
    std::int16_t* out = blocks + 64 * b;
    const int fractionBits = cs->encodeFractionBits;
    if (mode)
      forwardTransform248(samples, out, fractionBits);
    else
      forwardTransform88(samples, out, fractionBits);
    dctModes[b] = mode;
    largeCoefficientCounts[b].count = countLarge(out, fractionBits);
  }
}

}  // namespace

void readInputBlockReference(const std::uint8_t* src, const ColorSetup* cs, std::int32_t edge,
                             int block, std::int16_t* samples) {
  if (cs->encodeTwoByte)
    readBlock(TwoBytePixels(src, cs), cs, edge, block, samples);
  else
    readBlock(FourBytePixels(src, cs), cs, edge, block, samples);
}

// Field statistics in whole levels. The block goes to the 2-4-8 DCT when the
// difference between its fields carries at least 5% of its variance
// ((E - O)^2 / 64 / activity >= 0.05, taken in exact integer form).
int decideDctModeReference(const std::int16_t* samples, std::int32_t* activity) {
  std::int32_t even = 0, odd = 0, squares = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const std::int32_t x = (samples[8 * r + c] + 8) >> 4;
      (r & 1 ? odd : even) += x;
      squares += x * x;
    }
  const std::int32_t total = even + odd, diff = even - odd;
  *activity = squares - total * total / 64;
  if (*activity == 0) return 0;
  return 20 * (diff * diff / 64) >= *activity ? 1 : 0;
}

void inputMacroblockReference(const std::uint8_t* src, ColorSetup* cs, std::int32_t edge,
                              std::int16_t* blocks, std::int32_t* dctModes,
                              LargeCoefficientCount* largeCoefficientCounts,
                              std::int32_t* blockActivities) {
  if (cs->encodeTwoByte)
    inputMacroblockWith(TwoBytePixels(src, cs), cs, edge, blocks, dctModes, largeCoefficientCounts,
                        blockActivities);
  else
    inputMacroblockWith(FourBytePixels(src, cs), cs, edge, blocks, dctModes, largeCoefficientCounts,
                        blockActivities);
}

void interleavePlanarReference(const PlanarRows* rows, std::int32_t lines, std::int32_t pairs,
                               std::int32_t pairsPerChroma, std::uint8_t* dst,
                               std::ptrdiff_t dstStride) {
  for (int l = 0; l < lines; ++l) {
    interleavePlanarPairs(rows->y[l], rows->cb[l], rows->cr[l], 0, pairs, pairsPerChroma,
                          dst + l * dstStride);
  }
}

void inputPlanarMacroblockReference(const PlanarRows* rows, std::int32_t lines, std::int32_t pairs,
                                    std::int32_t pairsPerChroma, std::uint8_t* staging,
                                    std::ptrdiff_t stagingStride, ColorSetup* cs, std::int32_t edge,
                                    std::int16_t* blocks, std::int32_t* dctModes,
                                    LargeCoefficientCount* largeCoefficientCounts,
                                    std::int32_t* blockActivities) {
  interleavePlanarReference(rows, lines, pairs, pairsPerChroma, staging, stagingStride);
  inputMacroblockReference(staging, cs, edge, blocks, dctModes, largeCoefficientCounts,
                           blockActivities);
}

}  // namespace kelodv
