// SSE2 decode output kernels.
#pragma once

#include <cstdint>

namespace kelodv {

struct ColorSetup;

#if defined(__x86_64__) || defined(__i386__)
// For the 4-byte slots (outputMacroblock4Full, outputMacroblock4Half) and
// the 2-byte slots (outputMacroblock2Full, outputMacroblock2Half,
// outputMacroblock2Quarter), on processors with SSE2. Same call and same
// pixels as outputMacroblockReference at every scale; the control bits that
// limit the blocks hand the macroblock to the reference.
void outputMacroblock4Sse2(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dst,
                           std::uint32_t blockModes, std::int32_t edge);
void outputMacroblock2Sse2(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dst,
                           std::uint32_t blockModes, std::int32_t edge);
#endif

}  // namespace kelodv
