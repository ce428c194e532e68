// Decode-side kernels: inverse transforms, output kernels, seam post-pass,
// segment clear.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kelodv/pixel_format.h"
#include "kernel_levels_bench.h"
#include "kernels/color_setup.h"
#include "kernels/idct.h"
#include "kernels/kernel_table.h"
#include "kernels/rgb_levels.h"

namespace kelodv {
namespace {

namespace pf = pixel_format;

// Sparse blocks like a decoded segment's: a DC and a handful of low AC terms.
std::vector<std::int16_t> decodedBlocks(int count, std::uint32_t seed) {
  std::vector<std::int16_t> blocks(64 * static_cast<std::size_t>(count), 0);
  for (int b = 0; b < count; ++b) {
    std::int16_t* block = &blocks[64 * static_cast<std::size_t>(b)];
    seed = seed * 1664525u + 1013904223u;
    block[0] = static_cast<std::int16_t>(128 * (static_cast<int>(seed >> 24) - 128));
    for (int i = 0; i < 12; ++i) {
      seed = seed * 1664525u + 1013904223u;
      block[1 + (seed >> 8) % 30] =
          static_cast<std::int16_t>(64 * (static_cast<int>(seed >> 25) - 64));
    }
  }
  return blocks;
}

// Blocks of photographs: terms small enough for the 16-bit transforms,
// which the blocks above mostly exceed.
std::vector<std::int16_t> photoBlocks(int count, std::uint32_t seed) {
  std::vector<std::int16_t> blocks = decodedBlocks(count, seed);
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (i % 64 != 0) blocks[i] = static_cast<std::int16_t>(blocks[i] / 8);
  return blocks;
}

template <void (*Transform)(const std::int16_t*, std::int32_t, std::int32_t[8][8])>
void BM_InverseTransform(benchmark::State& state) {
  const std::vector<std::int16_t> blocks = decodedBlocks(64, 1);
  std::int32_t out[8][8];
  int b = 0;
  for (auto _ : state) {
    Transform(&blocks[64 * static_cast<std::size_t>(b)], 8224, out);
    benchmark::DoNotOptimize(out);
    b = (b + 1) & 63;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InverseTransform<inverseTransform88>)->Name("InverseTransform88");
BENCHMARK(BM_InverseTransform<inverseTransform248>)->Name("InverseTransform248");

// The inverseTransforms slot, per block: 16 macroblocks of sparse blocks,
// about one block in four 2-4-8 (so pairs of blocks often differ in mode).
void BM_InverseTransforms(benchmark::State& state, InverseTransformsFn transforms) {
  const std::vector<std::int16_t> blocks = decodedBlocks(6 * 16, 4);
  std::uint32_t modes[16];
  std::uint32_t seed = 9;
  for (auto& m : modes) {
    m = 0;
    for (int b = 0; b < 6; ++b) {
      seed = seed * 1664525u + 1013904223u;
      m |= ((seed >> 28) < 4 ? 1u : 0u) << b;
    }
  }
  BlockSamples samples[6];
  int m = 0;
  for (auto _ : state) {
    transforms(&blocks[6 * 64 * static_cast<std::size_t>(m)], modes[m], 8192, samples);
    benchmark::DoNotOptimize(samples);
    m = (m + 1) & 15;
  }
  state.SetItemsProcessed(6 * state.iterations());
}
const bool transformsRegistered =
    bench::registerAtEveryLevel("inverseTransforms", &KernelTable::inverseTransforms,
                                "inverseTransforms", BM_InverseTransforms);

// One 4:2:0 625/50 frame's geometry, interleaved, at a scale.
struct DecodeTarget {
  ColorSetup* cs = new ColorSetup{};
  std::vector<std::uint8_t> picture;
  DecodeTarget(std::uint32_t size, std::uint32_t chroma, std::uint32_t scale = pf::kScaleFull) {
    const int pixelBytes = size == pf::kTwoBytePixels ? 2 : 4;
    picture.assign(720u * 576u * pixelBytes, 128);
    setupDecodeColor(cs, pf::makeGeometry(2 * 720 * pixelBytes, 1),
                     size | pf::kLayoutInterleaved | scale | chroma | pf::kByteOrder, 0, 2);
  }
  ~DecodeTarget() { delete cs; }
};

void BM_OutputMacroblock(benchmark::State& state, OutputMacroblockFn output, std::uint32_t size,
                         std::uint32_t scale, std::int32_t rgbOutput = kRgbOutputComponent,
                         std::uint32_t chroma = 4, bool photo = false) {
  DecodeTarget target(size, chroma, scale);
  target.cs->decodeRgbOutput = rgbOutput;
  const std::vector<std::int16_t> blocks =
      photo ? photoBlocks(6 * 16, 2) : decodedBlocks(6 * 16, 2);
  int m = 0;
  for (auto _ : state) {
    output(&blocks[6 * 64 * static_cast<std::size_t>(m)], target.cs, target.picture.data(),
           0x30u & (m * 0x11u), 0);
    m = (m + 1) & 15;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
const bool outputRegistered = [] {
  const struct {
    const char* name;
    OutputMacroblockFn KernelTable::*slot;
    std::uint32_t size, scale;
  } slots[] = {{"outputMacroblock4Full", &KernelTable::outputMacroblock4Full, pf::kFourBytePixels,
                pf::kScaleFull},
               {"outputMacroblock4Half", &KernelTable::outputMacroblock4Half, pf::kFourBytePixels,
                pf::kScaleHalf},
               {"outputMacroblock2Full", &KernelTable::outputMacroblock2Full, pf::kTwoBytePixels,
                pf::kScaleFull},
               {"outputMacroblock2Half", &KernelTable::outputMacroblock2Half, pf::kTwoBytePixels,
                pf::kScaleHalf},
               {"outputMacroblock2Quarter", &KernelTable::outputMacroblock2Quarter,
                pf::kTwoBytePixels, pf::kScaleQuarter}};
  for (const auto& s : slots)
    bench::registerAtEveryLevel(
        s.name, s.slot, s.name,
        [size = s.size, scale = s.scale](benchmark::State& state, OutputMacroblockFn fn) {
          BM_OutputMacroblock(state, fn, size, scale);
        });
  // The tool's BGRA path: final pixels, expanded to full range.
  bench::registerAtEveryLevel(
      "outputMacroblock4FullRange", &KernelTable::outputMacroblock4Full, "outputMacroblock4Full",
      [](benchmark::State& state, OutputMacroblockFn fn) {
        BM_OutputMacroblock(state, fn, pf::kFourBytePixels, pf::kScaleFull, kRgbOutputFull);
      });
  // 4:1:1's 32 x 8 macroblocks: BGRA and 2-byte pixels.
  bench::registerAtEveryLevel(
      "outputMacroblock4FullRange411", &KernelTable::outputMacroblock4Full, "outputMacroblock4Full",
      [](benchmark::State& state, OutputMacroblockFn fn) {
        BM_OutputMacroblock(state, fn, pf::kFourBytePixels, pf::kScaleFull, kRgbOutputFull, 8);
      });
  bench::registerAtEveryLevel(
      "outputMacroblock2Full411", &KernelTable::outputMacroblock2Full, "outputMacroblock2Full",
      [](benchmark::State& state, OutputMacroblockFn fn) {
        BM_OutputMacroblock(state, fn, pf::kTwoBytePixels, pf::kScaleFull, kRgbOutputComponent, 8);
      });
  return true;
}();

// Photo blocks, one macroblock per call beside two per call (the engine's
// pairs within a segment), ns per macroblock in both.
void BM_OutputMacroblockPair(benchmark::State& state, OutputMacroblockPairFn output,
                             std::uint32_t size, std::int32_t rgbOutput) {
  DecodeTarget target(size, 4);
  target.cs->decodeRgbOutput = rgbOutput;
  const std::vector<std::int16_t> blocks = photoBlocks(6 * 16, 2);
  int m = 0;
  for (auto _ : state) {
    output(&blocks[6 * 64 * static_cast<std::size_t>(m)], target.cs, target.picture.data(),
           target.picture.data() + 64 * 4, 0x30u & (m * 0x11u), 0, 0);
    m = (m + 2) & 14;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(2 * state.iterations());
}
const bool outputPairRegistered = [] {
  bench::registerAtEveryLevel("outputMacroblock2FullPhoto", &KernelTable::outputMacroblock2Full,
                              "outputMacroblock2Full",
                              [](benchmark::State& state, OutputMacroblockFn fn) {
                                BM_OutputMacroblock(state, fn, pf::kTwoBytePixels, pf::kScaleFull,
                                                    kRgbOutputComponent, 4, true);
                              });
  bench::registerAtEveryLevel(
      "outputMacroblockPair2Full", &KernelTable::outputMacroblockPair2Full,
      "outputMacroblockPair2Full", [](benchmark::State& state, OutputMacroblockPairFn fn) {
        BM_OutputMacroblockPair(state, fn, pf::kTwoBytePixels, kRgbOutputComponent);
      });
  bench::registerAtEveryLevel("outputMacroblock4FullRangePhoto",
                              &KernelTable::outputMacroblock4Full, "outputMacroblock4Full",
                              [](benchmark::State& state, OutputMacroblockFn fn) {
                                BM_OutputMacroblock(state, fn, pf::kFourBytePixels, pf::kScaleFull,
                                                    kRgbOutputFull, 4, true);
                              });
  bench::registerAtEveryLevel(
      "outputMacroblockPair4FullRange", &KernelTable::outputMacroblockPair4Full,
      "outputMacroblockPair4Full", [](benchmark::State& state, OutputMacroblockPairFn fn) {
        BM_OutputMacroblockPair(state, fn, pf::kFourBytePixels, kRgbOutputFull);
      });
  return true;
}();

void BM_SmoothSeams(benchmark::State& state, SmoothMacroblockSeamsFn smooth, std::uint32_t size,
                    std::uint32_t chroma) {
  DecodeTarget target(size, chroma);
  std::uint32_t seed = 3;
  for (auto& byte : target.picture)
    byte = static_cast<std::uint8_t>((seed = seed * 69069u + 1) >> 24);
  for (auto _ : state) {
    smooth(target.cs, target.picture.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
const bool smoothRegistered = [] {
  const struct {
    const char* name;
    std::uint32_t size, chroma;
  } cases[] = {{"smoothMacroblockSeams420FourByte", pf::kFourBytePixels, 4u},
               {"smoothMacroblockSeams420TwoByte", pf::kTwoBytePixels, 4u},
               {"smoothMacroblockSeams411FourByte", pf::kFourBytePixels, 8u}};
  for (const auto& c : cases)
    bench::registerAtEveryLevel(
        c.name, &KernelTable::smoothMacroblockSeams, "smoothMacroblockSeams",
        [size = c.size, chroma = c.chroma](benchmark::State& state, SmoothMacroblockSeamsFn fn) {
          BM_SmoothSeams(state, fn, size, chroma);
        });
  return true;
}();

void BM_ExpandDeferred(benchmark::State& state, ExpandDeferredSeamPixelsFn expand,
                       std::uint32_t chroma) {
  DecodeTarget target(pf::kFourBytePixels, chroma);
  target.cs->decodeRgbOutput = kRgbOutputFull;
  target.cs->decodeDeferSeamPixels = 1;
  std::uint32_t seed = 5;
  for (auto& byte : target.picture)
    byte = static_cast<std::uint8_t>((seed = seed * 69069u + 1) >> 24);
  for (auto _ : state) {
    expand(target.cs, target.picture.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
const bool expandRegistered = [] {
  for (std::uint32_t chroma : {4u, 8u})
    bench::registerAtEveryLevel(
        chroma == 4 ? "expandDeferredSeamPixels420" : "expandDeferredSeamPixels411",
        &KernelTable::expandDeferredSeamPixels, "expandDeferredSeamPixels",
        [chroma](benchmark::State& state, ExpandDeferredSeamPixelsFn fn) {
          BM_ExpandDeferred(state, fn, chroma);
        });
  return true;
}();

// A segment's 3840 coefficient bytes, the segments walked through a frame's
// worth of compressed bytes as the driver does.
void BM_ClearSegmentBlocks(benchmark::State& state, ClearSegmentBlocksFn clear) {
  alignas(4096) static std::int16_t coefficients[2048];
  const std::vector<std::uint8_t> frame(144000, 0x11);
  std::size_t at = 0;
  for (auto _ : state) {
    clear(coefficients, 3840, frame.data() + at);
    benchmark::DoNotOptimize(coefficients);
    benchmark::ClobberMemory();
    at = at + 400 < frame.size() - 400 ? at + 400 : 0;
  }
  state.SetBytesProcessed(state.iterations() * 3840);
}
const bool clearRegistered =
    bench::registerAtEveryLevel("clearSegmentBlocks", &KernelTable::clearSegmentBlocks,
                                "clearSegmentBlocks", BM_ClearSegmentBlocks);

void BM_FinishFrame(benchmark::State& state, FinishFrameFn finish) {
  for (auto _ : state) finish();
  state.SetItemsProcessed(state.iterations());
}
const bool finishRegistered = bench::registerAtEveryLevel("finishFrame", &KernelTable::finishFrame,
                                                          "finishFrame", BM_FinishFrame);

}  // namespace
}  // namespace kelodv
