// kelodv kernels: the processor, the features the codec uses, and the
// routine each kernel slot holds, so that timings and bug reports can name
// the code that actually ran.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "codecs.h"
#include "commands.h"
#include "kernel_summary.h"
#include "kernels/cpu_features.h"
#include "kernels/kernel_levels.h"
#include "kernels/kernel_names.h"
#include "options.h"
#include "report.h"

namespace kelodv::tool {
namespace {

// Identification bits of the features the kernels are chosen by: EDX of
// leaves 1 and 0x80000001, ECX of leaf 1, EBX and ECX of leaf 7.
constexpr std::uint32_t kMmxBit = 1u << 23;
constexpr std::uint32_t kSseBit = 1u << 25;
constexpr std::uint32_t kSse2Bit = 1u << 26;
constexpr std::uint32_t kAmdMmxExtensionsBit = 1u << 22;
constexpr std::uint32_t kAvxBit = 1u << 28;
constexpr std::uint32_t kAvx2Bit = 1u << 5;
constexpr std::uint32_t kBmi2Bit = 1u << 8;
constexpr std::uint32_t kAvx512Bits = (1u << 16) | (1u << 30) | (1u << 31);
constexpr std::uint32_t kVbmiBit = 1u << 1;
constexpr std::uint32_t kVnniBit = 1u << 11;

struct FeatureNames {
  bool mmx, sse, sse2, amdMmxExtensions, avx2, bmi2, avx512, vbmi, vnni;
};

std::string featureList(const FeatureNames& f) {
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
  add(f.vbmi, "AVX-512-VBMI");
  add(f.vnni, "AVX-512-VNNI");
  return list.empty() ? "none" : list;
}

// What each level installs on a processor with every feature, so that the
// listing shows the routines built even for levels this one lacks.
CpuFeatures everyFeature() {
  CpuFeatures f{};
  f.detected = f.hasMmx = f.hasSse = f.hasSse2 = f.hasMmxAndSse = f.hasAmdMmxExtensions = true;
  f.hasAvx2 = f.hasBmi2 = f.hasAvx512 = f.hasAvx512Vbmi = f.hasAvx512Vnni = true;
  return f;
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

  std::uint32_t features = 0, extendedFeatures = 0;
  char vendor[13];
  const bool identified = readCpuId(&features, &extendedFeatures, vendor);
  CpuIdExtended x;
  readCpuIdExtended(&x);
  std::printf("processor       %s\n", identified ? vendor : "unknown (no identification)");
  if (identified) {
    const bool avx = x.features1Ecx & kAvxBit;
    std::printf(
        "identification  %s\n",
        featureList(
            {(features & kMmxBit) != 0, (features & kSseBit) != 0, (features & kSse2Bit) != 0,
             std::string(vendor) == "AuthenticAMD" && (extendedFeatures & kAmdMmxExtensionsBit),
             avx && (x.leaf7Ebx & kAvx2Bit), (x.leaf7Ebx & kBmi2Bit) != 0,
             (x.leaf7Ebx & kAvx512Bits) == kAvx512Bits, (x.leaf7Ecx & kVbmiBit) != 0,
             (x.leaf7Ecx & kVnniBit) != 0})
            .c_str());
  }
  std::printf(
      "detected        %s\n",
      featureList({Cpu.hasMmx, Cpu.hasSse, Cpu.hasSse2, Cpu.hasAmdMmxExtensions, Cpu.hasAvx2,
                   Cpu.hasBmi2, Cpu.hasAvx512, Cpu.hasAvx512Vbmi, Cpu.hasAvx512Vnni})
          .c_str());
  std::printf("kernel level    %s (%d of %d slots accelerated)\n", cpuLevelName(level),
              acceleratedSlotCount(), kKernelSlotCount);
  std::printf("segment coder   %s\n\n", segmentCoderName());
  std::printf("%-26s  %-32s  %s\n", "slot", "features call for", "installed");
  for (const KernelSlotChoice& c : describeKernels()) {
    std::printf("%-26s  %-32s  %s\n", c.slot, c.planned, c.installed);
  }

  // Each level's routine per slot ("*" marks the levels this processor
  // reaches under --cpu).
  KernelChoices perLevel[std::size(kKernelLevels)];
  std::printf("\nroutine per level (* reached here)\n%-26s", "slot");
  for (std::size_t l = 0; l < std::size(kKernelLevels); ++l) {
    kernelTableFor(narrowCpuFeatures(everyFeature(), kKernelLevels[l].mask), &perLevel[l]);
    KernelChoices here;
    kernelTableFor(narrowCpuFeatures(Cpu, kKernelLevels[l].mask), &here);
    bool reached = true;
    for (int i = 0; i < kKernelSlotCount; ++i)
      reached = reached && std::string(here[i].installed) == perLevel[l][i].installed;
    const std::string name = std::string(kKernelLevels[l].name) + (reached ? "*" : "");
    std::printf(l + 1 < std::size(kKernelLevels) ? "  %-30s" : "  %s", name.c_str());
  }
  std::printf("\n");
  for (int i = 0; i < kKernelSlotCount; ++i) {
    std::printf("%-26s", perLevel[0][i].slot);
    for (std::size_t l = 0; l < std::size(kKernelLevels); ++l)
      std::printf(l + 1 < std::size(kKernelLevels) ? "  %-30s" : "  %s", perLevel[l][i].installed);
    std::printf("\n");
  }
  return kExitOk;
}

}  // namespace kelodv::tool
