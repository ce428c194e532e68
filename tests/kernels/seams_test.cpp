#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/test_support.h"
#include "decode_picture.h"
#include "kelodv/pixel_format.h"
#include "kernels/color_setup.h"
#include "kernels/kernel_table.h"

namespace kelodv {
namespace {

using decode_test::flatMacroblock;
using decode_test::Macroblock;
using decode_test::Picture;
namespace pf = pixel_format;

constexpr int kWidth = 720;

// A whole interleaved frame (or a field-separated one with a gap).
struct Frame {
  int lines, pixelBytes;
  Picture picture;
  Frame(std::uint32_t format, std::uint32_t chroma, int system, std::uint32_t order = 0,
        std::int32_t gap = 0)
      : lines(system == 2 ? 576 : 480),
        pixelBytes(pf::isTwoByte(format) ? 2 : 4),
        picture(format | chroma | order, kWidth * pixelBytes, lines, gap, system, 0) {}

  // Frame line y (even lines in the first field), as the post-pass sees it.
  std::uint8_t* line(int y) {
    const ColorSetup& cs = picture.cs;
    return picture.origin() + (y & 1 ? cs.rowOffsets[1] : 0) + (y >> 1) * cs.rowOffsets[2];
  }
  void smooth() { smoothMacroblockSeamsReference(&picture.cs, picture.origin()); }
};

// Centred colour differences of a 4-byte pixel, in levels.
double cbOf(const std::uint8_t* p, bool argb) {
  const int b = p[argb ? 3 : 0], g = p[argb ? 2 : 1], r = p[argb ? 1 : 2];
  return (16758.0 * b - 11103.0 * g - 5655.0 * r) / 32768.0;
}
double crOf(const std::uint8_t* p, bool argb) {
  const int b = p[argb ? 3 : 0], g = p[argb ? 2 : 1], r = p[argb ? 1 : 2];
  return (16758.0 * r - 14033.0 * g - 2725.0 * b) / 32768.0;
}

TEST(SmoothMacroblockSeams, Ramps411ChromaAcrossEachSeam) {
  for (std::uint32_t order : {0u, pf::kByteOrder}) {
    const bool argb = order != 0;
    Frame frame(pf::kComponentDecode, 8, 1, order);
    // Decode a picture whose macroblock columns alternate between Cb 100
    // and 110 over grey: 22 normal columns, then the 16-pixel edge column.
    ColorSetup& cs = frame.picture.cs;
    const Macroblock cb100 = flatMacroblock(128, 128, 128, 128, 128, 100);
    const Macroblock cb110 = flatMacroblock(128, 128, 128, 128, 128, 110);
    for (int y = 0; y < frame.lines; y += 8)
      for (int c = 0; c < 22; ++c)
        outputMacroblockReference(&(c & 1 ? cb110 : cb100).blocks[0][0], &cs,
                                  frame.line(y) + 4 * 32 * c, 0, 0);
    for (int y = 0; y < frame.lines; y += 16)
      outputMacroblockReference(&cb100.blocks[0][0], &cs, frame.line(y) + 4 * 704, 0, 1);
    const std::vector<std::uint8_t> before = frame.picture.buffer;
    frame.smooth();

    const double ramp[5] = {100, 102.5, 105, 107.5, 110};
    for (int y = 0; y < frame.lines; ++y) {
      const std::uint8_t* line = frame.line(y);
      const std::uint8_t* old = before.data() + (line - frame.picture.buffer.data());
      for (int x = 0; x < kWidth; ++x) {
        const int nextSeam = (x / 32 + 1) * 32;
        const bool nearSeam = nextSeam <= 704 && x >= nextSeam - 3;
        if (!nearSeam) {
          for (int i = 0; i < 4; ++i) ASSERT_EQ(line[4 * x + i], old[4 * x + i]) << y << " " << x;
        }
      }
      for (int seam = 32; seam <= 704; seam += 32) {
        const bool rising = (seam / 32) % 2 == 1;  // Cb 100 on the left
        for (int i = 0; i < 5; ++i) {
          const double expected = rising ? ramp[i] : ramp[4 - i];
          EXPECT_NEAR(cbOf(line + 4 * (seam - 4 + i), argb) + 128, expected, 1.0)
              << "line " << y << " seam " << seam << " pixel " << seam - 4 + i;
          EXPECT_NEAR(crOf(line + 4 * (seam - 4 + i), argb), 0, 1.0);
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Fills a 4:2:0 frame with chroma 60 on every line, 200 on field lines
// 8k, and random luma; returns the frame lines that must change.
std::vector<bool> seamLines420(int lines) {
  std::vector<bool> changes(lines);
  for (int y = 0; y < lines; ++y) {
    const int j = y >> 1;
    changes[y] = (j % 8 == 7 && j + 1 < lines / 2) || (j % 8 == 0 && j > 0);
  }
  return changes;
}

TEST(SmoothMacroblockSeams, Mixes420ChromaOnlyAcrossMacroblockRows) {
  test::Rng rng(9);
  for (std::uint32_t size : {pf::kTwoBytePixels, pf::kFourBytePixels})
    for (std::uint32_t order : {0u, pf::kByteOrder}) {
      Frame frame(size | pf::kLayoutInterleaved | pf::kScaleFull, 4, 2, order);
      const bool swapped = order != 0;
      const std::vector<bool> changes = seamLines420(frame.lines);
      std::vector<int> changing;
      for (int y = 0; y < frame.lines; ++y)
        if (changes[y]) changing.push_back(y);
      ASSERT_EQ(changing.size(), 35u * 4);
      EXPECT_EQ(std::vector<int>(changing.begin(), changing.begin() + 8),
                (std::vector<int>{14, 15, 16, 17, 30, 31, 32, 33}));
      for (int y = 0; y < frame.lines; ++y) {
        const bool rowStart = ((y >> 1) % 8) == 0;
        std::uint8_t* line = frame.line(y);
        for (int x = 0; x < kWidth; ++x) {
          const int luma = rng.range(40, 200);
          if (size == pf::kTwoBytePixels) {
            line[2 * x + (swapped ? 1 : 0)] = static_cast<std::uint8_t>(luma);
            line[2 * x + (swapped ? 0 : 1)] = rowStart ? 200 : 60;  // Cb or Cr
          } else {
            // Grey on most lines, a strong colour on the first line of each row.
            const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(rowStart ? 200 : luma),
                                         static_cast<std::uint8_t>(rowStart ? 50 : luma),
                                         static_cast<std::uint8_t>(rowStart ? 120 : luma)};
            std::uint8_t* p = line + 4 * x;
            p[swapped ? 1 : 2] = rgb[0], p[swapped ? 2 : 1] = rgb[1], p[swapped ? 3 : 0] = rgb[2];
            p[swapped ? 0 : 3] = 0;
          }
        }
      }
      const std::vector<std::uint8_t> before = frame.picture.buffer;
      frame.smooth();

      const int lineBytes = kWidth * frame.pixelBytes;
      for (int y = 0; y < frame.lines; ++y) {
        const std::uint8_t* now = frame.line(y);
        const std::uint8_t* old = before.data() + (now - frame.picture.buffer.data());
        const bool lastOfRow = ((y >> 1) % 8) == 7;
        // Units of four bytes: one pixel, or one pair of 2-byte pixels.
        for (int x = 0; x < lineBytes / 4; ++x) {
          const std::uint8_t* p = now + 4 * x;
          const std::uint8_t* o = old + 4 * x;
          ASSERT_EQ(std::memcmp(p, o, 4) != 0, changes[y]) << "line " << y << " unit " << x;
          if (!changes[y]) continue;
          if (size == pf::kTwoBytePixels) {
            // The last line of a row gets the mean Cr, the next row's first
            // line the mean Cb: (60 + 200 + 1) >> 1 = 130.
            const int cbAt = swapped ? 0 : 1, crAt = swapped ? 2 : 3;
            ASSERT_EQ(p[crAt], lastOfRow ? 130 : o[crAt]) << y << " " << x;
            ASSERT_EQ(p[cbAt], lastOfRow ? o[cbAt] : 130) << y << " " << x;
            const int lumaAt = swapped ? 1 : 0;
            ASSERT_EQ(p[lumaAt], o[lumaAt]);
            ASSERT_EQ(p[lumaAt + 2], o[lumaAt + 2]);
          } else {
            // Against the partner line's colour differences.
            const std::uint8_t* partner = o + (lastOfRow ? 2 : -2) * lineBytes;
            const double crMean = (crOf(o, swapped) + crOf(partner, swapped)) / 2;
            const double cbMean = (cbOf(o, swapped) + cbOf(partner, swapped)) / 2;
            ASSERT_NEAR(crOf(p, swapped), lastOfRow ? crMean : crOf(o, swapped), 1.5) << y;
            ASSERT_NEAR(cbOf(p, swapped), lastOfRow ? cbOf(o, swapped) : cbMean, 1.5) << y;
          }
        }
      }
    }
}

TEST(SmoothMacroblockSeams, LeavesOtherPicturesAlone) {
  struct Case {
    std::uint32_t format, chroma;
    std::int32_t gap;
    const char* what;
  } cases[] = {
      {pf::kTwoBytePixels | pf::kLayoutInterleaved | pf::kScaleHalf, 4, 0, "half size"},
      {pf::kFourBytePixels | pf::kLayoutInterleaved | pf::kScaleHalf, 8, 0, "half size 4:1:1"},
      {pf::kTwoBytePixels | pf::kLayoutFieldsFirstFirst | pf::kScaleFull, 4, 100, "field gap"},
      {pf::kFourBytePixels | pf::kLayoutFieldsFirstFirst | pf::kScaleFull, 8, 100, "field gap"},
      {pf::kTwoBytePixels | pf::kLayoutInterleaved | pf::kScaleFull, 8, 0, "2-byte 4:1:1"},
      {pf::kFourBytePixels | pf::kLayoutInterleaved | pf::kScaleFull, 2, 0, "4:2:2"},
  };
  test::Rng rng(1);
  for (const Case& c : cases) {
    Frame frame(c.format, c.chroma, 2, 0, c.gap);
    for (auto& byte : frame.picture.buffer) byte = static_cast<std::uint8_t>(rng.next());
    const std::vector<std::uint8_t> before = frame.picture.buffer;
    frame.smooth();
    EXPECT_EQ(frame.picture.buffer, before) << c.what;
  }
}

TEST(ClearSegmentBlocks, ZeroesExactlyTheSegmentsCoefficients) {
  std::vector<std::uint8_t> buffer(4096 + 64, 0xEE);
  const std::uint8_t segment[400] = {};
  clearSegmentBlocksReference(buffer.data() + 32, 3840, segment);
  for (std::size_t i = 0; i < buffer.size(); ++i)
    ASSERT_EQ(buffer[i], (i >= 32 && i < 32 + 3840) ? 0 : 0xEE) << i;
  finishFrameReference();
}

}  // namespace
}  // namespace kelodv
