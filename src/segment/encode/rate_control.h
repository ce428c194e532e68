// Rate-loss choice of the segment encoder's candidate blocks.
#pragma once

#include <cstdint>

namespace kelodv {

inline constexpr int kMaxClassOptions = 6;

// Loss of an option: the zeroed magnitude per nonzero AC coefficient, in
// 1/64 units; 0 for a block without nonzero AC coefficients. A zeroed
// magnitude is at most 63 x 32768, so its 64-fold fits 32 bits and the
// narrower division gives the same quotient.
inline std::int32_t quantisationLoss(std::int32_t zeroedMagnitude, std::int32_t nonzeroCount) {
  if (nonzeroCount == 0) return 0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(zeroedMagnitude) * 64u /
                                   static_cast<std::uint32_t>(nonzeroCount));
}

// For each of `candidateCount` (at most 30) candidates picks option classOffsets[k] in
// 0 .. optionCount[k] - 1 by a Lagrangian search for a multiplier whose
// least-cost choice fits availableBits. When even the coarsest options do
// not fit, every candidate takes its coarsest.
void selectClassOffsets(std::int32_t availableBits,
                        const std::int32_t (*lossOptions)[kMaxClassOptions],
                        const std::int32_t (*rateOptions)[kMaxClassOptions],
                        const std::int32_t* optionCount, std::int32_t candidateCount,
                        std::int32_t* classOffsets);

}  // namespace kelodv
