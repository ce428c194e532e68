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
};

extern CpuFeatures Cpu;

// false when the processor has no identification instruction. vendor gets
// 12 characters and a NUL ("UnknownVendr" when unknown).
bool readCpuId(std::uint32_t* features, std::uint32_t* extendedFeatures, char vendor[13]);

// Runs the detection the first time; returns the cached hasMmxAndSse.
bool detectCpuFeatures();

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
inline constexpr std::uint32_t kCpuFeatureAll = 0xF;
void setCpuFeatureMask(std::uint32_t mask);
std::uint32_t cpuFeatureMask();

// Runs one instruction sequence under a guard against illegal-instruction
// and access faults; false when it faulted. Always false where the guard is
// not available.
bool runsWithoutFault(void (*probe)());

}  // namespace kelodv
