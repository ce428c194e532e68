// Encode input kernel and the forward transforms, per routine.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kelodv/pixel_format.h"
#include "kernel_levels_bench.h"
#include "kernels/color_setup.h"
#include "kernels/fdct.h"
#include "kernels/kernel_names.h"
#include "kernels/kernel_table.h"
#include "segment/decode/vlc_table.h"
#include "segment/encode/rd_tables.h"

namespace {

using namespace kelodv;
namespace pf = pixel_format;

// Smooth detail (decided 8-8), detail that differs between the fields
// (decided 2-4-8), or colour bars (flat blocks, 8-8).
enum class Content { Smooth, Field, Bars };

// A 720-pixel 4-byte interleaved frame slice of 16 lines.
struct EncodeSource {
  static constexpr int kLineBytes = 720 * 4;
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(16 * kLineBytes);
  std::unique_ptr<ColorSetup> cs = std::make_unique<ColorSetup>();

  EncodeSource(Content content, std::uint32_t chroma) {
    std::memset(cs.get(), 0, sizeof(ColorSetup));
    setupEncodeColor(cs.get(), pf::makeGeometry(2 * kLineBytes, 1),
                     pf::kComponentEncode | pf::kByteOrder | chroma, 0);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 720; ++x) {
        std::uint8_t* p = &pixels[y * kLineBytes + 4 * x];
        p[0] = 0;
        if (content == Content::Bars) {
          // Eight bars of 90 pixels: every block but those across a bar
          // edge is flat.
          const int bar = 7 - x / 90;
          p[1] = static_cast<std::uint8_t>(bar & 4 ? 191 : 16);
          p[2] = static_cast<std::uint8_t>(bar & 2 ? 191 : 16);
          p[3] = static_cast<std::uint8_t>(bar & 1 ? 191 : 16);
          continue;
        }
        const int swing = content == Content::Field ? ((y & 1) ? 40 : -40) : 0;
        const int base = 100 + (x * 7 + y * 3) % 50 + swing;
        p[1] = static_cast<std::uint8_t>(base + 20);
        p[2] = static_cast<std::uint8_t>(base);
        p[3] = static_cast<std::uint8_t>(base + (x % 9));
      }
  }
};

void runInput(benchmark::State& state, InputMacroblockFn kernel, Content content,
              int fractionBits) {
  EncodeSource src(content, 8);
  src.cs->encodeFractionBits = fractionBits;
  alignas(16) std::int16_t blocks[6 * 64];
  std::int32_t modes[6], activities[6];
  LargeCoefficientCount large[6];
  int mb = 0;
  for (auto _ : state) {
    kernel(src.pixels.data() + 32 * 4 * mb, src.cs.get(), 0, blocks, modes, large, activities);
    benchmark::DoNotOptimize(blocks);
    mb = (mb + 1) % 22;
  }
  if (modes[0] != (content == Content::Field ? 1 : 0))
    state.SkipWithError("content chose the other mode");
  state.SetItemsProcessed(state.iterations());
}

const bool inputRegistered = [] {
  // Quarters: the coefficients the rate-distortion search takes.
  const struct {
    const char* name;
    Content content;
    int fractionBits;
  } cases[] = {{"inputMacroblock88", Content::Smooth, 0},
               {"inputMacroblock248", Content::Field, 0},
               {"inputMacroblockBars", Content::Bars, 0},
               {"inputMacroblock88Quarters", Content::Smooth, kFineFractionBits},
               {"inputMacroblock248Quarters", Content::Field, kFineFractionBits}};
  for (const auto& c : cases)
    bench::registerAtEveryLevel(
        c.name, &KernelTable::inputMacroblock, "inputMacroblock",
        [content = c.content, bits = c.fractionBits](
            benchmark::State& state, InputMacroblockFn fn) { runInput(state, fn, content, bits); });
  return true;
}();

