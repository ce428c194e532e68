#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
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

enum class Shape { k411, k411Edge, k420 };

struct ShapeInfo {
  std::uint32_t chroma;
  std::int32_t edge;
  int width, height;
  const char* name;
};

ShapeInfo info(Shape s) {
  switch (s) {
    case Shape::k411:
      return {8, 0, 32, 8, "4:1:1"};
    case Shape::k411Edge:
      return {8, 1, 16, 16, "4:1:1 edge"};
    default:
      return {4, 0, 16, 16, "4:2:0"};
  }
}

constexpr Shape kShapes[] = {Shape::k411, Shape::k411Edge, Shape::k420};

int scaleStep(std::uint32_t scale) {
  return scale == pf::kScaleFull ? 1 : scale == pf::kScaleHalf ? 2 : 4;
}

// One macroblock's output in its own small picture.
struct Output {
  ShapeInfo shape;
  int pixelBytes, width, lines;
  Picture picture;

  Output(Shape s, std::uint32_t format, std::uint32_t byteOrder, std::int32_t gap = 0,
         std::uint8_t guard = 0xA5, int padding = 12)
      : shape(info(s)),
        pixelBytes(pf::isTwoByte(format) ? 2 : 4),
        width(shape.width / scaleStep(pf::scale(format))),
        lines(shape.height / scaleStep(pf::scale(format))),
        picture(format | shape.chroma | byteOrder, width * pixelBytes + padding, lines, gap,
                s == Shape::k420 ? 2 : 1, guard) {}

  void run(const Macroblock& mb) {
    outputMacroblockReference(&mb.blocks[0][0], &picture.cs, picture.origin(), mb.modes,
                              shape.edge);
  }
  std::uint8_t byteAt(int line, int byte) const { return picture.byteAt(line, byte); }
  std::int16_t staged(int line, int pair, int component) const {
    std::int16_t v;
    const int pairs = width / 2;
    std::memcpy(&v, picture.cs.staging + 2 * (4 * (line * pairs + pair) + component), 2);
    return v;
  }
  int stagedLevel(int line, int pair, int component) const {
    return (staged(line, pair, component) + 32) >> 6;
  }
};

constexpr std::uint32_t kFull4 = pf::kFourBytePixels | pf::kLayoutInterleaved | pf::kScaleFull;
constexpr std::uint32_t kFull2 = pf::kTwoBytePixels | pf::kLayoutInterleaved | pf::kScaleFull;

TEST(OutputMacroblock, FlatLumaBlocksGiveGreySquares) {
  for (Shape s : kShapes) {
    Output out(s, kFull4, pf::kByteOrder);
    out.run(flatMacroblock(16, 32, 48, 64, 128, 128));
    for (int y = 0; y < out.lines; ++y)
      for (int x = 0; x < out.width; ++x) {
        // Normal 4:1:1 squares lie side by side; the 16 x 16 shapes 2 x 2.
        const int block = s == Shape::k411 ? x / 8 : 2 * (y / 8) + x / 8;
        const std::uint8_t level = static_cast<std::uint8_t>(16 * (block + 1));
        const std::uint8_t expected[4] = {0, level, level, level};
        for (int i = 0; i < 4; ++i)
          ASSERT_EQ(out.byteAt(y, 4 * x + i), expected[i])
              << out.shape.name << " line " << y << " pixel " << x;
      }
  }
}

TEST(OutputMacroblock, ColourDifferencesConvertWithTheFixedMatrix) {
  struct Case {
    int cr, cb;
    std::uint8_t r, g, b;
  } cases[] = {{168, 128, 155, 72, 100}, {128, 168, 100, 87, 169}};
  for (Shape s : kShapes)
    for (const Case& c : cases)
      for (std::uint32_t order : {0u, pf::kByteOrder}) {
        Output out(s, kFull4, order);
        out.run(flatMacroblock(100, 100, 100, 100, c.cr, c.cb));
        const std::uint8_t argb[4] = {0, c.r, c.g, c.b};
        const std::uint8_t bgra[4] = {c.b, c.g, c.r, 0};
        const std::uint8_t* expected = order ? argb : bgra;
        for (int y = 0; y < out.lines; ++y)
          for (int x = 0; x < out.width; ++x)
            for (int i = 0; i < 4; ++i)
              ASSERT_EQ(out.byteAt(y, 4 * x + i), expected[i])
                  << out.shape.name << " Cr " << c.cr << " Cb " << c.cb << " order " << order;
      }
}

