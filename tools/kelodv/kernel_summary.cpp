#include "kernel_summary.h"

#include <cstring>

#include "kelodv/kernels.h"

namespace kelodv::tool {

int acceleratedSlotCount() {
  int count = 0;
  for (int i = 0; i < kernelSlotCount(); ++i) {
    KernelSlot slot;
    count +=
        describeKernelSlot(i, CpuLevel::kNative, false, &slot) == kStatusOk && slot.accelerated;
  }
  return count;
}

const char* segmentCoderName() {
  // The table's createSegmentCoder slot names the coder class it builds.
  for (int i = 0; i < kernelSlotCount(); ++i) {
    KernelSlot slot;
    if (describeKernelSlot(i, CpuLevel::kNative, false, &slot) == kStatusOk &&
        std::strcmp(slot.slot, "createSegmentCoder") == 0) {
      return slot.installed;
    }
  }
  return "none";
}

std::string kernelSummaryLine(const char* levelName) {
  return std::string(levelName) + ": " + std::to_string(acceleratedSlotCount()) + " of " +
         std::to_string(kernelSlotCount()) + " kernel slots accelerated, " + segmentCoderName();
}

}  // namespace kelodv::tool
