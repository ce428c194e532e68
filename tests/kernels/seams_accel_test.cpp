#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/test_support.h"
#include "decode_picture.h"
#include "kelodv/pixel_format.h"
#include "kernels/cpu_features.h"
#include "kernels/kernel_levels.h"
#include "kernels/kernel_table.h"
#include "kernels/rgb_levels.h"

namespace kelodv {
namespace {

using decode_test::Picture;
namespace pf = pixel_format;

void fillBytes(test::Rng& rng, std::vector<std::uint8_t>& bytes, int kind) {
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t r = rng.next();
    for (std::size_t k = i; k < i + 4 && k < bytes.size(); ++k, r >>= 8) {
      switch (kind) {
        case 0:  // noise
          bytes[k] = static_cast<std::uint8_t>(r);
          break;
        case 1:  // saturated colours
          bytes[k] = (r & 1) ? 255 : 0;
          break;
        case 2:  // near grey, like most decoded pictures
          bytes[k] = static_cast<std::uint8_t>(100 + (r & 63));
          break;
        default:  // near the ends of the range
          bytes[k] = static_cast<std::uint8_t>((r & 0x80) ? 255 - (r & 7) : (r & 7));
          break;
      }
    }
  }
}

// Same picture, guards and padding included, through both routines: the
// accelerated post-pass must give the reference's bytes exactly, 4-byte
// pixels as well, and touch nothing else.
const auto smoothRoutines() {
  return acceleratedRoutines(&KernelTable::smoothMacroblockSeams, "smoothMacroblockSeams");
}

TEST(SmoothMacroblockSeamsAccelerated, MatchesTheReferenceExactly) {
  const auto routines = smoothRoutines();
  if (routines.empty()) GTEST_SKIP() << "no accelerated post-pass here";
  struct Layout {
    std::uint32_t layout;
    std::int32_t gap;
  } layouts[] = {{pf::kLayoutInterleaved, 0},
                 {pf::kLayoutInterleavedSecondField, 0},
                 {pf::kLayoutFieldsFirstFirst, 0},
                 {pf::kLayoutFieldsSecondFirst, 0},
                 {pf::kLayoutFieldsFirstFirst, 40}};
  for (const auto& r : routines) {
    test::Rng rng(5150);
    int pictures = 0;
    for (int system : {1, 2})
      for (std::uint32_t chroma : {4u, 8u})
        for (std::uint32_t size : {pf::kTwoBytePixels, pf::kFourBytePixels})
          for (std::uint32_t order : {0u, pf::kByteOrder})
            for (const Layout& l : layouts)
              for (int kind = 0; kind < 4; ++kind) {
                const int pixelBytes = size == pf::kTwoBytePixels ? 2 : 4;
                const int lines = system == 2 ? 576 : 480;
                const std::uint32_t flags = size | chroma | order | l.layout | pf::kScaleFull;
                Picture reference(flags, 720 * pixelBytes + 16, lines, l.gap, system, 0);
                fillBytes(rng, reference.buffer, kind);
                Picture fast = reference;
                smoothMacroblockSeamsReference(&reference.cs, reference.origin());
                r.fn(&fast.cs, fast.origin());
                ++pictures;
                ASSERT_TRUE(fast.buffer == reference.buffer)
                    << r.routine << " system " << system << " flags " << std::hex << flags
                    << " gap " << l.gap << " kind " << kind;
              }
    std::printf("%s: %d pictures, identical to the reference\n", r.routine.c_str(), pictures);
  }
}

TEST(SmoothMacroblockSeamsAccelerated, LeavesPicturesWithoutThePostPassAlone) {
  const struct {
    std::uint32_t flags;
    std::int32_t gap;
  } cases[] = {
      {pf::kFourBytePixels | 4 | pf::kLayoutFieldsFirstFirst | pf::kScaleFull, 40},
      {pf::kTwoBytePixels | 4 | pf::kLayoutFieldsSecondFirst | pf::kScaleFull, 40},
      {pf::kFourBytePixels | 4 | pf::kLayoutInterleaved | pf::kScaleHalf, 0},
      {pf::kFourBytePixels | 8 | pf::kLayoutInterleaved | pf::kScaleQuarter, 0},
      {pf::kTwoBytePixels | 8 | pf::kLayoutInterleaved | pf::kScaleFull, 0},
      {pf::kFourBytePixels | 2 | pf::kLayoutInterleaved | pf::kScaleFull, 0},
  };
  test::Rng rng(7);
  for (const auto& r : smoothRoutines())
    for (const auto& c : cases) {
      Picture picture(c.flags, 720 * 4, 576, c.gap, 2, 0);
      fillBytes(rng, picture.buffer, 0);
      const std::vector<std::uint8_t> before = picture.buffer;
      r.fn(&picture.cs, picture.origin());
      EXPECT_TRUE(picture.buffer == before) << r.routine << " " << std::hex << c.flags;
    }
}

// The pixels the output kernels leave at video levels under full-range
// output, expanded after the post-pass: the reference's bytes exactly, guards
// and line padding untouched, and nothing done when no pixel was deferred.
TEST(ExpandDeferredSeamPixelsAccelerated, MatchesTheReferenceExactly) {
  const auto routines =
      acceleratedRoutines(&KernelTable::expandDeferredSeamPixels, "expandDeferredSeamPixels");
  if (routines.empty()) GTEST_SKIP() << "no accelerated expansion here";
  test::Rng rng(909);
  for (const auto& r : routines) {
    int pictures = 0;
    for (int system : {1, 2})
      for (std::uint32_t chroma : {4u, 8u})
        for (std::uint32_t order : {0u, pf::kByteOrder})
          for (std::uint32_t layout : {pf::kLayoutInterleaved, pf::kLayoutInterleavedSecondField,
                                       pf::kLayoutFieldsFirstFirst, pf::kLayoutFieldsSecondFirst})
            for (int kind = 0; kind < 4; ++kind)
              for (int defer : {1, 0}) {
                const std::uint32_t flags =
                    pf::kFourBytePixels | chroma | order | layout | pf::kScaleFull;
                Picture reference(flags, 720 * 4 + 16, system == 2 ? 576 : 480, 0, system, 0);
                reference.cs.decodeRgbOutput = kRgbOutputFull;
                reference.cs.decodeDeferSeamPixels = defer;
                fillBytes(rng, reference.buffer, kind);
                Picture fast = reference;
                const std::vector<std::uint8_t> before = reference.buffer;
                expandDeferredSeamPixelsReference(&reference.cs, reference.origin());
                r.fn(&fast.cs, fast.origin());
                ++pictures;
                ASSERT_TRUE(fast.buffer == reference.buffer)
                    << r.routine << " system " << system << " flags " << std::hex << flags
                    << " kind " << kind << " defer " << defer;
                if (defer == 0) {
                  ASSERT_TRUE(fast.buffer == before) << r.routine;
                }
              }
    std::printf("%s: %d pictures, identical to the reference\n", r.routine.c_str(), pictures);
  }
}

// Sizes, alignments and guards: every byte asked for is zero, none beyond.
TEST(ClearSegmentBlocksAccelerated, ZeroesExactlyTheBytesAskedFor) {
  // The byte-string clear is the tier of AMD's extended MMX alone, which no
  // named level reaches: its entry is taken from a table for that processor.
  detectCpuFeatures();
  auto kernels = acceleratedRoutines(&KernelTable::clearSegmentBlocks, "clearSegmentBlocks");
  if (Cpu.hasMmx && (Cpu.hasMmxAndSse || Cpu.hasAmdMmxExtensions)) {
    CpuFeatures extendedMmx = Cpu;
    extendedMmx.hasSse = extendedMmx.hasSse2 = extendedMmx.hasMmxAndSse = false;
    extendedMmx.hasAvx2 = extendedMmx.hasAvx512 = false;
    extendedMmx.hasAmdMmxExtensions = true;
    KernelChoices choices{};
    const KernelTable table = kernelTableFor(extendedMmx, &choices);
    kernels.push_back({"extended MMX", choices[0].installed, table.clearSegmentBlocks});
  }
  const std::int32_t sizes[] = {3840, 2560, 32, 48, 3841, 1, 0, -32};
  const std::size_t offsets[] = {0, 16, 4, 1};
  std::uint8_t segment[400];
  std::memset(segment, 0x5A, sizeof segment);
  test::Rng rng(11);
  for (const auto& k : kernels) {
    for (std::int32_t size : sizes)
      for (std::size_t offset : offsets) {
        alignas(64) std::uint8_t buffer[4096 + 128];
        for (auto& b : buffer) b = static_cast<std::uint8_t>(rng.next() | 1);
        std::uint8_t* start = buffer + 64 + offset;
        k.fn(start, size, segment);
        for (std::size_t i = 0; i < sizeof buffer; ++i) {
          const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) - (64 + offset);
          const bool inside = at >= 0 && at < size;
          ASSERT_EQ(buffer[i] == 0, inside)
              << k.routine << " size " << size << " offset " << offset << " byte " << at;
        }
      }
  }
}

}  // namespace
}  // namespace kelodv
