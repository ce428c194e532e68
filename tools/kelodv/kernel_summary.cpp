#include "kernel_summary.h"

#include <cstring>
#include <memory>

#include "kelodv/codec.h"
#include "kernels/cpu_features.h"
#include "kernels/kernel_names.h"
#include "segment/decode/segment_coder.h"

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
  std::unique_ptr<SegmentCoder> coder(createSegmentCoder(kRate25));
  if (!coder) return "none";
  return dynamic_cast<FastSegmentCoder*>(coder.get()) ? "FastSegmentCoder" : "SegmentCoder";
}

std::string kernelSummaryLine(const char* levelName) {
  return std::string(levelName) + ": " + std::to_string(acceleratedSlotCount()) + " of " +
         std::to_string(kKernelSlotCount) + " kernel slots accelerated, " + segmentCoderName();
}

}  // namespace kelodv::tool
