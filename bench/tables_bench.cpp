// One-time cost of the process-wide code and quantisation tables.
#include <benchmark/benchmark.h>

#include "segment/decode/vlc_table.h"

namespace {

void BM_BuildAndFreeVlcTables(benchmark::State& state) {
  // Other benchmarks may rely on the tables: leave them as found.
  const bool wasBuilt = kelodv::vlcTablesBuilt();
  kelodv::freeVlcTables();
  for (auto _ : state) {
    if (kelodv::buildVlcTables() != 0) {
      state.SkipWithError("buildVlcTables failed");
      break;
    }
    benchmark::DoNotOptimize(kelodv::VlcPrimaryTable);
    kelodv::freeVlcTables();
  }
  if (wasBuilt && kelodv::buildVlcTables() != 0) state.SkipWithError("rebuild failed");
}
BENCHMARK(BM_BuildAndFreeVlcTables);

}  // namespace
