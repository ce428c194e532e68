// The stages of the reference encode input kernel, for the accelerated
// kernels' checks and the tests.
#pragma once

#include <cstdint>

namespace kelodv {

struct ColorSetup;

// Block `block` (0..3 luma, 4 Cr, 5 Cb) of the macroblock at src as the
// reference reads it: 16 x level, row major.
void readInputBlockReference(const std::uint8_t* src, const ColorSetup* cs, std::int32_t edge,
                             int block, std::int16_t* samples);
// 1 for the 2-4-8 DCT, 0 for 8-8; *activity receives the block's activity.
int decideDctModeReference(const std::int16_t* samples, std::int32_t* activity);

// Pairs first..end-1 of one planar line interleaved as interleavePlanar
// does (also the tail that the accelerated routines leave to plain code).
inline void interleavePlanarPairs(const std::uint8_t* y, const std::uint8_t* cb,
                                  const std::uint8_t* cr, int first, int end, int pairsPerChroma,
                                  std::uint8_t* d) {
  for (int p = first; p < end; ++p) {
    const int c = p / pairsPerChroma;
    d[4 * p] = y[2 * p];
    d[4 * p + 1] = cb[c];
    d[4 * p + 2] = y[2 * p + 1];
    d[4 * p + 3] = cr[c];
  }
}

}  // namespace kelodv
