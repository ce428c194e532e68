// Benchmarks of one kernel slot at every level this processor allows, each
// routine fetched from the table as the codec would install it, side by side
// with the reference in one run.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "kernels/kernel_levels.h"

namespace kelodv::bench {

// Registers "name/reference" and "name/<level>:<routine>" for each distinct
// accelerated routine; body(state, fn) runs the benchmark. Returns true so
// that it can initialise a static.
template <typename Fn, typename Body>
bool registerAtEveryLevel(const std::string& name, Fn KernelTable::*slot, const char* slotName,
                          Body body) {
  const Fn reference = kernelTableAt(kCpuLevelReference).*slot;
  benchmark::RegisterBenchmark((name + "/reference").c_str(),
                               [=](benchmark::State& state) { body(state, reference); });
  for (const auto& r : acceleratedRoutines(slot, slotName)) {
    const Fn fn = r.fn;
    benchmark::RegisterBenchmark((name + "/" + r.level + ":" + r.routine).c_str(),
                                 [=](benchmark::State& state) { body(state, fn); });
  }
  return true;
}

}  // namespace kelodv::bench