// Planar pictures straight from the planes: a wide 4:1:1 macroblock (8
// lines of 16 pairs, chroma for two pairs) and a square 4:2:0 one (16 lines
// of 8 pairs), the smooth content above. The reference stages the lines and
// runs the interleaved reference on them.
void runInputPlanar(benchmark::State& state, InputPlanarMacroblockFn kernel, bool wide) {
  static std::uint8_t planes[3][16][720];
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 720; ++x)
        planes[p][y][x] = static_cast<std::uint8_t>(100 + (x * 7 + y * 3) % 50 + 20 * p);
  std::unique_ptr<ColorSetup> cs = std::make_unique<ColorSetup>();
  std::memset(cs.get(), 0, sizeof(ColorSetup));
  constexpr int kLineBytes = 720 * 2;
  setupEncodeColor(cs.get(), pf::makeGeometry(2 * kLineBytes, 1),
                   pf::kEngineDefaultEncode | (wide ? 8u : 4u), 0);
  PlanarRows rows;
  const int lines = wide ? 8 : 16, pairs = wide ? 16 : 8, pairsPerChroma = wide ? 2 : 1;
  for (int l = 0; l < 16; ++l) {
    rows.y[l] = planes[0][l] + 64;
    rows.cb[l] = planes[1][wide ? l : l / 2] + 32 / pairsPerChroma;
    rows.cr[l] = planes[2][wide ? l : l / 2] + 32 / pairsPerChroma;
  }
  static std::uint8_t staging[16 * kLineBytes];
  alignas(16) std::int16_t blocks[6 * 64];
  std::int32_t modes[6], activities[6];
  LargeCoefficientCount large[6];
  for (auto _ : state) {
    kernel(&rows, lines, pairs, pairsPerChroma, staging, kLineBytes, cs.get(), 0, blocks, modes,
           large, activities);
    benchmark::DoNotOptimize(blocks);
  }
  state.SetItemsProcessed(state.iterations());
}
const bool inputPlanar411Registered = bench::registerAtEveryLevel(
    "inputPlanarMacroblock411", &KernelTable::inputPlanarMacroblock, "inputPlanarMacroblock",
    [](benchmark::State& state, InputPlanarMacroblockFn fn) { runInputPlanar(state, fn, true); });
const bool inputPlanar420Registered = bench::registerAtEveryLevel(
    "inputPlanarMacroblock420", &KernelTable::inputPlanarMacroblock, "inputPlanarMacroblock",
    [](benchmark::State& state, InputPlanarMacroblockFn fn) { runInputPlanar(state, fn, false); });

// A segment of sparse coded-size coefficients, as the encoder classifies.
void runAreaPeaks(benchmark::State& state, FindAreaPeaksFn findAreaPeaks) {
  std::vector<std::int16_t> blocks(64 * kSegmentBlocks);
  std::uint32_t seed = 5;
  for (auto& c : blocks) {
    seed = seed * 1664525u + 1013904223u;
    c = (seed >> 29) ? 0 : static_cast<std::int16_t>(static_cast<int>(seed >> 20 & 511) - 255);
  }
  AreaPeaks peaks[kSegmentBlocks];
  for (auto _ : state) {
    findAreaPeaks(blocks.data(), peaks);
    benchmark::DoNotOptimize(peaks);
  }
  state.SetItemsProcessed(state.iterations());
}
const bool areaPeaksRegistered = bench::registerAtEveryLevel(
    "findAreaPeaks", &KernelTable::findAreaPeaks, "findAreaPeaks", runAreaPeaks);

