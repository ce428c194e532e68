// kelodv kernels: the processor, the features the codec uses, and the
// routine each kernel slot holds, so that timings and bug reports can name
// the code that actually ran.
#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs.h"
#include "commands.h"
#include "kernel_summary.h"
#include "kernels/cpu_features.h"
#include "kernels/kernel_names.h"
#include "options.h"
#include "report.h"

namespace kelodv::tool {
namespace {

// Identification bits (EDX of leaves 1 and 0x80000001) of the features the
// kernels are chosen by.
constexpr std::uint32_t kMmxBit = 1u << 23;
constexpr std::uint32_t kSseBit = 1u << 25;
constexpr std::uint32_t kSse2Bit = 1u << 26;
constexpr std::uint32_t kAmdMmxExtensionsBit = 1u << 22;

std::string featureList(bool mmx, bool sse, bool sse2, bool amdMmxExtensions) {
  std::string list;
  auto add = [&](bool has, const char* name) {
    if (!has) return;
    if (!list.empty()) list += ' ';
    list += name;
  };
  add(mmx, "MMX");
  add(sse, "SSE");
  add(sse2, "SSE2");
  add(amdMmxExtensions, "AMD-MMX-extensions");
  return list.empty() ? "none" : list;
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
  std::printf("processor       %s\n", identified ? vendor : "unknown (no identification)");
  if (identified) {
    std::printf("identification  %s\n",
                featureList(features & kMmxBit, features & kSseBit, features & kSse2Bit,
                            std::string(vendor) == "AuthenticAMD" &&
                                (extendedFeatures & kAmdMmxExtensionsBit))
                    .c_str());
  }
  std::printf("detected        %s\n",
              featureList(Cpu.hasMmx, Cpu.hasSse, Cpu.hasSse2, Cpu.hasAmdMmxExtensions).c_str());
  std::printf("kernel level    %s (%d of %d slots accelerated)\n", cpuLevelName(level),
              acceleratedSlotCount(), kKernelSlotCount);
  std::printf("segment coder   %s\n\n", segmentCoderName());
  std::printf("%-26s  %-32s  %s\n", "slot", "features call for", "installed");
  for (const KernelSlotChoice& c : describeKernels()) {
    std::printf("%-26s  %-32s  %s\n", c.slot, c.planned, c.installed);
  }
  return kExitOk;
}

}  // namespace kelodv::tool
