#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "kelodv/pixel_format.h"
#include "kernels/color_setup.h"
#include "kernels/input_samples.h"
#include "kernels/kernel_table.h"

namespace kelodv {
namespace {

namespace pf = pixel_format;

constexpr std::uint32_t k411 = 8, k420 = 4;
constexpr int kWidth = 32, kLines = 16;

// One macroblock's worth of source pixels in an interleaved frame, and the
// colour setup that describes it.
struct Source {
  int pixelBytes;
  int lineBytes;
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<ColorSetup> cs = std::make_unique<ColorSetup>();

  Source(std::uint32_t flags, int pixelBytes_ = 4)
      : pixelBytes(pixelBytes_),
        lineBytes(kWidth * pixelBytes_ + 8),
        bytes(static_cast<std::size_t>(lineBytes) * kLines, 0) {
    std::memset(cs.get(), 0, sizeof(ColorSetup));
    const std::uint32_t size = pixelBytes == 4 ? pf::kFourBytePixels : pf::kTwoBytePixels;
    setupEncodeColor(cs.get(), pf::makeGeometry(2 * lineBytes, 1),
                     pf::kEncodeMark | pf::kLayoutInterleaved | size | flags, 0);
  }
  std::uint8_t* pixel(int line, int x) { return &bytes[line * lineBytes + x * pixelBytes]; }
  // Every pixel of the 4-byte source as A, R, G, B (bit 15 set) or B, G, R, A.
  void fillRgb(const std::function<void(int, int, std::uint8_t*)>& rgb) {
    const bool argb = cs->encodeByteOrder != 0;
    for (int y = 0; y < kLines; ++y)
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t c[3];
        rgb(y, x, c);
        std::uint8_t* p = pixel(y, x);
        if (argb) {
          p[0] = 0xAA, p[1] = c[0], p[2] = c[1], p[3] = c[2];
        } else {
          p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 0xAA;
        }
      }
  }
  void fillGrey(const std::function<int(int, int)>& level) {
    fillRgb([&](int y, int x, std::uint8_t* c) { c[0] = c[1] = c[2] = std::uint8_t(level(y, x)); });
  }
  std::vector<std::int16_t> samples(int block, int edge = 0) {
    std::vector<std::int16_t> s(64);
    readInputBlockReference(bytes.data(), cs.get(), edge, block, s.data());
    return s;
  }
};

struct Output {
  std::int16_t blocks[6 * 64];
  std::int32_t modes[6];
  LargeCoefficientCount large[6];
  std::int32_t activities[6];

