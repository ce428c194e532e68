// Our decode of DV frames made by ffmpeg, compared with ffmpeg's own decode
// of the same frames (tests/fixtures, made by scripts/make-fixtures.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "engine/frame_layout.h"
#include "kelodv/codec.h"
#include "segment/decode/segment_coder.h"

namespace kelodv::test {
namespace {

struct Fixture {
  const char* name;  // <name>.dv and <name>.yuv
  std::int32_t system;
  std::int32_t chroma;
};

const Fixture kFixtures[] = {
    {"bars_525_411", kSystem525, kChroma411},   {"bars_625_420", kSystem625, kChroma420},
    {"bars_625_411", kSystem625, kChroma411},   {"detail_525_411", kSystem525, kChroma411},
    {"detail_625_420", kSystem625, kChroma420}, {"detail_625_411", kSystem625, kChroma411},
};

constexpr PixelFormatFlags kTwoByteFull = 0x1042000;  // 2-byte, interleaved, full size
constexpr PixelFormatFlags kFourByteFull = 0x1041000;

std::size_t frameBytes(std::int32_t system) {
  return system == kSystem625 ? kFrameBytes625 : kFrameBytes525;
}

double psnr(double squaredError, double samples) {
  if (squaredError == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * samples / squaredError);
}

struct PsnrSum {
  double squaredError = 0;
  double samples = 0;
  void add(int a, int b) {
    squaredError += double(a - b) * (a - b);
    samples += 1;
  }
  double value() const { return psnr(squaredError, samples); }
};

// Which chroma rows each of the 16 lines of a 4:2:0 macroblock shows:
// (i, i) row i as it is, (i, j) the mean of rows i and j.
constexpr int kCrLines420[16][2] = {{0, 0}, {1, 1}, {0, 2}, {1, 3}, {2, 2}, {3, 3}, {2, 4}, {3, 5},
                                    {4, 4}, {5, 5}, {4, 6}, {5, 7}, {6, 6}, {7, 7}, {6, 6}, {7, 7}};
constexpr int kCbLines420[16][2] = {{0, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 2}, {1, 3}, {2, 2}, {3, 3},
                                    {2, 4}, {3, 5}, {4, 4}, {5, 5}, {4, 6}, {5, 7}, {6, 6}, {7, 7}};

// The chroma row that line y of a 4:2:0 macroblock carries as a sample site,
// or -1. A row shown unmixed on two lines is a sample there and a repeat on
// the line nearer the macroblock's edge, which the seam post-pass replaces
// by an interpolation with the next macroblock.
int sampleRow420(const int (&lines)[16][2], int y) {
  const int row = lines[y][0];
  if (lines[y][1] != row) return -1;
  for (int other = 0; other < 16; ++other) {
    if (other == y || lines[other][0] != row || lines[other][1] != row) continue;
    if (std::min(other, 15 - other) > std::min(y, 15 - y)) return -1;
  }
  return row;
}

class DecodeInteropTest : public ::testing::TestWithParam<Fixture> {
 protected:
  static void SetUpTestSuite() { requireGlobalTables(); }
};

TEST_P(DecodeInteropTest, TwoByteDecodeMatchesFfmpeg) {
  const Fixture& fx = GetParam();
  const std::vector<std::uint8_t> dv = readFile(fixturePath(std::string(fx.name) + ".dv"));
  const std::vector<std::uint8_t> yuv = readFile(fixturePath(std::string(fx.name) + ".yuv"));
  const int width = kPictureWidth, height = pictureHeight(fx.system);
  const int chromaWidth = fx.chroma == kChroma411 ? width / 4 : width / 2;
  const int chromaHeight = fx.chroma == kChroma411 ? height : height / 2;
  const std::size_t planeBytes = std::size_t(width) * height + 2u * chromaWidth * chromaHeight;
  const std::size_t frames = dv.size() / frameBytes(fx.system);
  ASSERT_GT(frames, 0u);
  ASSERT_EQ(dv.size(), frames * frameBytes(fx.system));
  ASSERT_EQ(yuv.size(), frames * planeBytes);

  std::unique_ptr<DVCodecInterface> codec(createCodecObject(fx.system));
  ASSERT_TRUE(codec);
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    ASSERT_EQ(
        codec->decodeFrame(dv.data() + f * frameBytes(fx.system), pixels.data(), kTwoByteFull, 0),
        kStatusOk);
    const std::uint8_t* y = yuv.data() + f * planeBytes;
    const std::uint8_t* cb = y + std::size_t(width) * height;
    const std::uint8_t* cr = cb + std::size_t(chromaWidth) * chromaHeight;

    // Pixel pairs are Y0, Cb, Y1, Cr.
    PsnrSum luma, blue, red;
    for (int line = 0; line < height; ++line) {
      const std::uint8_t* row = pixels.data() + std::size_t(line) * width * 2;
      for (int x = 0; x < width; ++x) luma.add(row[2 * x], y[line * width + x]);
      // Colour differences only where our pair holds a decoded sample as it
      // is, not an interpolation: 4:1:1, the first pair of every 4 pixels,
      // sample x / 4 of the same line; 4:2:0, the lines that are the sample
      // site of a chroma row of their macroblock (macroblock rows are 16
      // lines and 8 chroma rows), sample x / 2 of that row.
      for (int pair = 0; pair < width / 2; ++pair) {
        const std::uint8_t* p = row + 4 * pair;
        if (fx.chroma == kChroma411) {
          if (pair % 2 != 0) continue;
          const int site = line * chromaWidth + pair / 2;
          blue.add(p[1], cb[site]);
          red.add(p[3], cr[site]);
        } else {
          const int top = line / 16 * 8;
          const int cbRow = sampleRow420(kCbLines420, line % 16);
          const int crRow = sampleRow420(kCrLines420, line % 16);
          if (cbRow >= 0) blue.add(p[1], cb[(top + cbRow) * chromaWidth + pair]);
          if (crRow >= 0) red.add(p[3], cr[(top + crRow) * chromaWidth + pair]);
        }
      }
    }
    EXPECT_GE(luma.value(), 48.0);
    EXPECT_GE(blue.value(), 45.0);
    EXPECT_GE(red.value(), 45.0);
    RecordProperty(std::string(fx.name) + "_frame" + std::to_string(f) + "_psnr_y_cb_cr",
                   std::to_string(luma.value()) + " " + std::to_string(blue.value()) + " " +
                       std::to_string(red.value()));
  }
}

// Both segment coders over every segment of the fixture's frames.
TEST_P(DecodeInteropTest, PortableAndFastCodersAgreeOnEverySegment) {
  const Fixture& fx = GetParam();
  const std::vector<std::uint8_t> dv = readFile(fixturePath(std::string(fx.name) + ".dv"));
  ASSERT_FALSE(dv.empty());
  std::unique_ptr<SegmentCoder> portable(new (std::nothrow) SegmentCoder(kRate25));
  std::unique_ptr<SegmentCoder> fast(new (std::nothrow) FastSegmentCoder(kRate25));
  ASSERT_TRUE(portable && fast);
  std::vector<std::int16_t> a(30 * 64), b(30 * 64);
  for (std::size_t f = 0; f < dv.size() / frameBytes(fx.system); ++f) {
    const std::uint8_t* frame = dv.data() + f * frameBytes(fx.system);
    std::int32_t rate = 0, chroma = 0;
    ASSERT_EQ(detectFrameFormat(frame, fx.system, &rate, &chroma), 0);
    EXPECT_EQ(chroma, fx.chroma);
    portable->setRate(rate);
    fast->setRate(rate);
    for (int g = 0; g < sequencesPerChannel(fx.system) * kSegmentsPerSequence; ++g) {
      std::fill(a.begin(), a.end(), 0);
      std::fill(b.begin(), b.end(), 0);
      std::uint32_t modeA = 0, modeB = 1;
      portable->decodeVideoSegment(frame + SegmentOffsetTable[g], a.data(), &modeA);
      fast->decodeVideoSegment(frame + SegmentOffsetTable[g], b.data(), &modeB);
      ASSERT_EQ(a, b) << "frame " << f << " segment " << g;
      ASSERT_EQ(modeA, modeB) << "frame " << f << " segment " << g;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecodeInteropTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

// 4-byte A, R, G, B decode of the 75% colour bars: RGB keeps the video's
// luma range, so full colour components are 16 + 0.75 * 219 = 180 and the
// absent ones 16.
TEST(DecodeInteropBars, FourByteDecodeGivesTheBarColours) {
  requireGlobalTables();
  struct Rgb {
    int r, g, b;
  };
  const Rgb bars[7] = {{180, 180, 180}, {180, 180, 16}, {16, 180, 180}, {16, 180, 16},
                       {180, 16, 180},  {180, 16, 16},  {16, 16, 180}};
  for (const Fixture& fx : kFixtures) {
    if (std::string(fx.name).rfind("bars", 0) != 0) continue;
    SCOPED_TRACE(fx.name);
    const std::vector<std::uint8_t> dv = readFile(fixturePath(std::string(fx.name) + ".dv"));
    ASSERT_GE(dv.size(), frameBytes(fx.system));
    std::unique_ptr<DVCodecInterface> codec(createCodecObject(fx.system));
    ASSERT_TRUE(codec);
    const int width = kPictureWidth;
    std::vector<std::uint8_t> pixels(std::size_t(width) * pictureHeight(fx.system) * 4);
    ASSERT_EQ(codec->decodeFrame(dv.data(), pixels.data(), kFourByteFull, 0x8000), kStatusOk);
    for (int bar = 0; bar < 7; ++bar) {
      // Mean of an 8 x 8 patch in the middle of the bar, well above its end.
      const int x0 = (2 * bar + 1) * width / 14 - 4, y0 = 100;
      int sum[4] = {};
      for (int line = y0; line < y0 + 8; ++line) {
        for (int x = x0; x < x0 + 8; ++x) {
          for (int c = 0; c < 4; ++c) sum[c] += pixels[(std::size_t(line) * width + x) * 4 + c];
        }
      }
      EXPECT_EQ(sum[0], 0) << "alpha, bar " << bar;
      EXPECT_NEAR(sum[1] / 64.0, bars[bar].r, 3.0) << "bar " << bar;
      EXPECT_NEAR(sum[2] / 64.0, bars[bar].g, 3.0) << "bar " << bar;
      EXPECT_NEAR(sum[3] / 64.0, bars[bar].b, 3.0) << "bar " << bar;
    }
  }
}

}  // namespace
}  // namespace kelodv::test
