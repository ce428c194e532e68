#include "kernels/kernel_table.h"

#include "kernels/cpu_features.h"

namespace kelodv {

KernelTable Kernels{};

void selectKernels() {
  if (Kernels.selected) return;
  detectCpuFeatures();
  Kernels.clearSegmentBlocks = clearSegmentBlocksReference;
  Kernels.smoothMacroblockSeams = smoothMacroblockSeamsReference;
  Kernels.finishFrame = finishFrameReference;
  Kernels.outputMacroblock4Half = outputMacroblockReference;
  Kernels.outputMacroblock4Full = outputMacroblockReference;
  Kernels.outputMacroblock2Quarter = outputMacroblockReference;
  Kernels.outputMacroblock2Half = outputMacroblockReference;
  Kernels.outputMacroblock2Full = outputMacroblockReference;
  Kernels.inputMacroblock = inputMacroblockReference;
  Kernels.selected = true;
}

}  // namespace kelodv
