#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/test_support.h"
#include "decode_picture.h"
#include "kelodv/pixel_format.h"
#include "kernels/cpu_features.h"
#include "kernels/kernel_table.h"
#include "kernels/x86/output_sse2.h"

namespace kelodv {
namespace {

using decode_test::Macroblock;
using decode_test::Picture;
namespace pf = pixel_format;

Macroblock randomMacroblock(test::Rng& rng, bool extreme) {
  Macroblock mb;
  mb.modes = rng.next() & 63;
  for (auto& block : mb.blocks) {
    if (extreme) {
      // Damaged streams: anything 16 bits can hold.
      for (auto& c : block) c = static_cast<std::int16_t>(rng.next());
      continue;
    }
    block[0] = static_cast<std::int16_t>(128 * rng.range(-128, 127));
    for (int i = rng.range(0, 20); i > 0; --i)
      block[rng.range(1, 63)] =
          static_cast<std::int16_t>(rng.range(-255, 255) * (64 << rng.range(0, 3)));
  }
  return mb;
}

struct Shape {
  std::uint32_t chroma;
  std::int32_t edge;
  int width, height;
};
constexpr Shape kShapes[] = {{8, 0, 32, 8}, {8, 1, 16, 16}, {4, 0, 16, 16}};

// Runs both kernels on the same macroblock into guard-filled pictures and
// returns the largest byte difference; bytes outside the output rectangle
// must be untouched by both.
int compare(OutputMacroblockFn accelerated, std::uint32_t format, const Shape& shape,
            std::int32_t gap, const Macroblock& mb, int width, int lines, int pixelBytes) {
  const std::int32_t lineBytes = width * pixelBytes + 8;
  Picture reference(format | shape.chroma, lineBytes, lines, gap, shape.chroma == 4 ? 2 : 1, 0xC3);
  Picture fast(format | shape.chroma, lineBytes, lines, gap, shape.chroma == 4 ? 2 : 1, 0xC3);
  outputMacroblockReference(&mb.blocks[0][0], &reference.cs, reference.origin(), mb.modes,
                            shape.edge);
  accelerated(&mb.blocks[0][0], &fast.cs, fast.origin(), mb.modes, shape.edge);
  int largest = 0;
  for (std::size_t i = 0; i < fast.buffer.size(); ++i) {
    const int d = std::abs(fast.buffer[i] - reference.buffer[i]);
    if (d > largest) largest = d;
  }
  // Guards: the reference writes exactly its rectangle (checked elsewhere),
  // so any byte the fast kernel wrote outside it differs from 0xC3 there.
  std::vector<bool> inside(fast.buffer.size());
  for (int r = 0; r < lines; ++r)
    for (int b = 0; b < width * pixelBytes; ++b) inside[fast.at(r, b)] = true;
  for (std::size_t i = 0; i < fast.buffer.size(); ++i)
    if (!inside[i] && fast.buffer[i] != 0xC3) return 256;
  return largest;
}

TEST(OutputMacroblockSse2, MatchesTheReferenceAtFullSize) {
  detectCpuFeatures();
  if (!Cpu.hasSse2) GTEST_SKIP() << "no SSE2";
  struct Kernel {
    OutputMacroblockFn fn;
    std::uint32_t size;
    int pixelBytes;
    const char* name;
  } kernels[] = {{outputMacroblock4FullSse2, pf::kFourBytePixels, 4, "4-byte"},
                 {outputMacroblock2FullSse2, pf::kTwoBytePixels, 2, "2-byte"}};
  struct Layout {
    std::uint32_t layout;
    std::int32_t gap;
  } layouts[] = {{pf::kLayoutInterleaved, 0},
                 {pf::kLayoutFieldsFirstFirst, 40},
                 {pf::kLayoutFieldsSecondFirst, 40}};
  test::Rng rng(2026);
  for (const Kernel& k : kernels) {
    int largest = 0, runs = 0;
    for (int trial = 0; trial < 3000; ++trial) {
      const Shape& shape = kShapes[trial % 3];
      const Layout& layout = layouts[(trial / 3) % 3];
      const std::uint32_t order = (trial / 9) % 2 ? pf::kByteOrder : 0;
      const Macroblock mb = randomMacroblock(rng, trial % 10 == 9);
      const int d = compare(k.fn, k.size | layout.layout | pf::kScaleFull | order, shape,
                            layout.gap, mb, shape.width, shape.height, k.pixelBytes);
      ASSERT_LE(d, 1) << k.name << " trial " << trial << (d == 256 ? ": wrote outside" : "");
      largest = std::max(largest, d);
      ++runs;
    }
    std::printf("%s SSE2 output: %d macroblocks, largest difference %d\n", k.name, runs, largest);
  }
}

TEST(OutputMacroblockSse2, HandsOtherRequestsToTheReference) {
  detectCpuFeatures();
  if (!Cpu.hasSse2) GTEST_SKIP() << "no SSE2";
  test::Rng rng(4);
  const Macroblock mb = randomMacroblock(rng, false);
  // The 4-byte full slot also serves quarter size; the control bits limit
  // the blocks.
  struct Case {
    OutputMacroblockFn fn;
    std::uint32_t format;
    int pixelBytes, divisor;
  } cases[] = {
      {outputMacroblock4FullSse2, pf::kFourBytePixels | pf::kScaleQuarter, 4, 4},
      {outputMacroblock4FullSse2, pf::kFourBytePixels | pf::kScaleFull | pf::kControl30, 4, 1},
      {outputMacroblock2FullSse2, pf::kTwoBytePixels | pf::kScaleFull | pf::kControl30, 2, 1},
      {outputMacroblock2FullSse2,
       pf::kTwoBytePixels | pf::kScaleHalf | pf::kLayoutInterleavedSecondField, 2, 2},
  };
  for (const Case& c : cases)
    for (const Shape& shape : kShapes)
      EXPECT_EQ(compare(c.fn, c.format | pf::kLayoutInterleaved, shape, 0, mb,
                        shape.width / c.divisor, shape.height / c.divisor, c.pixelBytes),
                0)
          << std::hex << c.format;
}

}  // namespace
}  // namespace kelodv

#endif
