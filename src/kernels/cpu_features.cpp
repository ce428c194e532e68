#include "kernels/cpu_features.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "kernels/kernel_names.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <setjmp.h>
#include <signal.h>
#define KELODV_X86 1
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

#ifdef KELODV_X86
// A processor can report SSE while the operating system does not save the
// XMM registers; the instruction then raises an invalid-opcode fault. Linux
// turns that into SIGILL (and a misaligned or unmapped store into SIGSEGV),
// so each probe runs under temporary handlers that jump back out. x86-64
// Linux always saves XMM state, but the probe costs nothing and keeps 32-bit
// builds and emulators honest. The handlers and the jump buffer are
// process-wide, which is acceptable only because detection runs once, under
// its mutex.
sigjmp_buf probeJump;

void onProbeFault(int) {
  siglongjmp(probeJump, 1);
}

alignas(16) unsigned char probeStore[16];

void mmxProbe() {
  __asm__ volatile("pxor %%mm0, %%mm0\n\tmovq %%mm0, %0\n\temms"
                   : "=m"(*reinterpret_cast<unsigned char(*)[8]>(probeStore))
                   :
                   : "mm0");
}
void sseProbe() {
  __asm__ volatile("xorps %%xmm0, %%xmm0\n\tmovaps %%xmm0, %0" : "=m"(probeStore) : : "xmm0");
}
void sse2Probe() {
  __asm__ volatile("pxor %%xmm0, %%xmm0\n\tmovdqa %%xmm0, %0" : "=m"(probeStore) : : "xmm0");
}
#endif

// The override's answer, else the instruction under the guard.
#ifdef KELODV_X86
bool probeRuns(bool overridden, void (*probe)()) {
  return probeOverridden ? overridden : runsWithoutFault(probe);
}
#define KELODV_PROBE(field, probe) probeRuns(probeOverride.field, probe)
#else
#define KELODV_PROBE(field, probe) (probeOverridden && probeOverride.field)
#endif

}  // namespace

bool runsWithoutFault(void (*probe)()) {
#ifdef KELODV_X86
  struct sigaction guard;
  struct sigaction oldIll;
  struct sigaction oldSegv;
  std::memset(&guard, 0, sizeof guard);
  guard.sa_handler = onProbeFault;
  sigemptyset(&guard.sa_mask);
  sigaction(SIGILL, &guard, &oldIll);
  sigaction(SIGSEGV, &guard, &oldSegv);
  volatile bool ran = false;
  if (sigsetjmp(probeJump, 1) == 0) {
    probe();
    ran = true;
  }
  sigaction(SIGILL, &oldIll, nullptr);
  sigaction(SIGSEGV, &oldSegv, nullptr);
  return ran;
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
#ifdef KELODV_X86
#if defined(__i386__)
  // A 32-bit processor has the instruction when the EFLAGS ID bit toggles,
  // which __get_cpuid_max tests (0 when it is missing). x86-64 always has it.
  if (__get_cpuid_max(0, nullptr) == 0) return false;
#endif
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  vendor[12] = 0;
  if (a >= 1) {
    __cpuid(1, a, b, c, d);
    *features = d;
  }
  __cpuid(0x80000000, a, b, c, d);
  if (a > 0x80000000) {
    __cpuid(0x80000001, a, b, c, d);
    *extendedFeatures = d;
  }
  return true;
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
#ifdef KELODV_X86
#if defined(__i386__)
  if (__get_cpuid_max(0, nullptr) == 0) return;
#endif
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  const unsigned maxLeaf = a;
  if (maxLeaf < 1) return;
  __cpuid(1, a, b, c, d);
  out->features1Ecx = c;
  if (maxLeaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    out->leaf7Ebx = b;
    out->leaf7Ecx = c;
  }
  // XGETBV exists only once the OS has set CR4.OSXSAVE.
  if (out->features1Ecx & kOsXsaveBit) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    out->xcr0 = (std::uint64_t{hi} << 32) | lo;
  }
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
  n.hasAvx512Vbmi = f.hasAvx512Vbmi && n.hasAvx512;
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
