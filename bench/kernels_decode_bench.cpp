// Decode-side kernels: inverse transforms, output kernels, seam post-pass,
// segment clear.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kelodv/pixel_format.h"
#include "kernels/color_setup.h"
#include "kernels/idct.h"
#include "kernels/kernel_table.h"
#include "kernels/x86/output_sse2.h"
#include "kernels/x86/seams_sse2.h"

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
                         std::uint32_t scale) {
  DecodeTarget target(size, 4, scale);
  const std::vector<std::int16_t> blocks = decodedBlocks(6 * 16, 2);
  int m = 0;
  for (auto _ : state) {
    output(&blocks[6 * 64 * static_cast<std::size_t>(m)], target.cs, target.picture.data(),
           0x30u & (m * 0x11u), 0);
    m = (m + 1) & 15;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
#define KELODV_OUTPUT_BENCH(name, fn, size, scale) \
  BENCHMARK_CAPTURE(BM_OutputMacroblock, name, fn, pf::size, pf::scale)
KELODV_OUTPUT_BENCH(Reference4Full, outputMacroblockReference, kFourBytePixels, kScaleFull);
KELODV_OUTPUT_BENCH(Reference4Half, outputMacroblockReference, kFourBytePixels, kScaleHalf);
KELODV_OUTPUT_BENCH(Reference4Quarter, outputMacroblockReference, kFourBytePixels, kScaleQuarter);
KELODV_OUTPUT_BENCH(Reference2Full, outputMacroblockReference, kTwoBytePixels, kScaleFull);
KELODV_OUTPUT_BENCH(Reference2Half, outputMacroblockReference, kTwoBytePixels, kScaleHalf);
KELODV_OUTPUT_BENCH(Reference2Quarter, outputMacroblockReference, kTwoBytePixels, kScaleQuarter);
#if defined(__x86_64__) || defined(__i386__)
KELODV_OUTPUT_BENCH(Sse2_4Full, outputMacroblock4Sse2, kFourBytePixels, kScaleFull);
KELODV_OUTPUT_BENCH(Sse2_4Half, outputMacroblock4Sse2, kFourBytePixels, kScaleHalf);
KELODV_OUTPUT_BENCH(Sse2_4Quarter, outputMacroblock4Sse2, kFourBytePixels, kScaleQuarter);
KELODV_OUTPUT_BENCH(Sse2_2Full, outputMacroblock2Sse2, kTwoBytePixels, kScaleFull);
KELODV_OUTPUT_BENCH(Sse2_2Half, outputMacroblock2Sse2, kTwoBytePixels, kScaleHalf);
KELODV_OUTPUT_BENCH(Sse2_2Quarter, outputMacroblock2Sse2, kTwoBytePixels, kScaleQuarter);
#endif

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
BENCHMARK_CAPTURE(BM_SmoothSeams, Reference420FourByte, smoothMacroblockSeamsReference,
                  pf::kFourBytePixels, 4u);
BENCHMARK_CAPTURE(BM_SmoothSeams, Reference420TwoByte, smoothMacroblockSeamsReference,
                  pf::kTwoBytePixels, 4u);
BENCHMARK_CAPTURE(BM_SmoothSeams, Reference411FourByte, smoothMacroblockSeamsReference,
                  pf::kFourBytePixels, 8u);
#if defined(__x86_64__) || defined(__i386__)
BENCHMARK_CAPTURE(BM_SmoothSeams, Sse2_420FourByte, smoothMacroblockSeamsSse2, pf::kFourBytePixels,
                  4u);
BENCHMARK_CAPTURE(BM_SmoothSeams, Sse2_420TwoByte, smoothMacroblockSeamsSse2, pf::kTwoBytePixels,
                  4u);
BENCHMARK_CAPTURE(BM_SmoothSeams, Sse2_411FourByte, smoothMacroblockSeamsSse2, pf::kFourBytePixels,
                  8u);
#endif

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
BENCHMARK_CAPTURE(BM_ClearSegmentBlocks, Reference, clearSegmentBlocksReference);
#if defined(__x86_64__) || defined(__i386__)
BENCHMARK_CAPTURE(BM_ClearSegmentBlocks, Sse, clearSegmentBlocksSse);
BENCHMARK_CAPTURE(BM_ClearSegmentBlocks, ByteString, clearSegmentBlocksByteString);
#endif

void BM_FinishFrame(benchmark::State& state, FinishFrameFn finish) {
  for (auto _ : state) finish();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_FinishFrame, Reference, finishFrameReference);
#if defined(__x86_64__) || defined(__i386__)
BENCHMARK_CAPTURE(BM_FinishFrame, StoreFence, finishFrameStoreFence);
#endif

}  // namespace
}  // namespace kelodv
