// The constant tables of the rate-distortion search and its per-block
// tables (the kernel table's rdBlockTables slot; the reference is here).
#pragma once

#include <cstdint>
#include <cstring>

#include "kernels/kernel_table.h"

namespace kelodv {

struct RdSetup : RdTableSetup {
  // Step set of each (QNO, class). The 18 (shift row, doubled) pairs give
  // 13 distinct sets (doubled row 2 is row 4, ...), numbered in order of
  // first appearance.
  std::uint8_t setOf[16][4];
};

// Built on first use, after the code and quantiser tables.
const RdSetup& rdSetup();

// Rounding offsets per shift (each below its step): 3/8 of the step (for
// small shifts that is 0), and none, which truncates.
inline constexpr std::uint16_t kRdRoundedOffsets[kRdShifts] = {0, 0, 1, 3, 6, 12};
// The same for coefficients in quarters (kFineFractionBits): at shift 0 half
// the step, which rounds each value to its whole coefficient, so that the
// tables also tell whether a segment fits exactly as coded from those.
inline constexpr std::uint16_t kRdRoundedQuarterOffsets[kRdShifts] = {2, 3, 6, 12, 24, 48};
inline constexpr std::uint16_t kRdTruncatedOffsets[kRdShifts] = {};

// Bit k (1 <= k < end) set where mag[k] is not 0.
inline std::uint64_t rdNonzeroMask(const std::uint8_t* mag, int end) {
  // Eight flags (bytes of 0 or 1) at a time into eight bits: the product
  // moves flag i of the word to bit 56 + i without carries.
  alignas(8) std::uint8_t flag[64];
  for (int k = 0; k < 64; ++k) flag[k] = mag[k] != 0 ? 1 : 0;
  flag[0] = 0;
  std::uint64_t nonzero = 0;
  for (int g = 0; g < (end + 7) / 8; ++g) {
    std::uint64_t word;
    std::memcpy(&word, flag + 8 * g, 8);
    nonzero |= ((word * 0x0102040810204080ull) >> 56) << (8 * g);
  }
  return nonzero;
}

}  // namespace kelodv
