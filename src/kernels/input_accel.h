// Accelerated encode input kernels. Each one is checked against
// inputMacroblockReference and may differ from it by one unit per
// coefficient; it makes the same mode decision and writes the activity even
// when the mode is forced.
#pragma once

#include "kernels/kernel_table.h"

#if defined(__x86_64__) || defined(__i386__)
#if defined(__SSE2__)
#define KELODV_HAVE_INPUT_SSE2 1
#endif
#endif

namespace kelodv {

#ifdef KELODV_HAVE_INPUT_SSE2
void inputMacroblockSse2(const std::uint8_t* src, ColorSetup* cs, std::int32_t edge,
                         std::int16_t* blocks, std::int32_t* dctModes,
                         LargeCoefficientCount* largeCoefficientCounts,
                         std::int32_t* blockActivities);
#endif

}  // namespace kelodv
