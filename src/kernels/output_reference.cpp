#include "kernels/color_setup.h"
#include "kernels/kernel_table.h"

namespace kelodv {

void outputMacroblockReference(const std::int16_t*, ColorSetup*, std::uint8_t*, std::uint32_t,
                               std::int32_t) {}

}  // namespace kelodv
