// Inverse DCT with the inverse DV weighting folded into a Q14 prescale.
// Input: 64 int16 in scan order at 64 x the weighted coefficient. Output: 8x8
// samples, 64 x level + offset (8224 to shift straight into bytes, 8192 to
// keep six fraction bits).
#pragma once

#include <cstdint>

namespace kelodv {

extern const std::int32_t IdctPrescale88[64];   // by position 8v + h
extern const std::int32_t IdctPrescale248[64];  // by position 32 half + 8v + h

void inverseTransform88(const std::int16_t* block, std::int32_t offset, std::int32_t out[8][8]);
void inverseTransform248(const std::int16_t* block, std::int32_t offset, std::int32_t out[8][8]);

}  // namespace kelodv
