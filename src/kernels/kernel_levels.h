// The named kernel levels, and checkasm-style access to what each installs:
// the detected features are narrowed to a level, the table is chosen for
// them, and the routine a slot then holds is what gets tested or timed, not
// a symbol picked by name. For tests, benchmarks and tools.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/cpu_features.h"
#include "kernels/kernel_names.h"
#include "kernels/kernel_table.h"

namespace kelodv {

struct KernelLevel {
  const char* name;
  std::uint32_t mask;
};
// avx512 stops short of VBMI, so that a processor with it also runs the
// AVX-512 routines of processors without it.
inline constexpr KernelLevel kKernelLevels[] = {
    {"reference", kCpuLevelReference},
    {"sse2", kCpuLevelSse2},
    {"avx2", kCpuLevelAvx2},
    {"avx512", kCpuLevelAvx512 & ~kCpuFeatureAvx512Vbmi},
    {"avx512vbmi", kCpuLevelAvx512}};

// The table for this processor narrowed to mask (detection runs first).
inline KernelTable kernelTableAt(std::uint32_t mask, KernelChoices* choices = nullptr) {
  detectCpuFeatures();
  return kernelTableFor(narrowCpuFeatures(Cpu, mask), choices);
}

template <typename Fn>
struct LevelRoutine {
  const char* level;    // the lowest level that installs it
  std::string routine;  // its name in the table
  Fn fn;
};

// Each accelerated routine the slot (member and name) holds at a level this
// processor and the process's feature mask allow, once, in level order.
// Empty on a processor (or build) without any.
template <typename Fn>
std::vector<LevelRoutine<Fn>> acceleratedRoutines(Fn KernelTable::*slot, const char* slotName) {
  const Fn reference = kernelTableAt(kCpuLevelReference).*slot;
  std::vector<LevelRoutine<Fn>> found;
  for (const KernelLevel& level : kKernelLevels) {
    KernelChoices choices{};
    const Fn fn = kernelTableAt(level.mask, &choices).*slot;
    if (fn == reference || (!found.empty() && found.back().fn == fn)) continue;
    std::string name = "?";
    for (const KernelSlotChoice& c : choices)
      if (std::strcmp(c.slot, slotName) == 0) name = c.installed;
    found.push_back({level.name, name, fn});
  }
  return found;
}

}  // namespace kelodv
