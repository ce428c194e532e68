// Rate-loss choice of the segment encoder's candidate blocks.
#pragma once

#include <cstdint>

namespace kelodv {

inline constexpr int kMaxClassOptions = 6;

// Loss of an option: the zeroed magnitude per nonzero AC coefficient, in
// 1/64 units; 0 for a block without nonzero AC coefficients. A zeroed
// magnitude is at most 63 x 32768, so its 64-fold x is below 2^27, and
// x / n (n = 1..63) is exactly (x * ceil(2^33 / n)) >> 33: a multiply in
// place of a division.
namespace loss_detail {
struct Reciprocals {
  std::uint64_t of[64] = {};
  constexpr Reciprocals() {
    for (std::uint64_t n = 1; n < 64; ++n) of[n] = ((std::uint64_t{1} << 33) + n - 1) / n;
  }
};
inline constexpr Reciprocals kReciprocals;
}  // namespace loss_detail

inline std::int32_t quantisationLoss(std::int32_t zeroedMagnitude, std::int32_t nonzeroCount) {
  if (nonzeroCount == 0) return 0;
  const std::uint64_t x =
      static_cast<std::uint64_t>(static_cast<std::uint32_t>(zeroedMagnitude)) * 64u;
  return static_cast<std::int32_t>((x * loss_detail::kReciprocals.of[nonzeroCount & 63]) >> 33);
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
