#include <cstring>

#include "kernels/color_setup.h"
#include "kernels/kernel_table.h"

namespace kelodv {

void clearSegmentBlocksReference(void* buffer, std::int32_t byteCount, const std::uint8_t*) {
  if (byteCount > 0) std::memset(buffer, 0, static_cast<std::size_t>(byteCount));
}

void smoothMacroblockSeamsReference(const ColorSetup*, std::uint8_t*) {}

void finishFrameReference() {}

}  // namespace kelodv
