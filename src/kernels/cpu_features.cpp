#include "kernels/cpu_features.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "kernels/kernel_names.h"

// The identification instruction and the probes, on x86 targets.
#ifdef KELODV_X86_DETECTION
#include "kernels/x86/kernels_x86.h"
#endif

namespace kelodv {

CpuFeatures Cpu{};

namespace {

// Detection runs once under the mutex; the flag publishes Cpu to the
// threads that skip it.
constinit std::atomic<bool> cpuDetected{false};
constinit std::mutex detectionMutex;

bool probeOverridden = false;
CpuProbe probeOverride{};
std::uint32_t featureMask = kCpuFeatureAll;

constexpr std::uint32_t kMmxBit = 1u << 23;
constexpr std::uint32_t kSseBit = 1u << 25;
constexpr std::uint32_t kSse2Bit = 1u << 26;
constexpr std::uint32_t kAmdMmxExtensionsBit = 1u << 22;
constexpr std::uint32_t kOsXsaveBit = 1u << 27;                              // leaf 1 ECX
constexpr std::uint32_t kAvxBit = 1u << 28;                                  // leaf 1 ECX
constexpr std::uint32_t kAvx2Bit = 1u << 5;                                  // leaf 7 EBX
constexpr std::uint32_t kBmi2Bit = 1u << 8;                                  // leaf 7 EBX
constexpr std::uint32_t kAvx512Bits = (1u << 16) | (1u << 30) | (1u << 31);  // F, BW, VL
constexpr std::uint32_t kAvx512VbmiBit = 1u << 1;                            // leaf 7 ECX
constexpr std::uint32_t kAvx512VnniBit = 1u << 11;                           // leaf 7 ECX
// XCR0: SSE and AVX state; opmask, upper ZMM0-15 and ZMM16-31 state.
constexpr std::uint64_t kYmmState = 0x6;
constexpr std::uint64_t kZmmState = 0xE6;

// The override's answer, else the instruction under the guard.
#ifdef KELODV_X86_DETECTION
bool probeRuns(bool overridden, void (*probe)()) {
  return probeOverridden ? overridden : runsWithoutFaultX86(probe);
}
#define KELODV_PROBE(field, probe) probeRuns(probeOverride.field, probe##X86)
#else
#define KELODV_PROBE(field, probe) (probeOverridden && probeOverride.field)
#endif

}  // namespace

bool runsWithoutFault(void (*probe)()) {
#ifdef KELODV_X86_DETECTION
  return runsWithoutFaultX86(probe);
#else
  (void)probe;
  return false;
#endif
}

bool readCpuId(std::uint32_t* features, std::uint32_t* extendedFeatures, char vendor[13]) {
  std::memcpy(vendor, "UnknownVendr", 13);
  *features = 0;
  *extendedFeatures = 0;
  if (probeOverridden) {
    if (!probeOverride.hasIdentification) return false;
    std::memcpy(vendor, probeOverride.vendor, 12);
    vendor[12] = 0;
    *features = probeOverride.features;
    *extendedFeatures = probeOverride.extendedFeatures;
    return true;
  }
#ifdef KELODV_X86_DETECTION
  return readCpuIdX86(features, extendedFeatures, vendor);
#else
  return false;
#endif
}

void readCpuIdExtended(CpuIdExtended* out) {
  *out = CpuIdExtended{};
  if (probeOverridden) {
    if (probeOverride.hasIdentification) *out = probeOverride.extended;
    return;
  }
#ifdef KELODV_X86_DETECTION
  readCpuIdExtendedX86(out);
#endif
}

bool detectCpuFeatures() {
  if (cpuDetected.load(std::memory_order_acquire)) return Cpu.hasMmxAndSse;
  std::lock_guard<std::mutex> lock(detectionMutex);
  if (cpuDetected.load(std::memory_order_relaxed)) return Cpu.hasMmxAndSse;
  CpuFeatures found{};
  std::uint32_t features = 0, extendedFeatures = 0;
  char vendor[13];
  if (readCpuId(&features, &extendedFeatures, vendor)) {
    if (features & kMmxBit) found.hasMmx = KELODV_PROBE(mmxRuns, mmxProbe);
    if (features & kSseBit) found.hasSse = KELODV_PROBE(sseRuns, sseProbe);
    if (features & kSse2Bit) found.hasSse2 = KELODV_PROBE(sse2Runs, sse2Probe);
    found.hasAmdMmxExtensions =
        std::strcmp(vendor, "AuthenticAMD") == 0 && (extendedFeatures & kAmdMmxExtensionsBit) != 0;
    CpuIdExtended x;
    readCpuIdExtended(&x);
    const bool ymm = found.hasSse2 && (x.features1Ecx & kOsXsaveBit) &&
                     (x.features1Ecx & kAvxBit) && (x.xcr0 & kYmmState) == kYmmState;
    const bool zmm = ymm && (x.xcr0 & kZmmState) == kZmmState;
    found.hasAvx2 = ymm && (x.leaf7Ebx & kAvx2Bit);
    found.hasBmi2 = (x.leaf7Ebx & kBmi2Bit);
    found.hasAvx512 = found.hasAvx2 && zmm && (x.leaf7Ebx & kAvx512Bits) == kAvx512Bits;
    found.hasAvx512Vbmi = found.hasAvx512 && (x.leaf7Ecx & kAvx512VbmiBit);
    found.hasAvx512Vnni = found.hasAvx512 && (x.leaf7Ecx & kAvx512VnniBit);
  }
  Cpu = narrowCpuFeatures(found, featureMask);
  Cpu.detected = true;
  cpuDetected.store(true, std::memory_order_release);
  return Cpu.hasMmxAndSse;
}

CpuFeatures narrowCpuFeatures(const CpuFeatures& f, std::uint32_t mask) {
  CpuFeatures n = f;
  n.hasMmx = f.hasMmx && (mask & kCpuFeatureMmx);
  n.hasSse = f.hasSse && (mask & kCpuFeatureSse);
  n.hasSse2 = f.hasSse2 && (mask & kCpuFeatureSse2);
  n.hasAmdMmxExtensions = f.hasAmdMmxExtensions && (mask & kCpuFeatureAmdMmxExtensions);
  n.hasMmxAndSse = n.hasMmx && n.hasSse;
  // The wide registers extend the SSE2 ones.
  n.hasAvx2 = f.hasAvx2 && n.hasSse2 && (mask & kCpuFeatureAvx2);
  n.hasBmi2 = f.hasBmi2 && (mask & kCpuFeatureBmi2);
  n.hasAvx512 = f.hasAvx512 && n.hasAvx2 && (mask & kCpuFeatureAvx512);
  n.hasAvx512Vbmi = f.hasAvx512Vbmi && n.hasAvx512 && (mask & kCpuFeatureAvx512Vbmi);
  n.hasAvx512Vnni = f.hasAvx512Vnni && n.hasAvx512;
  return n;
}

void setCpuProbeOverride(const CpuProbe* probe) {
  probeOverridden = probe != nullptr;
  if (probe) probeOverride = *probe;
}

void setCpuFeatureMask(std::uint32_t mask) {
  featureMask = mask;
}

std::uint32_t cpuFeatureMask() {
  return featureMask;
}

void resetCpuFeaturesForTesting() {
  {
    std::lock_guard<std::mutex> lock(detectionMutex);
    cpuDetected.store(false, std::memory_order_relaxed);
    Cpu = CpuFeatures{};
  }
  // Outside the detection lock: selection takes its own lock first.
  resetKernelSelectionForTesting();
}

}  // namespace kelodv
