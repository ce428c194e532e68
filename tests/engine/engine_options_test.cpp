// The engine options beyond the codec interface: final RGB pixels from the
// decoder and planar pictures into the encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine_test_helpers.h"
#include "kelodv/concealment.h"
#include "kelodv/encode_quality.h"
#include "kelodv/engine_options.h"
#include "kernels/rgb_levels.h"

namespace kelodv {
namespace {

namespace pf = pixel_format;
using test::makeCodec;

struct Fixture {
  const char* name;
  std::int32_t system;
  int height;
};
constexpr Fixture kFixtures[] = {{"detail_625_420.dv", kSystem625, 576},
                                 {"detail_525_411.dv", kSystem525, 480},
                                 {"detail_625_411.dv", kSystem625, 576},
                                 {"bars_625_420.dv", kSystem625, 576}};

std::vector<std::uint8_t> decode(DVCodecInterface* codec, const std::uint8_t* frame, int pixels,
                                 std::uint32_t scale, std::uint32_t order) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(pixels) * 4, 0x5A);
  EXPECT_EQ(codec->decodeFrame(frame, out.data(),
                               pf::kFourBytePixels | pf::kLayoutInterleaved | scale, order),
            kStatusOk);
  return out;
}

// Video range is the component's picture with an opaque alpha; full range
// its expansion, pixel for pixel, seams included (the post-pass smooths them
// at video levels); kComponent brings the component's picture back.
TEST(EngineOptions, FinalRgbIsTheComponentPictureWithOpaqueAlphaAndExpandedLevels) {
  for (const Fixture& f : kFixtures) {
    const std::vector<std::uint8_t> dv = test::readFile(test::fixturePath(f.name));
    ASSERT_FALSE(dv.empty()) << f.name;
    auto codec = makeCodec(f.system);
    for (std::uint32_t scale : {pf::kScaleFull, pf::kScaleHalf}) {
      const int pixels = (720 * f.height) / (scale == pf::kScaleFull ? 1 : 4);
      for (std::uint32_t order : {0u, pf::kByteOrder}) {
        const int alpha = order ? 0 : 3;
        const auto component = decode(codec.get(), dv.data(), pixels, scale, order);
        ASSERT_EQ(setDecodeRgbOutput(codec.get(), RgbOutput::kVideoRange), kStatusOk);
        const auto video = decode(codec.get(), dv.data(), pixels, scale, order);
        ASSERT_EQ(setDecodeRgbOutput(codec.get(), RgbOutput::kFullRange), kStatusOk);
        const auto full = decode(codec.get(), dv.data(), pixels, scale, order);
        ASSERT_EQ(setDecodeRgbOutput(codec.get(), RgbOutput::kComponent), kStatusOk);
        EXPECT_EQ(decode(codec.get(), dv.data(), pixels, scale, order), component) << f.name;
        for (int i = 0; i < 4 * pixels; ++i) {
          const bool isAlpha = i % 4 == alpha;
          if (isAlpha) {
            ASSERT_EQ(component[i], 0) << f.name << " byte " << i;
          }
          ASSERT_EQ(video[i], isAlpha ? 255 : component[i]) << f.name << " byte " << i;
          ASSERT_EQ(full[i], isAlpha ? 255 : kFullRangeLevels[component[i]])
              << f.name << " scale " << std::hex << scale << " order " << order << std::dec
              << " byte " << i;
        }
      }
    }
  }
}

