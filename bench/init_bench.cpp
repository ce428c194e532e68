// The process-wide initialisation once built: the component calls it on
// every Open and every band, from any thread.
#include <benchmark/benchmark.h>

#include "kelodv/codec.h"

namespace {

void BM_InitGlobalTablesWhenBuilt(benchmark::State& state) {
  if (kelodv::initGlobalTables() != kelodv::kStatusOk) {
    state.SkipWithError("initGlobalTables failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(kelodv::initGlobalTables());
}
BENCHMARK(BM_InitGlobalTablesWhenBuilt)->ThreadRange(1, 8);

}  // namespace