TEST(OutputMacroblock, TwoBytePairsFollowTheByteOrder) {
  for (Shape s : kShapes)
    for (std::uint32_t order : {0u, pf::kByteOrder}) {
      Output out(s, kFull2, order);
      out.run(flatMacroblock(16, 32, 48, 64, 200, 90));
      const std::uint8_t plain[4] = {16, 90, 16, 200};
      const std::uint8_t swapped[4] = {90, 16, 200, 16};
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out.byteAt(0, i), (order ? swapped : plain)[i]) << out.shape.name;
    }
}

// A chroma block whose columns (or rows) step through the given levels.
void rampBlock(std::int16_t block[64], int first, int step, bool alongRows) {
  double levels[8][8];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) levels[y][x] = first + step * (alongRows ? y : x);
  decode_test::forwardBlock88(levels, block);
}

TEST(OutputMacroblock, Stages411ChromaPairsWithinTheMacroblock) {
  for (Shape s : {Shape::k411, Shape::k411Edge}) {
    Macroblock mb = flatMacroblock(128, 128, 128, 128, 0, 0);
    rampBlock(mb.blocks[4], 100, 8, false);
    rampBlock(mb.blocks[5], 100, 8, false);
    Output out(s, kFull4, pf::kByteOrder);
    out.run(mb);
    const int pairs = out.width / 2;
    for (int y = 0; y < out.lines; ++y)
      for (int p = 0; p < pairs; ++p) {
        // Odd pairs take the mean of their two samples, the last pair repeats;
        // the edge shape's right chroma columns cover its lower lines.
        const int first = (s == Shape::k411Edge && y >= 8) ? 132 : 100;
        const int expected = first + 4 * std::min(p, pairs - 2);
        EXPECT_EQ(out.stagedLevel(y, p, 1), expected) << out.shape.name << " line " << y;
        EXPECT_EQ(out.stagedLevel(y, p, 3), expected) << out.shape.name << " line " << y;
      }
    // The second pixel of a pair is converted halfway to the next pair's
    // chroma; the line's last pixel repeats the one before.
    for (int x = 1; x + 1 < out.width; x += 2) {
      const int before = out.byteAt(0, 4 * (x - 1) + 3), after = out.byteAt(0, 4 * (x + 1) + 3);
      EXPECT_NEAR(out.byteAt(0, 4 * x + 3), (before + after) / 2.0, 1.0) << "pixel " << x;
    }
    EXPECT_EQ(out.byteAt(0, 4 * (out.width - 1) + 3), out.byteAt(0, 4 * (out.width - 2) + 3));
  }
}

TEST(OutputMacroblock, Stages420ChromaOnFieldAwareLines) {
  Macroblock mb = flatMacroblock(128, 128, 128, 128, 0, 0);
  rampBlock(mb.blocks[4], 72, 16, true);
  rampBlock(mb.blocks[5], 72, 16, true);
  Output out(Shape::k420, kFull4, pf::kByteOrder);
  out.run(mb);
  const int cbLines[16] = {72,  88,  72,  88,  88,  104, 104, 120,
                           120, 136, 136, 152, 152, 168, 168, 184};
  const int crLines[16] = {72,  88,  88,  104, 104, 120, 120, 136,
                           136, 152, 152, 168, 168, 184, 168, 184};
  for (int y = 0; y < 16; ++y)
    for (int p = 0; p < 8; ++p) {
      EXPECT_EQ(out.stagedLevel(y, p, 1), cbLines[y]) << "line " << y << " pair " << p;
      EXPECT_EQ(out.stagedLevel(y, p, 3), crLines[y]) << "line " << y << " pair " << p;
    }
}

