// Segment decoding of the fixture frames, every coder the kernel levels
// install side by side: every video segment of the file's frames per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/frame_layout.h"
#include "kelodv/codec.h"
#include "kernel_levels_bench.h"
#include "segment/decode/segment_coder.h"

namespace {

using namespace kelodv;

struct SegmentFixture {
  const char* name;
  std::int32_t system;
  const char* path = nullptr;  // outside the fixtures, from the environment
};

const SegmentFixture kSegmentFixtures[] = {
    {"bars_525_411", kSystem525},
    {"detail_525_411", kSystem525},
    {"detail_625_420", kSystem625},
    {"detail_625_411", kSystem625},
};

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void decodeSegments(benchmark::State& state, const SegmentFixture& fx,
                    CreateSegmentCoderFn create) {
  if (initGlobalTables() != 0) {
    state.SkipWithError("tables");
    return;
  }
  const std::vector<std::uint8_t> dv =
      fx.path != nullptr ? readFile(fx.path)
                         : readFile(std::string(KELODV_FIXTURE_DIR) + "/" + fx.name + ".dv");
  const std::size_t frameBytes = fx.system == kSystem625 ? kFrameBytes625 : kFrameBytes525;
  if (dv.size() < frameBytes) {
    state.SkipWithError("fixture missing");
    return;
  }
  std::unique_ptr<SegmentCoder> coder(create(kRate25));
  std::vector<const std::uint8_t*> segments;
  for (std::size_t f = 0; f + frameBytes <= dv.size(); f += frameBytes) {
    for (int g = 0; g < sequencesPerChannel(fx.system) * kSegmentsPerSequence; ++g) {
      segments.push_back(dv.data() + f + SegmentOffsetTable[g]);
    }
  }
  // KELODV_BENCH_DISTINCT=N decodes N segments spread over the file, each
  // repeated in turn, so that the branch predictor can learn them: the
  // difference to the whole file is mostly the time lost to mispredictions.
  if (const char* distinct = std::getenv("KELODV_BENCH_DISTINCT")) {
    const std::size_t size = segments.size();
    const std::size_t n = std::clamp<std::size_t>(std::strtoul(distinct, nullptr, 10), 1, size);
    std::vector<const std::uint8_t*> picked(size);
    for (std::size_t k = 0; k < size; ++k) picked[k] = segments[(k % n) * size / n];
    segments = picked;
  }
  alignas(64) std::int16_t coefficients[30 * 64];
  std::uint32_t modeWord = 0;
  for (auto _ : state) {
    for (const std::uint8_t* segment : segments) {
      std::fill(std::begin(coefficients), std::end(coefficients), std::int16_t{0});
      coder->decodeVideoSegment(segment, coefficients, &modeWord);
      benchmark::DoNotOptimize(coefficients);
    }
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(segments.size()));
  state.SetLabel("items = segments");
}

// Each coder the table's createSegmentCoder slot holds at some level, on the
// fixtures and on any real streams named by KELODV_BENCH_DV625 and
// KELODV_BENCH_DV525 (e.g. the photo streams of speed_compare.sh).
const bool registered = [] {
  std::vector<SegmentFixture> fixtures(std::begin(kSegmentFixtures), std::end(kSegmentFixtures));
  if (const char* path = std::getenv("KELODV_BENCH_DV625"))
    fixtures.push_back({"stream_625", kSystem625, path});
  if (const char* path = std::getenv("KELODV_BENCH_DV525"))
    fixtures.push_back({"stream_525", kSystem525, path});
  for (const SegmentFixture& fx : fixtures) {
    bench::registerAtEveryLevel(std::string("SegmentDecode/") + fx.name,
                                &KernelTable::createSegmentCoder, "createSegmentCoder",
                                [fx](benchmark::State& state, CreateSegmentCoderFn create) {
                                  decodeSegments(state, fx, create);
                                });
  }
  return true;
}();

}  // namespace