TEST(EngineOptions, FinalRgbLeavesTwoBytePixelsAloneAndRefusesUnknownValues) {
  const std::vector<std::uint8_t> dv = test::readFile(test::fixturePath("detail_625_420.dv"));
  auto codec = makeCodec(kSystem625);
  std::vector<std::uint8_t> before(720 * 576 * 2), after(before.size());
  ASSERT_EQ(codec->decodeFrame(dv.data(), before.data(), pf::kEngineDefaultDecode, 0), kStatusOk);
  ASSERT_EQ(setDecodeRgbOutput(codec.get(), RgbOutput::kFullRange), kStatusOk);
  ASSERT_EQ(codec->decodeFrame(dv.data(), after.data(), pf::kEngineDefaultDecode, 0), kStatusOk);
  EXPECT_EQ(before, after);

  EXPECT_EQ(setDecodeRgbOutput(codec.get(), static_cast<RgbOutput>(3)), kStatusBadArgument);
  EXPECT_EQ(setDecodeRgbOutput(codec.get(), static_cast<RgbOutput>(-1)), kStatusBadArgument);
  EXPECT_EQ(setDecodeRgbOutput(nullptr, RgbOutput::kFullRange), kStatusBadArgument);
  EXPECT_EQ(test::engineOf(codec)->decodeRgbOutput, static_cast<int>(RgbOutput::kFullRange));
}

// Concealed macroblocks keep the relation: mid grey at the final levels.
TEST(EngineOptions, ConcealedMacroblocksFollowTheFinalRgbOutput) {
  const std::vector<std::uint8_t> dv = test::readFile(test::fixturePath("detail_625_420.dv"));
  auto codec = makeCodec(kSystem625);
  const PixelFormatFlags format = pf::kFourBytePixels | pf::kLayoutInterleaved | pf::kScaleFull;
  std::vector<std::uint8_t> pictures[2];
  const RgbOutput outputs[2] = {RgbOutput::kComponent, RgbOutput::kFullRange};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(setDecodeRgbOutput(codec.get(), outputs[i]), kStatusOk);
    pictures[i].assign(720 * 576 * 4, 0);
    FrameDamage damage{};
    ASSERT_EQ(decodeFrameWithDamage(codec.get(), dv.data(), pictures[i].data(), format, 0, &damage),
              kStatusOk);
    for (int m = 0; m < kDamageMacroblocksPerFrame; m += 7)
      damage.macroblockDamage[m] = kDamageLost;
    damage.concealedMacroblocks = (kDamageMacroblocksPerFrame + 6) / 7;
    ASSERT_EQ(concealFromPrevious(codec.get(), damage, nullptr, pictures[i].data(), format, 0),
              kStatusOk);
  }
  int grey = 0;
  for (std::size_t i = 0; i < pictures[0].size(); ++i) {
    const bool isAlpha = i % 4 == 3;
    ASSERT_EQ(pictures[1][i], isAlpha ? 255 : kFullRangeLevels[pictures[0][i]]) << "byte " << i;
    grey += !isAlpha && pictures[0][i] == 0x80;
  }
  EXPECT_GT(grey, 720 * 576 / 8);
}

// A random picture as 4:2:2 planes with padded strides, and the same
// samples interleaved as the default 2-byte input.
struct Picture422 {
  std::vector<std::uint8_t> y, cb, cr, pairs;
  PlanarInput planes;
  Picture422(int height, std::uint32_t seed) {
    test::Rng rng(seed);
    const int yStride = 736, cStride = 376;
    y.resize(std::size_t(yStride) * height);
    cb.resize(std::size_t(cStride) * height);
    cr.resize(cb.size());
    pairs.resize(std::size_t(1440) * height);
    for (auto* plane : {&y, &cb, &cr})
      for (auto& v : *plane) v = static_cast<std::uint8_t>(rng.range(0, 255));
    for (int l = 0; l < height; ++l)
      for (int p = 0; p < 360; ++p) {
        std::uint8_t* d = &pairs[std::size_t(l) * 1440 + 4 * p];
        d[0] = y[std::size_t(l) * yStride + 2 * p];
        d[1] = cb[std::size_t(l) * cStride + p];
        d[2] = y[std::size_t(l) * yStride + 2 * p + 1];
        d[3] = cr[std::size_t(l) * cStride + p];
      }
    planes = {y.data(), cb.data(), cr.data(), yStride, cStride, kChroma422};
  }
};