Macroblock randomMacroblock(test::Rng& rng) {
  Macroblock mb;
  mb.modes = rng.next() & 63;
  for (auto& block : mb.blocks) {
    block[0] = static_cast<std::int16_t>(128 * rng.range(-100, 100));
    for (int i = rng.range(0, 10); i > 0; --i)
      block[rng.range(1, 63)] = static_cast<std::int16_t>(64 * rng.range(-200, 200));
  }
  return mb;
}

TEST(OutputMacroblock, ReducedSizesDecimateOneFieldOfTheFullPicture) {
  test::Rng rng(5);
  for (Shape s : kShapes)
    for (std::uint32_t scale : {pf::kScaleHalf, pf::kScaleQuarter})
      for (std::uint32_t layout : {pf::kLayoutInterleaved, pf::kLayoutInterleavedSecondField}) {
        const Macroblock mb = randomMacroblock(rng);
        const int step = scaleStep(scale);
        const int firstLine = layout == pf::kLayoutInterleavedSecondField ? 1 : 0;
        const std::string what = std::string(info(s).name) + " step " + std::to_string(step) +
                                 " first line " + std::to_string(firstLine);
        // 2-byte pixels: exactly the full picture's bytes; a kept pair takes
        // the chroma of the full pair holding its first pixel.
        Output full(s, kFull2, 0);
        Output reduced(s, pf::kTwoBytePixels | layout | scale, 0);
        full.run(mb);
        reduced.run(mb);
        for (int r = 0; r < reduced.lines; ++r)
          for (int x = 0; x < reduced.width; ++x) {
            const int fullLine = firstLine + r * step;
            const int fullPixel = x * step;
            const int fullPair = (x / 2) * step;
            ASSERT_EQ(reduced.byteAt(r, 2 * x), full.byteAt(fullLine, 2 * fullPixel)) << what;
            ASSERT_EQ(reduced.byteAt(r, 2 * x + 1),
                      full.byteAt(fullLine, 4 * fullPair + 2 * (x & 1) + 1))
                << what;
          }
        // 4-byte pixels stage the same decimated picture.
        Output full4(s, kFull4, 0);
        Output reduced4(s, pf::kFourBytePixels | layout | scale, 0);
        full4.run(mb);
        reduced4.run(mb);
        for (int r = 0; r < reduced4.lines; ++r)
          for (int q = 0; q < reduced4.width / 2; ++q) {
            const int fullLine = firstLine + r * step;
            ASSERT_EQ(reduced4.staged(r, q, 0), full4.staged(fullLine, q * step, 0)) << what;
            ASSERT_EQ(reduced4.staged(r, q, 2), full4.staged(fullLine, (2 * q + 1) * step / 2, 0))
                << what;
            ASSERT_EQ(reduced4.staged(r, q, 1), full4.staged(fullLine, q * step, 1)) << what;
            ASSERT_EQ(reduced4.staged(r, q, 3), full4.staged(fullLine, q * step, 3)) << what;
          }
      }
}

// Which bytes of the picture a call writes: the bytes that come out equal
// after runs over two different guard fills.
std::vector<bool> writtenBytes(Shape s, std::uint32_t format, std::uint32_t order, std::int32_t gap,
                               const Macroblock& mb, Output* last = nullptr) {
  Output low(s, format, order, gap, 0x00), high(s, format, order, gap, 0xFF);
  low.run(mb);
  high.run(mb);
  std::vector<bool> written(low.picture.buffer.size());
  for (std::size_t i = 0; i < written.size(); ++i)
    written[i] = low.picture.buffer[i] == high.picture.buffer[i];
  if (last) *last = high;
  return written;
}

