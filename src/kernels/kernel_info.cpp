// The public view of kernel selection (kelodv/kernels.h).
#include <cstring>
#include <iterator>

#include "kelodv/codec.h"
#include "kelodv/kernels.h"
#include "kernels/cpu_features.h"
#include "kernels/kernel_names.h"
#include "kernels/kernel_table.h"

namespace kelodv {
namespace {

constexpr const char* kLevelNames[] = {"reference", "sse2", "avx2", "avx512", "native"};
constexpr std::uint32_t kLevelMasks[] = {kCpuLevelReference, kCpuLevelSse2, kCpuLevelAvx2,
                                         kCpuLevelAvx512, kCpuFeatureAll};
static_assert(std::size(kLevelNames) == std::size(kCpuLevelsInOrder));

// Identification bits: EDX of leaves 1 and 0x80000001, ECX of leaf 1, EBX
// and ECX of leaf 7.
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

bool knownLevel(CpuLevel level) {
  const int i = static_cast<int>(level);
  return i >= 0 && i < static_cast<int>(std::size(kLevelNames));
}

ProcessorFeatures featuresOf(const CpuFeatures& f) {
  ProcessorFeatures p;
  p.mmx = f.hasMmx;
  p.sse = f.hasSse;
  p.sse2 = f.hasSse2;
  p.amdMmxExtensions = f.hasAmdMmxExtensions;
  p.avx2 = f.hasAvx2;
  p.bmi2 = f.hasBmi2;
  p.avx512 = f.hasAvx512;
  p.avx512Vbmi = f.hasAvx512Vbmi;
  p.avx512Vnni = f.hasAvx512Vnni;
  return p;
}

CpuFeatures everyFeature() {
  CpuFeatures f{};
  f.detected = f.hasMmx = f.hasSse = f.hasSse2 = f.hasMmxAndSse = f.hasAmdMmxExtensions = true;
  f.hasAvx2 = f.hasBmi2 = f.hasAvx512 = f.hasAvx512Vbmi = f.hasAvx512Vnni = true;
  return f;
}

}  // namespace

const char* cpuLevelName(CpuLevel level) noexcept {
  return knownLevel(level) ? kLevelNames[static_cast<int>(level)] : "unknown";
}

bool parseCpuLevel(const char* name, CpuLevel* level) noexcept {
  if (!name || !level) return false;
  for (CpuLevel l : kCpuLevelsInOrder) {
    if (std::strcmp(name, cpuLevelName(l)) == 0) {
      *level = l;
      return true;
    }
  }
  return false;
}

Status setCpuLevel(CpuLevel level) noexcept {
  if (!knownLevel(level)) return kStatusBadArgument;
  if (Kernels.selected || globalTablesReady()) {
    return cpuFeatureMask() == kLevelMasks[static_cast<int>(level)] ? kStatusOk : kStatusRefused;
  }
  setCpuFeatureMask(kLevelMasks[static_cast<int>(level)]);
  return kStatusOk;
}

CpuLevel cpuLevel() noexcept {
  const std::uint32_t mask = cpuFeatureMask();
  for (CpuLevel l : kCpuLevelsInOrder) {
    if (kLevelMasks[static_cast<int>(l)] == mask) return l;
  }
  return CpuLevel::kNative;
}

Status describeProcessor(ProcessorInfo* info) noexcept {
  if (!info) return kStatusNullPointer;
  ProcessorInfo out;
  std::uint32_t features = 0, extendedFeatures = 0;
  out.identified = readCpuId(&features, &extendedFeatures, out.vendor);
  if (out.identified) {
    CpuIdExtended x;
    readCpuIdExtended(&x);
    ProcessorFeatures& r = out.reported;
    r.mmx = features & kMmxBit;
    r.sse = features & kSseBit;
    r.sse2 = features & kSse2Bit;
    r.amdMmxExtensions = std::strcmp(out.vendor, "AuthenticAMD") == 0 &&
                         (extendedFeatures & kAmdMmxExtensionsBit) != 0;
    r.avx2 = (x.features1Ecx & kAvxBit) && (x.leaf7Ebx & kAvx2Bit);
    r.bmi2 = x.leaf7Ebx & kBmi2Bit;
    r.avx512 = (x.leaf7Ebx & kAvx512Bits) == kAvx512Bits;
    r.avx512Vbmi = x.leaf7Ecx & kVbmiBit;
    r.avx512Vnni = x.leaf7Ecx & kVnniBit;
  }
  detectCpuFeatures();
  out.usable = featuresOf(Cpu);
  *info = out;
  return kStatusOk;
}

int kernelSlotCount() noexcept {
  return kKernelSlotCount;
}

Status describeKernelSlot(int index, CpuLevel level, bool every, KernelSlot* out) noexcept {
  if (!out) return kStatusNullPointer;
  if (index < 0 || index >= kKernelSlotCount || !knownLevel(level)) return kStatusBadArgument;
  KernelChoices choices;
  if (level == CpuLevel::kNative && !every) {
    choices = describeKernels();
  } else {
    detectCpuFeatures();
    const CpuFeatures base = every ? everyFeature() : Cpu;
    (void)kernelTableFor(narrowCpuFeatures(base, kLevelMasks[static_cast<int>(level)]), &choices);
  }
  // A processor without any feature gets the reference routine in every slot.
  static const KernelChoices reference = planKernels(CpuFeatures{});
  const KernelSlotChoice& c = choices[index];
  out->slot = c.slot;
  out->planned = c.planned;
  out->installed = c.installed;
  out->accelerated = std::strcmp(c.installed, reference[index].installed) != 0 &&
                     std::strcmp(c.installed, "none") != 0;
  return kStatusOk;
}

}  // namespace kelodv