  Output() {
    std::fill(std::begin(blocks), std::end(blocks), std::int16_t{0x5555});
    std::fill(std::begin(modes), std::end(modes), 77);
    std::fill(std::begin(activities), std::end(activities), -7);
    for (auto& l : large) l = {-9, -9};
  }
  const std::int16_t* block(int b) const { return blocks + 64 * b; }
};

Output run(Source& src, int edge = 0) {
  Output out;
  inputMacroblockReference(src.bytes.data(), src.cs.get(), edge, out.blocks, out.modes, out.large,
                           out.activities);
  return out;
}

TEST(InputMacroblock, GreyGivesLumaDcAndEmptyChroma) {
  const struct { int level, dc; } cases[] = {{16, -224}, {100, -56}, {128, 0}, {235, 214}};
  for (std::uint32_t order : {0u, pf::kByteOrder})
    for (const auto& t : cases) {
      Source src(k411 | order);
      src.fillGrey([&](int, int) { return t.level; });
      const Output out = run(src);
      for (int b = 0; b < 6; ++b) {
        EXPECT_EQ(out.block(b)[0], b < 4 ? t.dc : 0) << t.level << " block " << b;
        for (int k = 1; k < 64; ++k) ASSERT_EQ(out.block(b)[k], 0) << t.level << " " << b;
        EXPECT_EQ(out.modes[b], 0);
        EXPECT_EQ(out.activities[b], 0);
        EXPECT_EQ(out.large[b].count, 0);
        EXPECT_EQ(out.large[b].unused, -9);
      }
    }
}

TEST(InputMacroblock, ColourConversionSaturatesAtLevels1And254) {
  const struct {
    std::uint8_t r, g, b;
    int y, cr, cb;
  } cases[] = {{0, 0, 0, 16, 2048, 2048},
               {255, 255, 255, 4064, 2048, 2048},
               {255, 0, 0, 1220, 4064, 1344},
               {0, 0, 255, (3736 * 255 + 1024) >> 11, (-2725 * 255 + 4195328) >> 11, 4064}};
  for (std::uint32_t order : {0u, pf::kByteOrder})
    for (const auto& t : cases) {
      Source src(k411 | order);
      src.fillRgb([&](int, int, std::uint8_t* c) { c[0] = t.r, c[1] = t.g, c[2] = t.b; });
      EXPECT_EQ(src.samples(0)[17], t.y) << int(t.r) << " " << int(t.g) << " " << int(t.b);
      EXPECT_EQ(src.samples(4)[17], t.cr);
      EXPECT_EQ(src.samples(5)[17], t.cb);
    }
}

// Luma block 0 of a 4:1:1 macroblock filled from grey levels.
Output lumaBlock(const std::function<int(int, int)>& level, std::uint32_t extra = 0) {
  Source src(k411 | extra);
  src.fillGrey([&](int y, int x) { return x < 8 && y < 8 ? level(y, x) : 128; });
  return run(src);
}

TEST(InputMacroblock, ModeFollowsTheShareOfVarianceBetweenFields) {
  const struct {
    int rows[4];  // levels of lines 0..3, repeated for lines 4..7
    int mode;
  } cases[] = {{{126, 130, 126, 130}, 1},
               {{127, 129, 127, 129}, 1},
               {{124, 124, 132, 132}, 0},
               {{100, 100, 100, 100}, 0}};
  for (const auto& t : cases) {
    const Output out = lumaBlock([&](int y, int) { return t.rows[y % 4]; });
    EXPECT_EQ(out.modes[0], t.mode) << t.rows[0] << " " << t.rows[1] << " " << t.rows[2];
  }
}

TEST(InputMacroblock, ActivityIsTheBlockVarianceInWholeLevels) {
  EXPECT_EQ(lumaBlock([](int y, int x) { return 60 + 10 * x + 5 * y; }).activities[0], 42000);
  EXPECT_EQ(lumaBlock([](int y, int x) { return y == 3 && x == 5 ? 178 : 128; }).activities[0],
            2461);
}

TEST(InputMacroblock, AlternatingFieldsGiveOneLargeDifferenceCoefficient) {
  const Output out = lumaBlock([](int y, int) { return y & 1 ? 192 : 64; });
  EXPECT_EQ(out.modes[0], 1);
  EXPECT_EQ(out.block(0)[0], 0);
  EXPECT_EQ(out.block(0)[1], -256);  // scan index 1 is the difference part's (0, 0)
  for (int k = 2; k < 64; ++k) EXPECT_EQ(out.block(0)[k], 0) << k;
  EXPECT_EQ(out.large[0].count, 1);
}

TEST(InputMacroblock, ControlBitsForceTheModeAndLimitTheBlocks) {
  const auto wave = [](int y, int x) { return 90 + 7 * ((x * 5 + y * 3) % 11) + (y & 1) * 20; };
  const struct {
    std::uint32_t bits;
    int written;  // blocks processed
    int mode;
  } cases[] = {{pf::kForceDct248, 1, 1},
               {pf::kForceDct88, 1, 0},
               {pf::kForceDct248 | pf::kForceDct88, 0, 0}};
  for (const auto& t : cases) {
    const Output out = lumaBlock(wave, t.bits);
    if (t.written) {
      EXPECT_EQ(out.modes[0], t.mode) << std::hex << t.bits;
      EXPECT_NE(out.block(0)[0], 0x5555);
      EXPECT_GE(out.large[0].count, 0);
    }
    // Activities are left alone with a forced mode, and blocks beyond the
    // last are not touched at all.
    for (int b = 0; b < 6; ++b) EXPECT_EQ(out.activities[b], -7) << b;
    for (int b = t.written; b < 6; ++b) {
      EXPECT_EQ(out.modes[b], 77) << b;
      EXPECT_EQ(out.large[b].count, -9) << b;
      for (int k = 0; k < 64; ++k) ASSERT_EQ(out.block(b)[k], 0x5555) << b;
    }
  }
  // The same block decided on its own goes to 2-4-8 and writes all six.
  const Output decided = lumaBlock(wave);
  EXPECT_EQ(decided.modes[0], 1);
  EXPECT_GT(decided.activities[0], 0);
  EXPECT_EQ(decided.modes[5], 0);
}

TEST(InputMacroblock, TwoByteInputReadsBothByteOrdersThroughTheClamp) {
  for (std::uint32_t order : {0u, pf::kByteOrder})
    for (std::uint32_t bits : {0u, pf::kForceDct88}) {
      Source src(k411 | order | bits, 2);
      // Pair p of line y: Y0 = 0, Y1 = 255, Cb = 3 * p + 10, Cr = 200 - p.
      for (int y = 0; y < kLines; ++y)
        for (int p = 0; p < kWidth / 2; ++p) {
          std::uint8_t* q = src.pixel(y, 2 * p);
          const std::uint8_t y0 = 0, y1 = 255, cb = std::uint8_t(3 * p + 10),
                             cr = std::uint8_t(200 - p);
          if (order) {
            q[0] = cb, q[1] = y0, q[2] = cr, q[3] = y1;
          } else {
            q[0] = y0, q[1] = cb, q[2] = y1, q[3] = cr;
          }
        }
      const bool full = bits != 0;
      const auto luma = src.samples(0);
      for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(luma[8 * 2 + c], c & 1 ? (full ? 4080 : 4064) : (full ? 0 : 16)) << c;
        EXPECT_EQ(src.samples(5)[8 * 2 + c], 16 * (3 * (2 * c) + 10));
        EXPECT_EQ(src.samples(4)[8 * 2 + c], 16 * (200 - 2 * c));
      }
    }
}