// A wide 4:1:1 macroblock (16 lines of 16 pairs, chroma for two pairs) or a
// square 4:2:0 one (16 lines of 8 pairs), staged from planes 720 wide.
void runInterleavePlanar(benchmark::State& state, InterleavePlanarFn interleave, int pairs,
                         int pairsPerChroma) {
  static std::uint8_t planes[3][16][720];
  for (int p = 0; p < 3; ++p)
    for (int l = 0; l < 16; ++l)
      for (int x = 0; x < 720; ++x) planes[p][l][x] = static_cast<std::uint8_t>(x * 7 + l * 13 + p);
  PlanarRows rows;
  for (int l = 0; l < 16; ++l) {
    rows.y[l] = planes[0][l] + 64;
    rows.cb[l] = planes[1][l] + 32 / pairsPerChroma;
    rows.cr[l] = planes[2][l] + 32 / pairsPerChroma;
  }
  alignas(64) static std::uint8_t staging[16 * 1440];
  for (auto _ : state) {
    interleave(&rows, 16, pairs, pairsPerChroma, staging, 1440);
    benchmark::DoNotOptimize(staging);
  }
  state.SetItemsProcessed(state.iterations());
}
const bool interleave411Registered = bench::registerAtEveryLevel(
    "interleavePlanar411", &KernelTable::interleavePlanar, "interleavePlanar",
    [](benchmark::State& state, InterleavePlanarFn fn) { runInterleavePlanar(state, fn, 16, 2); });
const bool interleave420Registered = bench::registerAtEveryLevel(
    "interleavePlanar420", &KernelTable::interleavePlanar, "interleavePlanar",
    [](benchmark::State& state, InterleavePlanarFn fn) { runInterleavePlanar(state, fn, 8, 1); });

// Blocks of a textured segment after the forward transform, at one class's
// shifts.
void runQuantise(benchmark::State& state, QuantiseBlockFn quantise) {
  alignas(16) std::int16_t blocks[16][64];
  std::uint32_t seed = 9;
  for (auto& block : blocks)
    for (std::int16_t& c : block) {
      seed = seed * 1664525u + 1013904223u;
      c = (seed >> 30) ? 0 : static_cast<std::int16_t>(static_cast<int>(seed >> 21 & 255) - 128);
    }
  const std::int32_t shift[4] = {0, 1, 1, 2};
  alignas(16) std::uint8_t magnitude[64];
  std::uint64_t nonzero = 0;
  int b = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quantise(blocks[b], shift, magnitude, &nonzero));
    benchmark::DoNotOptimize(magnitude);
    b = (b + 1) & 15;
  }
  state.SetItemsProcessed(state.iterations());
}
const bool quantiseRegistered = bench::registerAtEveryLevel(
    "quantiseBlock", &KernelTable::quantiseBlock, "quantiseBlock", runQuantise);

