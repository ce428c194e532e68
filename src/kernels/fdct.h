// Forward DCT with the DV weighting folded in: 64 samples (16 x level, row
// major, 8 lines of 8) in, 64 weighted coefficients in scan order out.
#pragma once

#include <cstdint>

namespace kelodv {

// fractionBits: 0, or kFineFractionBits for coefficients in quarters
// (rounded down) as the rate-distortion search takes them.
void forwardTransform88(const std::int16_t* samples, std::int16_t* coefficients,
                        int fractionBits = 0);
// Rows 0, 2, 4, 6 are the first field's lines, rows 1, 3, 5, 7 the second's.
void forwardTransform248(const std::int16_t* samples, std::int16_t* coefficients,
                         int fractionBits = 0);

inline constexpr int kFineFractionBits = 2;
// The whole coefficient of a fine one: the same as the transform without
// fraction bits gives.
inline constexpr std::int16_t wholeCoefficient(std::int16_t fine) {
  // In 16 bits (quarters stay far from its limits), so that loops over
  // blocks vectorise without widening.
  const auto biased = static_cast<std::int16_t>(fine + 2);
  return static_cast<std::int16_t>(biased >> kFineFractionBits);
}

}  // namespace kelodv