// Which source pixel each sample of a block came from: the source is filled
// twice, once with a value that names the line and once the pixel (the pair
// for 2-byte chroma), and the block's samples are read back.
struct Site {
  int line, pixel;
};
using SiteRule = std::function<Site(int block, int row, int column)>;

void expectSites(std::uint32_t chroma, int edge, const SiteRule& rule) {
  for (int pixelBytes : {4, 2}) {
    std::vector<std::int16_t> byLine[6], byPixel[6];
    for (int pass = 0; pass < 2; ++pass) {
      Source src(chroma | pf::kByteOrder, pixelBytes);
      const auto code = [&](int y, int x) { return 1 + (pass == 0 ? y : x); };
      for (int y = 0; y < kLines; ++y)
        for (int x = 0; x < kWidth; x += 2) {
          std::uint8_t* p = src.pixel(y, x);
          const auto first = std::uint8_t(code(y, x)), second = std::uint8_t(code(y, x + 1));
          if (pixelBytes == 4) {
            // A, R, G, B with red alone: luma and both colour differences
            // grow with it.
            p[0] = 0, p[1] = std::uint8_t(100 + first), p[2] = 0, p[3] = 0;
            p[4] = 0, p[5] = std::uint8_t(100 + second), p[6] = 0, p[7] = 0;
          } else {
            // Cb, Y0, Cr, Y1: the pair's chroma carries its first pixel's code.
            p[0] = first, p[1] = first, p[2] = first, p[3] = second;
          }
        }
      for (int b = 0; b < 6; ++b) (pass == 0 ? byLine : byPixel)[b] = src.samples(b, edge);
    }
    // Samples of a code, per block kind and pixel size.
    const auto sampleOf = [&](int block, int v) {
      if (pixelBytes == 2) return 16 * v;
      const int red = 100 + v;
      if (block < 4) return (9798 * red + 1024) >> 11;
      if (block == 4) return (16758 * red + 4195328) >> 11;
      return (-5655 * red + 4195328) >> 11;
    };
    for (int b = 0; b < 6; ++b)
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
          Site want = rule(b, r, c);
          // 2-byte chroma is one value per pair, named by its first pixel.
          if (pixelBytes == 2 && b >= 4) want.pixel &= ~1;
          ASSERT_EQ(byLine[b][8 * r + c], sampleOf(b, 1 + want.line))
              << pixelBytes << "-byte block " << b << " row " << r << " column " << c;
          ASSERT_EQ(byPixel[b][8 * r + c], sampleOf(b, 1 + want.pixel))
              << pixelBytes << "-byte block " << b << " row " << r << " column " << c;
        }
  }
}

TEST(InputMacroblock, SamplesComeFromTheSitesOfEachShape) {
  // 4:1:1, 32 x 8: luma side by side, chroma from every fourth pixel.
  expectSites(k411, 0, [](int b, int r, int c) {
    return b < 4 ? Site{r, 8 * b + c} : Site{r, 4 * c};
  });
  // 4:1:1 right edge, 16 x 16: the right half of the chroma block is the
  // lower eight lines.
  expectSites(k411, 1, [](int b, int r, int c) {
    if (b < 4) return Site{8 * (b / 2) + r, 8 * (b % 2) + c};
    return c < 4 ? Site{r, 4 * c} : Site{8 + r, 4 * (c - 4)};
  });
  // 4:2:0: Cr on each field's lines 0, 2, 4, 6, Cb on its lines 1, 3, 5, 7.
  expectSites(k420, 0, [](int b, int r, int c) {
    static const int crLines[8] = {0, 1, 4, 5, 8, 9, 12, 13};
    static const int cbLines[8] = {2, 3, 6, 7, 10, 11, 14, 15};
    if (b < 4) return Site{8 * (b / 2) + r, 8 * (b % 2) + c};
    return Site{b == 4 ? crLines[r] : cbLines[r], 2 * c};
  });
}

}  // namespace
}  // namespace kelodv
