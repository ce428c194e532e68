#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/test_support.h"
#include "decode_picture.h"
#include "kelodv/pixel_format.h"
#include "kernels/cpu_features.h"
#include "kernels/kernel_levels.h"
#include "kernels/kernel_table.h"
#include "kernels/rgb_levels.h"

namespace kelodv {
namespace {

using decode_test::Macroblock;
using decode_test::Picture;
namespace pf = pixel_format;

enum Kind { kFlat, kExtreme, kAlternating, kNoisy, kSparse, kMild, kMixed, kKinds };

// Coefficient blocks of the kinds a decoder meets: flat areas, damaged
// streams (anything 16 bits can hold), saturating high frequencies, busy
// detail, ordinary sparse blocks and the small terms of photographs (which
// the 16-bit transforms take, so the routines place the rows of those
// samples); and macroblocks whose blocks are of different kinds, so that
// some but not all of them need 32 bits.
Macroblock randomMacroblock(test::Rng& rng, Kind kind) {
  Macroblock mb;
  mb.modes = rng.next() & 63;
  for (auto& block : mb.blocks) {
    block[0] = static_cast<std::int16_t>(128 * rng.range(-128, 127));
    switch (kind == kMixed ? static_cast<Kind>(rng.range(0, kMixed - 1)) : kind) {
      case kFlat:  // any DC, saturating ones included
        block[0] = static_cast<std::int16_t>(rng.next());
        break;
      case kExtreme:
        for (auto& c : block) c = static_cast<std::int16_t>(rng.next());
        break;
      case kAlternating: {
        const int amplitude = rng.range(1, 255) * 64;
        for (int k = 1; k < 64; ++k)
          block[k] = static_cast<std::int16_t>((k & 1) ? amplitude : -amplitude);
        break;
      }
      case kNoisy:
        for (int k = 1; k < 64; ++k) block[k] = static_cast<std::int16_t>(64 * rng.range(-64, 64));
        break;
      case kMild:
        for (int i = rng.range(1, 20); i > 0; --i)
          block[rng.range(1, 63)] = static_cast<std::int16_t>(rng.range(-600, 600));
        break;
      default:
        decode_test::addSparseTerms(rng, block);
        break;
    }
  }
  return mb;
}

struct Shape {
  std::uint32_t chroma;
  std::int32_t edge;
  int width, height;  // at full size
};
constexpr Shape kShapes[] = {{8, 0, 32, 8}, {8, 1, 16, 16}, {4, 0, 16, 16}};

struct Scale {
  std::uint32_t flag;
  int divisor;
};
constexpr Scale kScales[] = {{pf::kScaleFull, 1}, {pf::kScaleHalf, 2}, {pf::kScaleQuarter, 4}};

struct Layout {
  std::uint32_t layout;
  std::int32_t gap;
};
constexpr Layout kLayouts[] = {{pf::kLayoutInterleaved, 0},
                               {pf::kLayoutInterleavedSecondField, 0},
                               {pf::kLayoutFieldsFirstFirst, 0},
                               {pf::kLayoutFieldsFirstFirst, 40},
                               {pf::kLayoutFieldsSecondFirst, 40}};

// Runs both kernels on the same macroblock into identical guard-filled
// pictures; the accelerated one must leave every byte as the reference does,
// inside the output rectangle and around it.
// rgbOutput and defer: the final-pixel fields the engine sets
// (kernels/rgb_levels.h); accelerated 4-byte kernels must honour them too.
::testing::AssertionResult sameAsReference(OutputMacroblockFn accelerated, std::uint32_t format,
                                           const Shape& shape, int divisor, std::int32_t gap,
                                           const Macroblock& mb, int pixelBytes,
                                           std::int32_t rgbOutput = kRgbOutputComponent,
                                           bool defer = false) {
  const int width = shape.width / divisor, lines = shape.height / divisor;
  const std::int32_t lineBytes = width * pixelBytes + 8;
  const int system = shape.chroma == 4 ? 2 : 1;
  Picture reference(format | shape.chroma, lineBytes, lines, gap, system, 0xC3);
  Picture fast(format | shape.chroma, lineBytes, lines, gap, system, 0xC3);
  for (Picture* p : {&reference, &fast}) {
    p->cs.decodeRgbOutput = rgbOutput;
    p->cs.decodeDeferSeamPixels = defer ? 1 : 0;
  }
  outputMacroblockReference(&mb.blocks[0][0], &reference.cs, reference.origin(), mb.modes,
                            shape.edge);
  accelerated(&mb.blocks[0][0], &fast.cs, fast.origin(), mb.modes, shape.edge);
  for (std::size_t i = 0; i < fast.buffer.size(); ++i)
    if (fast.buffer[i] != reference.buffer[i])
      return ::testing::AssertionFailure()
             << "byte " << (static_cast<std::ptrdiff_t>(i) - fast.base) << ": "
             << int(fast.buffer[i]) << " instead of " << int(reference.buffer[i]);
  return ::testing::AssertionSuccess();
}

// Every accelerated routine of the five output slots, at each level: the
// 4-byte slots with 4-byte formats, the 2-byte ones with 2-byte formats.
struct Kernel {
  LevelRoutine<OutputMacroblockFn> routine;
  std::uint32_t size;
  int pixelBytes;
};
std::vector<Kernel> outputKernels() {
  const struct {
    OutputMacroblockFn KernelTable::*member;
    const char* name;
    std::uint32_t size;
  } slots[] = {
      {&KernelTable::outputMacroblock4Full, "outputMacroblock4Full", pf::kFourBytePixels},
      {&KernelTable::outputMacroblock4Half, "outputMacroblock4Half", pf::kFourBytePixels},
      {&KernelTable::outputMacroblock2Full, "outputMacroblock2Full", pf::kTwoBytePixels},
      {&KernelTable::outputMacroblock2Half, "outputMacroblock2Half", pf::kTwoBytePixels},
      {&KernelTable::outputMacroblock2Quarter, "outputMacroblock2Quarter", pf::kTwoBytePixels}};
  std::vector<Kernel> kernels;
  for (const auto& slot : slots)
    for (const auto& r : acceleratedRoutines(slot.member, slot.name)) {
      // Slots that share a routine test it once.
      bool seen = false;
      for (const Kernel& k : kernels) seen = seen || k.routine.fn == r.fn;
      if (!seen) kernels.push_back({r, slot.size, slot.size == pf::kTwoBytePixels ? 2 : 4});
    }
  return kernels;
}

// Exact at every scale: the reduced sizes decimate like the reference.
TEST(OutputMacroblockAccelerated, MatchesTheReferenceExactly) {
  const std::vector<Kernel> kernels = outputKernels();
  if (kernels.empty()) GTEST_SKIP() << "no accelerated output here";
  test::Rng rng(2026);
  for (const Kernel& k : kernels) {
    int runs = 0;
    // Every combination of shape, scale, layout, byte order and block kind
    // comes up several times.
    for (int trial = 0; trial < 4500; ++trial) {
      const Shape& shape = kShapes[trial % 3];
      const Scale& scale = kScales[(trial / 3) % 3];
      const Layout& layout = kLayouts[(trial / 9) % 5];
      const std::uint32_t order = (trial / 45) % 2 ? pf::kByteOrder : 0;
      const Kind kind = static_cast<Kind>((trial / 90) % kKinds);
      const Macroblock mb = randomMacroblock(rng, kind);
      const std::uint32_t format = k.size | layout.layout | scale.flag | order;
      // Each pass over the combinations above takes the next RGB output;
      // seam pixels are deferred only where the engine defers them.
      const std::int32_t rgb = (trial / 450) % 3;
      const bool defer =
          rgb == kRgbOutputFull && scale.divisor == 1 && layout.gap == 0 && (trial / 1350) % 2 == 1;
      ASSERT_TRUE(sameAsReference(k.routine.fn, format, shape, scale.divisor, layout.gap, mb,
                                  k.pixelBytes, rgb, defer))
          << k.routine.routine << " trial " << trial << " format " << std::hex << format << " edge "
          << shape.edge << " chroma " << shape.chroma << " kind " << std::dec << kind << " rgb "
          << rgb << " defer " << defer;
      ++runs;
    }
    std::printf("%s (%s): %d macroblocks, identical to the reference\n", k.routine.routine.c_str(),
                k.routine.level, runs);
  }
}

// Two macroblocks in one call, as the engine pairs them within a segment:
// what two calls of the reference write. The macroblocks differ in kind,
// modes and (4:1:1) shape; both lie in pictures of one geometry.
TEST(OutputMacroblockAccelerated, PairsMatchTwoReferenceCalls) {
  const struct {
    OutputMacroblockPairFn KernelTable::*member;
    const char* name;
    std::uint32_t size;
  } slots[] = {
      {&KernelTable::outputMacroblockPair4Full, "outputMacroblockPair4Full", pf::kFourBytePixels},
      {&KernelTable::outputMacroblockPair2Full, "outputMacroblockPair2Full", pf::kTwoBytePixels}};
  test::Rng rng(2027);
  int routines = 0;
  for (const auto& slot : slots)
    for (const auto& r : acceleratedRoutines(slot.member, slot.name)) {
      ++routines;
      const int pixelBytes = slot.size == pf::kTwoBytePixels ? 2 : 4;
      for (int trial = 0; trial < 1800; ++trial) {
        const std::uint32_t chroma = trial % 2 ? 8u : 4u;
        const Scale& scale = kScales[(trial / 2) % 3];
        const Layout& layout = kLayouts[(trial / 6) % 5];
        const std::uint32_t order = (trial / 30) % 2 ? pf::kByteOrder : 0;
        const std::int32_t rgb = (trial / 60) % 3;
        const bool defer =
            rgb == kRgbOutputFull && scale.divisor == 1 && layout.gap == 0 && rng.next() % 2;
        const std::int32_t edge[2] = {chroma == 8 && rng.next() % 4 == 0,
                                      chroma == 8 && rng.next() % 4 == 0};
        Macroblock mb[2] = {randomMacroblock(rng, static_cast<Kind>(rng.range(0, kKinds - 1))),
                            randomMacroblock(rng, static_cast<Kind>(rng.range(0, kKinds - 1)))};
        std::int16_t blocks[12 * 64];
        std::memcpy(blocks, mb[0].blocks, sizeof mb[0].blocks);
        std::memcpy(blocks + 6 * 64, mb[1].blocks, sizeof mb[1].blocks);
        // Bits past the pair belong to the segment's later macroblocks.
        const std::uint32_t modes = mb[0].modes | mb[1].modes << 6 | (rng.next() << 12);
        const std::uint32_t format = slot.size | layout.layout | scale.flag | order | chroma;
        const std::int32_t lineBytes = 32 / scale.divisor * pixelBytes + 8;
        const int lines = 16 / scale.divisor, system = chroma == 4 ? 2 : 1;
        std::vector<Picture> pictures;
        for (int i = 0; i < 4; ++i) {
          pictures.emplace_back(format, lineBytes, lines, layout.gap, system, 0xC3);
          pictures.back().cs.decodeRgbOutput = rgb;
          pictures.back().cs.decodeDeferSeamPixels = defer ? 1 : 0;
        }
        for (int m = 0; m < 2; ++m)
          outputMacroblockReference(&mb[m].blocks[0][0], &pictures[m].cs, pictures[m].origin(),
                                    modes >> (6 * m), edge[m]);
        r.fn(blocks, &pictures[2].cs, pictures[2].origin(), pictures[3].origin(), modes, edge[0],
             edge[1]);
        for (int m = 0; m < 2; ++m)
          ASSERT_TRUE(pictures[2 + m].buffer == pictures[m].buffer)
              << r.routine << " trial " << trial << " macroblock " << m << " format " << std::hex
              << format << std::dec << " edges " << edge[0] << edge[1] << " rgb " << rgb
              << " defer " << defer;
      }
      std::printf("%s (%s): 1800 pairs, identical to the reference\n", r.routine.c_str(), r.level);
    }
  if (routines == 0) GTEST_SKIP() << "no accelerated output here";
}

// The control bits stop after the first block (2-byte output shows only what
// it wrote, 4-byte output writes nothing): handed to the reference.
TEST(OutputMacroblockAccelerated, HandsLimitedBlocksToTheReference) {
  test::Rng rng(4);
  const Macroblock mb = randomMacroblock(rng, kSparse);
  for (const Kernel& k : outputKernels())
    for (std::uint32_t control : {pf::kForceDct88, pf::kForceDct248 | pf::kForceDct88})
      for (const Scale& scale : kScales)
        for (const Shape& shape : kShapes)
          EXPECT_TRUE(sameAsReference(k.routine.fn,
                                      k.size | control | scale.flag | pf::kLayoutInterleaved, shape,
                                      scale.divisor, 0, mb, k.pixelBytes))
              << k.routine.routine << " " << std::hex << control << " " << scale.flag;
}

}  // namespace
}  // namespace kelodv
