// The 4-byte output's fixed colour conversion (storePixel in
// kernels/output_reference.cpp) as the vector kernels compute it: 32-bit
// lanes of a 16-bit multiply-add of (y, cb) or (y, cr) pairs, chroma staged
// plus 8192, then an offset and a shift of 20. Shared by every width.
#pragma once

#include <cstdint>

namespace kelodv::x86 {

// The offsets fold in the 8192 of the staged chroma.
inline constexpr std::int32_t kBlueOffset = 524288 - 28384 * 8192;
inline constexpr std::int32_t kGreenOffset = 524288 + 5512 * 8192 + 11439 * 8192;
inline constexpr std::int32_t kRedOffset = 524288 - 22458 * 8192;
// Multipliers of (y, cb) for blue and green, (y, cr) for red, and (cr, cr)
// for green's Cr term.
inline constexpr std::int32_t kBlueWeights = (28384 << 16) | 16384;
inline constexpr std::int32_t kGreenWeights =
    static_cast<std::int32_t>((0xFFFFu & -5512) << 16) | 16384;
inline constexpr std::int32_t kGreenCrWeights = 0xFFFF & -11439;
inline constexpr std::int32_t kRedWeights = (22458 << 16) | 16384;
inline constexpr int kRgbShift = 20;

}  // namespace kelodv::x86
