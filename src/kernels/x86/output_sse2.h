// SSE2 decode output kernels for full-size pictures.
#pragma once

#include <cstdint>

namespace kelodv {

struct ColorSetup;

#if defined(__x86_64__) || defined(__i386__)
// For the outputMacroblock4Full and outputMacroblock2Full slots, on
// processors with SSE2. Same call and same pixels as
// outputMacroblockReference; anything but full size with all six blocks
// (quarter size, the control bits) is handed to the reference.
void outputMacroblock4FullSse2(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dst,
                               std::uint32_t blockModes, std::int32_t edge);
void outputMacroblock2FullSse2(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dst,
                               std::uint32_t blockModes, std::int32_t edge);
#endif

}  // namespace kelodv
