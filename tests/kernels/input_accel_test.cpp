#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/test_support.h"
#include "kelodv/codec.h"
#include "kelodv/pixel_format.h"
#include "kernels/color_setup.h"
#include "kernels/fdct.h"
#include "kernels/kernel_levels.h"
#include "kernels/kernel_table.h"

namespace kelodv {
namespace {

namespace pf = pixel_format;

struct Outputs {
  std::int16_t blocks[6 * 64];
  std::int32_t modes[6];
  LargeCoefficientCount large[6];
  std::int32_t activities[6];
  Outputs() {
    std::fill(std::begin(blocks), std::end(blocks), std::int16_t{0x3333});
    std::fill(std::begin(modes), std::end(modes), 99);
    std::fill(std::begin(activities), std::end(activities), -5);
    for (auto& l : large) l = {-3, -3};
  }
};

// Random macroblock content of several kinds, so that both modes, the
// saturating colours and the extremes of the transform all occur.
void fillRandom(test::Rng& rng, std::vector<std::uint8_t>& bytes) {
  const int kind = rng.range(0, 4);
  const int base = rng.range(0, 255), swing = rng.range(0, 120), step = rng.range(-12, 12);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int line = static_cast<int>(i / 256), column = static_cast<int>(i % 256);
    int v;
    switch (kind) {
      case 0:
        v = rng.range(0, 255);
        break;
      case 1:
        v = (rng.next() & 1) ? 0 : 255;
        break;
      case 2:
        v = base + step * (column / 4) + (line & 1 ? swing : -swing) / 4;
        break;
      case 3:
        v = base + (line & 1 ? swing : -swing) + rng.range(-3, 3);
        break;
      default:
        v = base + step * line + rng.range(-2, 2);
        break;
    }
    bytes[i] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

// The controls of the pixel format, and the input best takes of a
// macroblock's other DCT mode: that mode forced on all six blocks after the
// setup (otherMode -1: none).
struct Control {
  std::uint32_t flags;
  int otherMode;
};
constexpr Control kControls[] = {{0, -1},
                                 {0, -1},
                                 {0, -1},
                                 {pf::kForceDct248, -1},
                                 {pf::kForceDct88, -1},
                                 {pf::kForceDct248 | pf::kForceDct88, -1},
                                 {0, 0},
                                 {0, 1}};
constexpr int kControlCount = sizeof kControls / sizeof kControls[0];
void forceOtherMode(const Control& control, ColorSetup* cs) {
  if (control.otherMode < 0) return;
  cs->encodeForcedMode = 1;
  cs->encodeForceDct248 = control.otherMode;
}

// peer, when given, is a lower level's accelerated routine, which this one
// must match exactly: encoded streams then agree between those levels.
[[maybe_unused]] void compareWithReference(InputMacroblockFn accelerated, InputMacroblockFn peer) {
  test::Rng rng(2024);
  // 16 lines of 256 bytes: 64 pixels of 4 bytes or 128 of 2 bytes.
  std::vector<std::uint8_t> bytes(16 * 256);
  auto cs = std::make_unique<ColorSetup>();
  const struct {
    std::uint32_t chroma;
    int edge;
  } shapes[] = {{8, 0}, {8, 1}, {4, 0}};
  int worst = 0, worstFine = 0, blocksCompared = 0, modesSeen[2] = {0, 0};
  long differing = 0;
  for (int n = 0; n < 6000; ++n) {
    const auto& shape = shapes[n % 3];
    const bool twoByte = (n / 3) % 2;
    const std::uint32_t order = (n / 6) % 2 ? pf::kByteOrder : 0;
    const Control& control = kControls[(n / 12) % kControlCount];
    fillRandom(rng, bytes);
    std::memset(cs.get(), 0, sizeof(ColorSetup));
    setupEncodeColor(cs.get(), pf::makeGeometry(512, 1),
                     pf::kEncodeMark | pf::kLayoutInterleaved |
                         (twoByte ? pf::kTwoBytePixels : pf::kFourBytePixels) | shape.chroma |
                         order | control.flags,
                     0);
    forceOtherMode(control, cs.get());
    // Whole, then in quarters as the rate-distortion search takes them.
    Outputs ref, acc, fineRef, fineAcc;
    for (const int bits : {0, kFineFractionBits}) {
      Outputs& r = bits != 0 ? fineRef : ref;
      Outputs& a = bits != 0 ? fineAcc : acc;
      cs->encodeFractionBits = bits;
      inputMacroblockReference(bytes.data(), cs.get(), shape.edge, r.blocks, r.modes, r.large,
                               r.activities);
      accelerated(bytes.data(), cs.get(), shape.edge, a.blocks, a.modes, a.large, a.activities);
      if (peer) {
        Outputs same;
        peer(bytes.data(), cs.get(), shape.edge, same.blocks, same.modes, same.large,
             same.activities);
        ASSERT_EQ(0, std::memcmp(&same, &a, sizeof same)) << "macroblock " << n << " bits " << bits;
      }
    }
    SCOPED_TRACE(::testing::Message()
                 << "macroblock " << n << " chroma " << shape.chroma << " edge " << shape.edge
                 << " two-byte " << twoByte << " order " << order << " control " << std::hex
                 << control.flags << " other mode " << control.otherMode);
    const int last = cs->encodeLastBlock;
    for (int b = 0; b < 6; ++b) {
      if (b > last) {
        // Nothing beyond the last block is written.
        ASSERT_EQ(acc.modes[b], 99);
        ASSERT_EQ(acc.activities[b], -5);
        ASSERT_EQ(acc.large[b].count, -3);
        ASSERT_EQ(acc.blocks[64 * b], 0x3333);
        ASSERT_EQ(fineAcc.blocks[64 * b], 0x3333);
        continue;
      }
      // The same whole coefficients, counts and modes from quarters, at
      // every level.
      for (int k = 0; k < 64; ++k) {
        ASSERT_EQ(wholeCoefficient(fineRef.blocks[64 * b + k]), ref.blocks[64 * b + k]) << k;
        ASSERT_EQ(wholeCoefficient(fineAcc.blocks[64 * b + k]), acc.blocks[64 * b + k]) << k;
        const int d = std::abs(fineAcc.blocks[64 * b + k] - fineRef.blocks[64 * b + k]);
        worstFine = std::max(worstFine, d);
        ASSERT_LE(d, 1) << "block " << b << " scan index " << k << " in quarters";
      }
      ASSERT_EQ(fineAcc.modes[b], acc.modes[b]);
      ASSERT_EQ(fineAcc.large[b].count, acc.large[b].count);
      ASSERT_EQ(fineRef.large[b].count, ref.large[b].count);
      ASSERT_EQ(acc.modes[b], ref.modes[b]) << "block " << b;
      if (!cs->encodeForcedMode) {
        ASSERT_EQ(acc.activities[b], ref.activities[b]) << "block " << b;
      }
      ASSERT_EQ(acc.large[b].unused, -3);
      int counted = 0, boundary = 0;
      for (int k = 0; k < 64; ++k) {
        const int a = acc.blocks[64 * b + k], r = ref.blocks[64 * b + k];
        const int d = std::abs(a - r);
        worst = std::max(worst, d);
        differing += d != 0;
        ASSERT_LE(d, 1) << "block " << b << " scan index " << k << ": " << a << " vs " << r;
        if (k > 0) {
          counted += (a > 255 || a < -255) ? 1 : 0;
          boundary += (std::abs(r) == 255 || std::abs(r) == 256) ? 1 : 0;
        }
      }
      ASSERT_EQ(acc.large[b].count, counted) << "block " << b;
      ASSERT_LE(std::abs(acc.large[b].count - ref.large[b].count), boundary) << "block " << b;
      ++blocksCompared;
      ++modesSeen[ref.modes[b] & 1];
    }
  }
  EXPECT_GT(modesSeen[0], 1000);
  EXPECT_GT(modesSeen[1], 1000);
  std::printf("%d blocks compared, %ld coefficients differ, largest difference %d (%d quarters)\n",
              blocksCompared, differing, worst, worstFine);
}

TEST(InputMacroblockAccelerated, EveryLevelMatchesTheReference) {
  const auto routines = acceleratedRoutines(&KernelTable::inputMacroblock, "inputMacroblock");
  if (routines.empty()) GTEST_SKIP() << "no accelerated encode input here";
  for (const auto& r : routines) {
    SCOPED_TRACE(r.routine);
    std::printf("%s (%s): ", r.routine.c_str(), r.level);
    compareWithReference(r.fn, &r == &routines.front() ? nullptr : routines.front().fn);
  }
}

// Planar encode input: every accelerated routine the table installs reads
// the planes directly and must give exactly what the same level's
// interleaved input routine gives on the staged lines, for every macroblock
// shape and plane layout. Each plane row is its own allocation of exactly
// the bytes the staging would take from it (a read past it shows under the
// sanitizers).
TEST(InputPlanarMacroblockAccelerated, EveryLevelMatchesItsInterleavedInput) {
  const auto routines =
      acceleratedRoutines(&KernelTable::inputPlanarMacroblock, "inputPlanarMacroblock");
  if (routines.empty()) GTEST_SKIP() << "no accelerated planar encode input here";
  // Frame chroma, edge, lines, pairs, and the plane layouts that feed it
  // (pairs per chroma sample: 2 for 4:1:1 planes, 1 for 4:2:0 or 4:2:2).
  const struct {
    std::int32_t chroma;
    int edge, lines, pairs;
  } shapes[] = {{kChroma420, 0, 16, 8}, {kChroma411, 0, 8, 16}, {kChroma411, 1, 16, 8}};
  constexpr std::ptrdiff_t kStagingStride = 256;
  auto cs = std::make_unique<ColorSetup>();
  for (const auto& r : routines) {
    SCOPED_TRACE(r.routine);
    std::uint32_t mask = 0;
    for (const KernelLevel& level : kKernelLevels)
      if (std::strcmp(level.name, r.level) == 0) mask = level.mask;
    const InputMacroblockFn interleaved = kernelTableAt(mask).inputMacroblock;
    test::Rng rng(606);
    std::vector<std::uint8_t> bytes(16 * 256);
    int modesSeen[2] = {0, 0}, trials = 0;
    for (; trials < 6000; ++trials) {
      const auto& shape = shapes[trials % 3];
      const int pairsPerChroma = shape.chroma == kChroma411 && (trials / 3) % 2 ? 2 : 1;
      const Control& control = kControls[(trials / 6) % kControlCount];
      // The random kinds of content over the macroblock, now and then one flat
      // value; each plane row then copied out of it.
      fillRandom(rng, bytes);
      if (trials % 7 == 0) std::memset(bytes.data(), rng.range(0, 255), bytes.size());
      std::vector<std::vector<std::uint8_t>> planes[3];
      PlanarRows rows;
      for (int l = 0; l < shape.lines; ++l) {
        for (int p = 0; p < 3; ++p) {
          const std::uint8_t* from = bytes.data() + 256 * l + 64 * p;
          planes[p].emplace_back(from,
                                 from + (p == 0 ? 2 * shape.pairs : shape.pairs / pairsPerChroma));
        }
        rows.y[l] = planes[0].back().data();
        rows.cb[l] = planes[1].back().data();
        rows.cr[l] = planes[2].back().data();
      }
      std::memset(cs.get(), 0, sizeof(ColorSetup));
      setupEncodeColor(cs.get(), pf::makeGeometry(2 * kStagingStride, 1),
                       pf::kEncodeMark | pf::kLayoutInterleaved | pf::kTwoBytePixels |
                           static_cast<std::uint32_t>(shape.chroma) | control.flags,
                       0);
      forceOtherMode(control, cs.get());
      // Whole coefficients, or quarters as the rate-distortion search takes them.
      cs->encodeFractionBits = (trials / 36) % 2 ? kFineFractionBits : 0;
      std::vector<std::uint8_t> staging(16 * kStagingStride, 0xC3);
      interleavePlanarReference(&rows, shape.lines, shape.pairs, pairsPerChroma, staging.data(),
                                kStagingStride);
      Outputs expected, direct;
      interleaved(staging.data(), cs.get(), shape.edge, expected.blocks, expected.modes,
                  expected.large, expected.activities);
      std::vector<std::uint8_t> unused(16 * kStagingStride, 0xC3);
      r.fn(&rows, shape.lines, shape.pairs, pairsPerChroma, unused.data(), kStagingStride, cs.get(),
           shape.edge, direct.blocks, direct.modes, direct.large, direct.activities);
      ASSERT_EQ(0, std::memcmp(&expected, &direct, sizeof expected))
          << "trial " << trials << " chroma " << shape.chroma << " edge " << shape.edge
          << " pairs per chroma " << pairsPerChroma << " control " << control.flags
          << " other mode " << control.otherMode;
      for (int b = 0; b <= cs->encodeLastBlock && b < 6; ++b) ++modesSeen[expected.modes[b] & 1];
    }
    EXPECT_GT(modesSeen[0], 1000);
    EXPECT_GT(modesSeen[1], 1000);
    std::printf("%s (%s): %d macroblocks, identical to its level's interleaved input\n",
                r.routine.c_str(), r.level, trials);
  }
}

}  // namespace
}  // namespace kelodv