TEST(EngineOptions, PlanarFourTwoTwoEncodesAsTheInterleavedInput) {
  struct Case {
    std::int32_t system, chroma;
    int height;
  } cases[] = {
      {kSystem625, kChroma420, 576}, {kSystem625, kChroma411, 576}, {kSystem525, kChroma411, 480}};
  for (const Case& c : cases) {
    Picture422 picture(c.height, 7 + c.chroma);
    auto codec = makeCodec(c.system);
    const std::size_t bytes = c.system == kSystem625 ? kFrameBytes625 : kFrameBytes525;
    // Best also reads each macroblock again for the other DCT mode.
    for (const EncodeQuality quality :
         {EncodeQuality::kClassic, EncodeQuality::kFast, EncodeQuality::kBest}) {
      ASSERT_EQ(setEncodeQuality(codec.get(), quality), kStatusOk);
      std::vector<std::uint8_t> interleaved(bytes), planar(bytes);
      ASSERT_EQ(codec->encodeFrame(interleaved.data(), picture.pairs.data(), kRate25, c.chroma,
                                   pf::kEngineDefaultEncode, 0),
                kStatusOk);
      ASSERT_EQ(encodePlanarFrame(codec.get(), planar.data(), picture.planes, kRate25, c.chroma),
                kStatusOk);
      EXPECT_EQ(planar, interleaved) << "system " << c.system << " chroma " << c.chroma
                                     << " quality " << static_cast<int>(quality);
    }
  }
}

TEST(EngineOptions, PlanarInputRefusesPlanesThatDoNotFit) {
  Picture422 picture(576, 3);
  auto codec = makeCodec(kSystem625);
  std::vector<std::uint8_t> frame(kFrameBytes625, 0xEE);
  const std::vector<std::uint8_t> untouched = frame;
  const PlanarInput good = picture.planes;
  struct Case {
    const char* what;
    PlanarInput planes;
    std::int32_t chroma;
    int status;
  } cases[] = {
      {"no luma",
       {nullptr, good.cb, good.cr, good.yStride, good.chromaStride, kChroma422},
       4,
       kStatusBadArgument},
      {"no Cr",
       {good.y, good.cb, nullptr, good.yStride, good.chromaStride, kChroma422},
       4,
       kStatusBadArgument},
      {"short luma stride",
       {good.y, good.cb, good.cr, 719, good.chromaStride, kChroma422},
       4,
       kStatusBadArgument},
      {"short chroma stride",
       {good.y, good.cb, good.cr, good.yStride, 359, kChroma422},
       4,
       kStatusBadArgument},
      {"unknown layout",
       {good.y, good.cb, good.cr, good.yStride, good.chromaStride, 1},
       4,
       kStatusBadArgument},
      {"4:2:0 planes, 4:1:1 frame",
       {good.y, good.cb, good.cr, good.yStride, 360, kChroma420},
       8,
       kStatusUnsupportedFormat},
      {"4:1:1 planes, 4:2:0 frame",
       {good.y, good.cb, good.cr, good.yStride, 180, kChroma411},
       4,
       kStatusUnsupportedFormat},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodePlanarFrame(codec.get(), frame.data(), c.planes, kRate25, c.chroma), c.status)
        << c.what;
    EXPECT_EQ(frame, untouched) << c.what;
  }
  EXPECT_EQ(encodePlanarFrame(codec.get(), frame.data(), good, kRate50, kChroma420),
            kStatusFiftyMbit);
  // A row length the encoder refuses is refused before any staging is sized by it.
  ASSERT_EQ(codec->setEncodeRowBytes(0x7FFFFFFF), 0x7FFFFFFF);
  EXPECT_EQ(encodePlanarFrame(codec.get(), frame.data(), good, kRate25, kChroma420),
            kStatusFiftyMbit);
  ASSERT_EQ(codec->setEncodeRowBytes(0), 0);
  EXPECT_EQ(encodePlanarFrame(nullptr, frame.data(), good, kRate25, kChroma420),
            kStatusBadArgument);
  EXPECT_EQ(encodePlanarFrame(codec.get(), nullptr, good, kRate25, kChroma420), kStatusBadArgument);
  EXPECT_EQ(frame, untouched);
}

}  // namespace
}  // namespace kelodv
