#include "kernels/kernel_table.h"

namespace kelodv {

void inputMacroblockReference(const std::uint8_t*, ColorSetup*, std::int32_t, std::int16_t*,
                              std::int32_t*, LargeCoefficientCount*, std::int32_t*) {}

}  // namespace kelodv
