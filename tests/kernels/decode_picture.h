// Helpers of the decode kernel tests: a double-precision model of the DV
// weighted DCT, macroblock builders, and small pictures laid out the way the
// engine lays out a caller's buffer.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/test_support.h"
#include "kelodv/pixel_format.h"
#include "kernels/color_setup.h"
#include "segment/decode/quant_tables.h"

namespace kelodv::decode_test {

inline double weightFactor(int k) {
  const auto cs = [](int i) { return std::cos(i * M_PI / 16.0); };
  const double w[8] = {1.0,
                       cs(4) / (4 * cs(7) * cs(2)),
                       cs(4) / (2 * cs(6)),
                       1.0 / (2 * cs(5)),
                       7.0 / 8.0,
                       cs(4) / cs(3),
                       cs(4) / cs(2),
                       cs(4) / cs(1)};
  return w[k];
}

// DV weighting of 8-8 coefficient (v, h).
inline double weight(int h, int v) {
  return (h == 0 && v == 0) ? 0.25 : weightFactor(h) * weightFactor(v) / 2.0;
}

inline double normaliser(int k) {
  return k == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
}

// Exact inverse of a decoded block (64 x weighted coefficients in scan
// order), as 64 x (level - 128) + offset.
inline void exactInverse(bool twoFour, const std::int16_t* block, double offset, double out[8][8]) {
  double picture[8][8] = {};
  for (int k = 0; k < 64; ++k) {
    if (block[k] == 0) continue;
    const int pos = twoFour ? Scan248[k] : Zigzag88[k];
    const int h = pos & 7;
    const double ch = normaliser(h) / 2.0;
    if (!twoFour) {
      const int v = pos >> 3;
      const double coefficient = block[k] / 64.0 / weight(h, v);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          picture[y][x] += ch * normaliser(v) / 2.0 * coefficient *
                           std::cos((2 * x + 1) * h * M_PI / 16.0) *
                           std::cos((2 * y + 1) * v * M_PI / 16.0);
    } else {
      // Sum (half 0) and difference (half 1) of the two fields' line pairs,
      // weighted as the even 8-8 rows; the difference DC is weighted as AC.
      const int half = pos >> 5;
      const int v = (pos >> 3) & 3;
      const double w = (half == 1 && v == 0 && h == 0) ? 0.5 : weight(h, 2 * v);
      const double coefficient = block[k] / 64.0 / w;
      for (int z = 0; z < 4; ++z)
        for (int x = 0; x < 8; ++x) {
          const double term = ch * normaliser(v) / 2.0 * coefficient *
                              std::cos((2 * x + 1) * h * M_PI / 16.0) *
                              std::cos((2 * z + 1) * v * M_PI / 8.0);
          picture[2 * z][x] += term;
          picture[2 * z + 1][x] += half ? -term : term;
        }
    }
  }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) out[y][x] = 64.0 * picture[y][x] + offset;
}

// 8-8 block (zigzag order, decoder scale) whose picture is `levels`.
inline void forwardBlock88(const double levels[8][8], std::int16_t block[64]) {
  for (int k = 0; k < 64; ++k) {
    const int h = Zigzag88[k] & 7;
    const int v = Zigzag88[k] >> 3;
    double sum = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        sum += (levels[y][x] - 128.0) * std::cos((2 * x + 1) * h * M_PI / 16.0) *
               std::cos((2 * y + 1) * v * M_PI / 16.0);
    const double coefficient = normaliser(h) * normaliser(v) / 4.0 * sum;
    block[k] = static_cast<std::int16_t>(std::lround(64.0 * weight(h, v) * coefficient));
  }
}

// Level of a flat block; 300 is beyond white, for the clamps.
inline void flatBlock(std::int16_t block[64], int level) {
  std::memset(block, 0, 64 * sizeof(std::int16_t));
  block[0] = static_cast<std::int16_t>(128 * (level - 128));
}

// Blocks Y0..Y3, Cr, Cb of one macroblock, and their 2-4-8 bits.
struct Macroblock {
  std::int16_t blocks[6][64] = {};
  std::uint32_t modes = 0;
};

inline Macroblock flatMacroblock(int y0, int y1, int y2, int y3, int cr, int cb) {
  Macroblock mb;
  const int levels[6] = {y0, y1, y2, y3, cr, cb};
  for (int b = 0; b < 6; ++b) flatBlock(mb.blocks[b], levels[b]);
  return mb;
}

// A buffer holding `lines` output lines of `lineBytes` bytes (padding
// included) in one of the caller layouts, with guard bytes around, and the
// ColorSetup the engine would make for it.
struct Picture {
  ColorSetup cs{};
  std::vector<std::uint8_t> buffer;
  std::ptrdiff_t base = 0;  // offset of the first line's first pixel
  std::int32_t lineBytes = 0;

  static constexpr std::ptrdiff_t kMargin = 96;

  Picture(std::uint32_t flags, std::int32_t lineBytes_, std::int32_t lines, std::int32_t gap,
          std::int32_t system, std::uint8_t guard)
      : lineBytes(lineBytes_) {
    const std::uint32_t layout = pixel_format::layout(flags);
    std::int32_t geometry;
    if (layout == pixel_format::kLayoutFieldsFirstFirst) {
      geometry = pixel_format::makeGeometry(lineBytes, lines);
      base = kMargin;
    } else if (layout == pixel_format::kLayoutFieldsSecondFirst) {
      geometry = pixel_format::makeGeometry(lineBytes, -lines);
      base = kMargin + std::ptrdiff_t{lines} * lineBytes / 2 + gap;
    } else {
      geometry = pixel_format::makeGeometry(2 * lineBytes, 1);
      base = kMargin;
    }
    buffer.assign(std::size_t(lines) * lineBytes + gap + 2 * kMargin, guard);
    setupDecodeColor(&cs, geometry, flags, gap, system);
  }

  std::uint8_t* origin() { return buffer.data() + base; }
  // Offset in buffer of byte `byte` of output line r.
  std::ptrdiff_t at(int r, int byte) const { return base + cs.rowOffsets[r] + byte; }
  std::uint8_t byteAt(int r, int byte) const { return buffer[at(r, byte)]; }
};

// An ordinary decoded block's AC terms: up to 20 dequantised amplitudes at
// random scan indices.
inline void addSparseTerms(test::Rng& rng, std::int16_t* block) {
  for (int i = rng.range(0, 20); i > 0; --i)
    block[rng.range(1, 63)] =
        static_cast<std::int16_t>(rng.range(-255, 255) * (64 << rng.range(0, 3)));
}

}  // namespace kelodv::decode_test
