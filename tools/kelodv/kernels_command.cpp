// kelodv kernels: the processor, the features the codec uses, and the
// routine each kernel slot holds, so that timings and bug reports can name
// the code that actually ran.
#include <cstdio>
#include <string>

#include "codecs.h"
#include "commands.h"
#include "kelodv/kernels.h"
#include "kernel_summary.h"
#include "options.h"
#include "report.h"

namespace kelodv::tool {
namespace {

std::string featureList(const ProcessorFeatures& f) {
  std::string list;
  auto add = [&](bool has, const char* name) {
    if (!has) return;
    if (!list.empty()) list += ' ';
    list += name;
  };
  add(f.mmx, "MMX");
  add(f.sse, "SSE");
  add(f.sse2, "SSE2");
  add(f.amdMmxExtensions, "AMD-MMX-extensions");
  add(f.avx2, "AVX2");
  add(f.bmi2, "BMI2");
  add(f.avx512, "AVX-512(F,BW,VL)");
  add(f.avx512Vbmi, "AVX-512-VBMI");
  add(f.avx512Vnni, "AVX-512-VNNI");
  return list.empty() ? "none" : list;
}

KernelSlot slotAt(int index, CpuLevel level, bool everyFeature) {
  KernelSlot slot;
  if (describeKernelSlot(index, level, everyFeature, &slot) != kStatusOk) {
    slot.slot = slot.planned = slot.installed = "?";
  }
  return slot;
}

}  // namespace

int runKernels(const std::vector<std::string>& args) {
  static const std::vector<OptionSpec> kOptions = {kCpuOption};
  ParsedArguments parsed;
  std::string error;
  if (!parseArguments(args, kOptions, parsed, &error)) return usageError("kernels", error);
  if (!parsed.positional.empty()) return usageError("kernels", "kernels takes no file arguments");
  CpuLevel level;
  if (!parseCpuLevel(parsed, &level, &error)) return usageError("kernels", error);
  if (!initialiseEngine(level, &error)) {
    reportMessage(error);
    return kExitFailure;
  }

  ProcessorInfo cpu;
  (void)describeProcessor(&cpu);
  std::printf("processor       %s\n", cpu.identified ? cpu.vendor : "unknown (no identification)");
  if (cpu.identified) std::printf("identification  %s\n", featureList(cpu.reported).c_str());
  std::printf("detected        %s\n", featureList(cpu.usable).c_str());
  const int slots = kernelSlotCount();
  std::printf("kernel level    %s (%d of %d slots accelerated)\n", cpuLevelName(level),
              acceleratedSlotCount(), slots);
  std::printf("segment coder   %s\n\n", segmentCoderName());
  std::printf("%-26s  %-32s  %s\n", "slot", "features call for", "installed");
  for (int i = 0; i < slots; ++i) {
    const KernelSlot c = slotAt(i, CpuLevel::kNative, false);
    std::printf("%-26s  %-32s  %s\n", c.slot, c.planned, c.installed);
  }

  // Each level's routine per slot, as built for a processor with every
  // feature ("*" marks the levels this processor reaches under --cpu).
  constexpr CpuLevel kLevels[] = {CpuLevel::kReference, CpuLevel::kSse2, CpuLevel::kAvx2,
                                  CpuLevel::kAvx512};
  constexpr int kLevelCount = static_cast<int>(sizeof kLevels / sizeof kLevels[0]);
  std::printf("\nroutine per level (* reached here)\n%-26s", "slot");
  for (int l = 0; l < kLevelCount; ++l) {
    bool reached = true;
    for (int i = 0; i < slots; ++i) {
      reached = reached && std::string(slotAt(i, kLevels[l], false).installed) ==
                               slotAt(i, kLevels[l], true).installed;
    }
    const std::string name = std::string(cpuLevelName(kLevels[l])) + (reached ? "*" : "");
    std::printf(l + 1 < kLevelCount ? "  %-30s" : "  %s", name.c_str());
  }
  std::printf("\n");
  for (int i = 0; i < slots; ++i) {
    std::printf("%-26s", slotAt(i, CpuLevel::kReference, true).slot);
    for (int l = 0; l < kLevelCount; ++l) {
      std::printf(l + 1 < kLevelCount ? "  %-30s" : "  %s", slotAt(i, kLevels[l], true).installed);
    }
    std::printf("\n");
  }
  return kExitOk;
}

}  // namespace kelodv::tool