// The RD search's tables of transformed blocks of varied texture (noise of
// up to +-32 levels on a gradient), rounded as the search quantises them,
// from whole coefficients or quarters: enough different blocks that branch
// predictors cannot learn them.
void runRdTables(benchmark::State& state, RdBlockTablesFn tables, int fractionBits) {
  if (buildVlcTables() != 0) {
    state.SkipWithError("no code tables");
    return;
  }
  constexpr int kBlocks = 2048;
  std::vector<std::int16_t> blocks(64 * kBlocks);
  std::uint32_t seed = 5;
  for (int b = 0; b < kBlocks; ++b) {
    std::int16_t samples[64];
    const int amplitude = 1 + b % 32;
    for (int k = 0; k < 64; ++k) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 16) % (2 * amplitude + 1) - amplitude;
      const int level = 100 + 4 * (k & 7) + 2 * (k >> 3) + noise;
      samples[k] = static_cast<std::int16_t>(16 * (level - 128));
    }
    forwardTransform88(samples, blocks.data() + 64 * b, fractionBits);
  }
  const RdSetup& setup = rdSetup();
  const std::uint16_t* offsets = fractionBits != 0 ? kRdRoundedQuarterOffsets : kRdRoundedOffsets;
  RdBlockTables out;
  int b = 0;
  for (auto _ : state) {
    tables(blocks.data() + 64 * b, 0, fractionBits, offsets, &setup, &out);
    benchmark::DoNotOptimize(out);
    b = (b + 1) & (kBlocks - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
const bool rdTablesRegistered = [] {
  for (const int bits : {0, kFineFractionBits}) {
    bench::registerAtEveryLevel(
        bits != 0 ? "rdBlockTablesQuarters" : "rdBlockTables", &KernelTable::rdBlockTables,
        "rdBlockTables",
        [bits](benchmark::State& state, RdBlockTablesFn fn) { runRdTables(state, fn, bits); });
  }
  return true;
}();

// A macroblock's least costs per QNO, on the tables of textured blocks at
// multipliers spread as the search's are; as the fill asks (classes and
// sums) or as the multiplier search does (the choice alone).
void runRdLeastCosts(benchmark::State& state, RdLeastCostsFn least, bool choice) {
  if (buildVlcTables() != 0) {
    state.SkipWithError("no code tables");
    return;
  }
  constexpr int kMacroblocks = 256;
  const RdSetup& setup = rdSetup();
  std::vector<std::array<std::array<double, kRdMaxSets>, 6>> costs(kMacroblocks);
  std::vector<RdBlockTables> tables(6 * kMacroblocks);
  std::uint32_t seed = 9;
  for (int m = 0; m < kMacroblocks; ++m) {
    const double lambda = std::ldexp(1.0, m % 24 - 4);
    for (int b = 0; b < 6; ++b) {
      std::int16_t samples[64], coefficients[64];
      const int amplitude = 1 + (6 * m + b) % 32;
      for (int k = 0; k < 64; ++k) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>(seed >> 16) % (2 * amplitude + 1) - amplitude;
        samples[k] = static_cast<std::int16_t>(16 * (4 * (k & 7) + 2 * (k >> 3) + noise - 28));
      }
      forwardTransform88(samples, coefficients, 0);
      RdBlockTables& t = tables[6 * m + b];
      rdBlockTablesReference(coefficients, 0, 0, kRdRoundedOffsets, &setup, &t);
      for (int set = 0; set < kRdMaxSets; ++set) {
        costs[m][b][set] =
            set < setup.setCount ? static_cast<double>(t.loss[set]) + lambda * t.rate[set] : 0;
      }
    }
  }
  double total[16];
  std::uint8_t blockClass[6][16];
  RdQnoSums sums;
  int m = 0;
  RdLeastChoice chosen;
  for (auto _ : state) {
    const auto* cost = reinterpret_cast<const double(*)[kRdMaxSets]>(costs[m].data());
    if (choice) {
      least(&setup, cost, nullptr, nullptr, nullptr, &chosen);
    } else {
      for (int b = 0; b < 6; ++b) {
        sums.rate[b] = tables[6 * m + b].rate;
        sums.loss[b] = tables[6 * m + b].loss;
      }
      least(&setup, cost, total, blockClass, &sums, nullptr);
    }
    benchmark::DoNotOptimize(chosen);
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(blockClass);
    benchmark::DoNotOptimize(sums);
    m = (m + 1) & (kMacroblocks - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
const bool rdLeastCostsRegistered = [] {
  for (const bool choice : {false, true}) {
    bench::registerAtEveryLevel(choice ? "rdLeastCostsChoice" : "rdLeastCosts",
                                &KernelTable::rdLeastCosts, "rdLeastCosts",
                                [choice](benchmark::State& state, RdLeastCostsFn fn) {
                                  runRdLeastCosts(state, fn, choice);
                                });
  }
  return true;
}();

void runTransform(benchmark::State& state,
                  void (*transform)(const std::int16_t*, std::int16_t*, int)) {
  std::int16_t samples[64], out[64];
  for (int i = 0; i < 64; ++i) samples[i] = static_cast<std::int16_t>(16 + (i * 977) % 4049);
  for (auto _ : state) {
    benchmark::DoNotOptimize(samples);
    transform(samples, out, 0);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ForwardTransform88(benchmark::State& state) {
  runTransform(state, forwardTransform88);
}
void BM_ForwardTransform248(benchmark::State& state) {
  runTransform(state, forwardTransform248);
}
BENCHMARK(BM_ForwardTransform88);
BENCHMARK(BM_ForwardTransform248);

// Name the routine behind every slot in the report's context, so that
// frame figures can be read against the kernels that produced them.
const bool kKernelsNamed = [] {
  selectKernels();
  for (const KernelSlotChoice& c : describeKernels())
    benchmark::AddCustomContext(std::string("kernel ") + c.slot, c.installed);
  return true;
}();

}  // namespace
