#include "kernel_summary.h"

#include <cstring>

#include "kernels/cpu_features.h"
#include "kernels/kernel_names.h"

namespace kelodv::tool {

bool isReferenceRoutine(int slot, const char* routine) {
  // A processor without any feature gets the reference in every slot.
  static const KernelChoices reference = planKernels(CpuFeatures{});
  return std::strcmp(reference[slot].installed, routine) == 0;
}

int acceleratedSlotCount() {
  const KernelChoices choices = describeKernels();
  int count = 0;
  for (int i = 0; i < kKernelSlotCount; ++i) count += !isReferenceRoutine(i, choices[i].installed);
  return count;
}

const char* segmentCoderName() {
  // The table's createSegmentCoder slot names the coder class it builds.
  for (const KernelSlotChoice& c : describeKernels())
    if (std::strcmp(c.slot, "createSegmentCoder") == 0) return c.installed;
  return "none";
}

std::string kernelSummaryLine(const char* levelName) {
  return std::string(levelName) + ": " + std::to_string(acceleratedSlotCount()) + " of " +
         std::to_string(kKernelSlotCount) + " kernel slots accelerated, " + segmentCoderName();
}

}  // namespace kelodv::tool
