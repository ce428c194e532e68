// Which routine each slot of the kernel table holds, by name, for tools,
// tests and benchmarks.
#pragma once

#include <array>

namespace kelodv {

struct CpuFeatures;
struct KernelTable;

inline constexpr int kKernelSlotCount = 20;

struct KernelSlotChoice {
  const char* slot;       // KernelTable member, in slot order
  const char* planned;    // the routine the processor's features call for
  const char* installed;  // the routine in the table: the best one built
};
using KernelChoices = std::array<KernelSlotChoice, kKernelSlotCount>;

// The choice selectKernels() makes for a processor with these features.
KernelChoices planKernels(const CpuFeatures& features);
// The table selectKernels() fills for a processor with these features, and
// its record; the process's own table is left alone.
KernelTable kernelTableFor(const CpuFeatures& features, KernelChoices* choices);
// The choice made for this process; planned and installed read "none"
// before selectKernels() has run.
KernelChoices describeKernels();

// Empties the table and its record (tests only; resetCpuFeaturesForTesting
// calls it).
void resetKernelSelectionForTesting();

}  // namespace kelodv
