// Processor feature detection, run once per process.
#pragma once

#include <cstdint>

namespace kelodv {

struct CpuFeatures {
  bool detected;
  bool hasMmx;
  bool hasSse;
  bool hasSse2;
  bool hasMmxAndSse;
  bool hasAmdMmxExtensions;
  // The wide tiers need both the instructions and the operating system's
  // saving of the YMM (and for AVX-512 the opmask and ZMM) state.
  bool hasAvx2;
  bool hasBmi2;
  bool hasAvx512;  // F, BW and VL together: what the 512-bit kernels use
  bool hasAvx512Vbmi;
  bool hasAvx512Vnni;
};

extern CpuFeatures Cpu;

// false when the processor has no identification instruction. vendor gets
// 12 characters and a NUL ("UnknownVendr" when unknown).
bool readCpuId(std::uint32_t* features, std::uint32_t* extendedFeatures, char vendor[13]);

// The words the wide tiers are read from (all 0 when absent).
struct CpuIdExtended {
  std::uint32_t features1Ecx;  // ECX of leaf 1
  std::uint32_t leaf7Ebx;      // EBX of leaf 7, subleaf 0
  std::uint32_t leaf7Ecx;      // ECX of leaf 7, subleaf 0
  std::uint64_t xcr0;          // XGETBV(0) when the OS enabled XSAVE, else 0
};
void readCpuIdExtended(CpuIdExtended* out);

// Runs the detection the first time; returns the cached hasMmxAndSse.
bool detectCpuFeatures();

// The features left once those outside the mask (kCpuFeature*) count as
// absent.
CpuFeatures narrowCpuFeatures(const CpuFeatures& features, std::uint32_t mask);

// Test and tool hooks. A probe override replaces the identification
// instruction and the fault-guarded probes, so that any processor can be
// described on one machine.
struct CpuProbe {
  bool hasIdentification;          // identification instruction available
  std::uint32_t features;          // EDX of leaf 1
  std::uint32_t extendedFeatures;  // EDX of leaf 0x80000001 (0 when absent)
  char vendor[13];
  bool mmxRuns;   // an MMX instruction runs without a fault
  bool sseRuns;   // an SSE instruction runs without a fault
  bool sse2Runs;  // an SSE2 instruction runs without a fault
  CpuIdExtended extended;
};
// nullptr restores the real processor. Must be set before detection.
void setCpuProbeOverride(const CpuProbe* probe);
// Forgets detection and kernel selection (tests only).
void resetCpuFeaturesForTesting();

// Features left out of the mask count as absent when detection runs, so that
// tests, benchmarks and tools can force the reference kernels (mask 0) on a
// capable machine. Takes effect at the next detection: before the first
// initialisation, or after resetCpuFeaturesForTesting().
inline constexpr std::uint32_t kCpuFeatureMmx = 1;
inline constexpr std::uint32_t kCpuFeatureSse = 2;
inline constexpr std::uint32_t kCpuFeatureSse2 = 4;
inline constexpr std::uint32_t kCpuFeatureAmdMmxExtensions = 8;
inline constexpr std::uint32_t kCpuFeatureAvx2 = 0x10;
inline constexpr std::uint32_t kCpuFeatureBmi2 = 0x20;
inline constexpr std::uint32_t kCpuFeatureAvx512 = 0x40;  // with VNNI
// VBMI has a bit of its own, so that the AVX-512 routines built without it
// still run, and get tested, on processors with it.
inline constexpr std::uint32_t kCpuFeatureAvx512Vbmi = 0x80;
inline constexpr std::uint32_t kCpuFeatureAll = 0xFF;
// The masks of the named kernel levels, each one including those below.
inline constexpr std::uint32_t kCpuLevelReference = 0;
inline constexpr std::uint32_t kCpuLevelSse2 = 0xF;
inline constexpr std::uint32_t kCpuLevelAvx2 = kCpuLevelSse2 | kCpuFeatureAvx2 | kCpuFeatureBmi2;
inline constexpr std::uint32_t kCpuLevelAvx512 = kCpuFeatureAll;
void setCpuFeatureMask(std::uint32_t mask);
std::uint32_t cpuFeatureMask();

// Runs one instruction sequence under a guard against illegal-instruction
// and access faults; false when it faulted. Always false where the guard is
// not available.
bool runsWithoutFault(void (*probe)());

}  // namespace kelodv