TEST(OutputMacroblock, WritesExactlyItsOutputRectangle) {
  struct Layout {
    std::uint32_t layout;
    std::int32_t gap;
  } layouts[] = {{pf::kLayoutInterleaved, 0},
                 {pf::kLayoutInterleavedSecondField, 0},
                 {pf::kLayoutFieldsFirstFirst, 0},
                 {pf::kLayoutFieldsFirstFirst, 100},
                 {pf::kLayoutFieldsSecondFirst, 100}};
  test::Rng rng(11);
  int configurations = 0;
  for (Shape s : kShapes)
    for (std::uint32_t scale : {pf::kScaleFull, pf::kScaleHalf, pf::kScaleQuarter})
      for (std::uint32_t size : {pf::kTwoBytePixels, pf::kFourBytePixels})
        for (std::uint32_t order : {0u, pf::kByteOrder})
          for (const Layout& l : layouts) {
            const std::uint32_t format = size | l.layout | scale;
            Output out(s, format, order, l.gap);
            const std::vector<bool> written =
                writtenBytes(s, format, order, l.gap, randomMacroblock(rng), &out);
            std::vector<bool> inside(written.size());
            for (int r = 0; r < out.lines; ++r)
              for (int b = 0; b < out.width * out.pixelBytes; ++b)
                inside[out.picture.at(r, b)] = true;
            for (std::size_t i = 0; i < written.size(); ++i)
              ASSERT_EQ(written[i], inside[i])
                  << out.shape.name << " format " << std::hex << format << " order " << order
                  << std::dec << " gap " << l.gap << " byte " << i;
            ++configurations;
          }
  EXPECT_EQ(configurations, 3 * 3 * 2 * 2 * 5);
}

TEST(OutputMacroblock, ControlBitsLimitTheBlocks) {
  const Macroblock mb = flatMacroblock(20, 40, 60, 80, 100, 120);
  for (Shape s : {Shape::k411, Shape::k420}) {
    // Bit 30 alone: 2-byte output holds Y0's luma only.
    Output out(s, kFull2, 0);
    const std::vector<bool> written = writtenBytes(s, kFull2 | pf::kForceDct88, 0, 0, mb, &out);
    std::vector<bool> expected(written.size());
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) expected[out.picture.at(y, 2 * x)] = true;
    EXPECT_EQ(written, expected) << out.shape.name;
    // 4-byte output needs every block; both bits stop everything.
    for (std::uint32_t format :
         {kFull4 | pf::kForceDct88, kFull2 | pf::kForceDct248 | pf::kForceDct88}) {
      const std::vector<bool> nothing = writtenBytes(s, format, 0, 0, mb);
      EXPECT_EQ(std::count(nothing.begin(), nothing.end(), true), 0) << std::hex << format;
    }
  }
}

TEST(OutputMacroblock, FieldGapNarrowsTwoByteOutputOnly) {
  test::Rng rng(3);
  Macroblock mb = randomMacroblock(rng);
  for (auto& block : mb.blocks) block[0] = 128 * (300 - 128);  // beyond white
  struct Case {
    std::uint32_t format;
    std::int32_t gap;
    bool reaches255;
  } cases[] = {{pf::kTwoBytePixels | pf::kLayoutFieldsFirstFirst, 64, false},
               {pf::kTwoBytePixels | pf::kLayoutFieldsSecondFirst, 64, false},
               {pf::kTwoBytePixels | pf::kLayoutFieldsFirstFirst, 0, true},
               {pf::kTwoBytePixels | pf::kLayoutInterleaved, 64, true},
               {pf::kFourBytePixels | pf::kLayoutFieldsFirstFirst, 64, true}};
  for (const Case& c : cases) {
    Output out(Shape::k420, c.format | pf::kScaleFull, 0, c.gap, 0x00, 0);
    out.run(mb);
    int count255 = 0, count254 = 0;
    for (int r = 0; r < out.lines; ++r)
      for (int b = 0; b < out.width * out.pixelBytes; ++b) {
        count255 += out.byteAt(r, b) == 255;
        count254 += out.byteAt(r, b) == 254;
      }
    EXPECT_EQ(count255 > 0, c.reaches255) << std::hex << c.format << std::dec << " gap " << c.gap;
    if (!c.reaches255) {
      EXPECT_GT(count254, 0);
    }
  }
}

}  // namespace
}  // namespace kelodv
