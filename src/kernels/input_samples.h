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

}  // namespace kelodv
