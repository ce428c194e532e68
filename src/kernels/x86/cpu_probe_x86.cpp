// The processor identification instruction, XGETBV and the fault-guarded
// instruction probes behind kernels/cpu_features.cpp. Built for the base
// instruction set on every x86 target (with or without the accelerated
// kernels), since it runs before anything is known about the processor.
#include <cpuid.h>
#include <setjmp.h>
#include <signal.h>

#include <cstring>

#include "kernels/cpu_features.h"
#include "kernels/x86/kernels_x86.h"

namespace kelodv {
namespace {

constexpr std::uint32_t kOsXsaveBit = 1u << 27;  // leaf 1 ECX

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

}  // namespace

void mmxProbeX86() {
  __asm__ volatile("pxor %%mm0, %%mm0\n\tmovq %%mm0, %0\n\temms"
                   : "=m"(*reinterpret_cast<unsigned char(*)[8]>(probeStore))
                   :
                   : "mm0");
}
void sseProbeX86() {
  __asm__ volatile("xorps %%xmm0, %%xmm0\n\tmovaps %%xmm0, %0" : "=m"(probeStore) : : "xmm0");
}
void sse2ProbeX86() {
  __asm__ volatile("pxor %%xmm0, %%xmm0\n\tmovdqa %%xmm0, %0" : "=m"(probeStore) : : "xmm0");
}

bool runsWithoutFaultX86(void (*probe)()) {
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
}

bool readCpuIdX86(std::uint32_t* features, std::uint32_t* extendedFeatures, char vendor[13]) {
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
}

void readCpuIdExtendedX86(CpuIdExtended* out) {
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
}

}  // namespace kelodv
