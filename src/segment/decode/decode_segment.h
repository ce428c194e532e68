// Decoding of one video segment, shared by the segment coder, its tests and
// the fuzz targets.
#pragma once

#include <cstdint>

#include "segment/decode/segment_coder.h"

namespace kelodv {

inline constexpr int kAreasPerMacroblock = 6;

// Order in which a macroblock's areas hand out their free bits.
inline constexpr std::int32_t AreaOrder25[kAreasPerMacroblock] = {0, 1, 2, 3, 4, 5};
inline constexpr std::int32_t AreaOrder50[kAreasPerMacroblock] = {0, 4, 1, 5, 2, 3};
inline const std::int32_t* areaOrderForRate(std::int32_t rate) {
  return rate == 1 ? AreaOrder50 : AreaOrder25;
}

// The portable decode, which defines the result of every segment coder on
// any input. When check is not null it receives what the decode found.
void decodeVideoSegmentPortable(const SegmentCoder& coder, const std::uint8_t* segment,
                                std::int16_t* coefficients, std::uint32_t* modeWord,
                                SegmentCheck* check);

}  // namespace kelodv
