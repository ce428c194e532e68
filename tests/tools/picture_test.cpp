#include "picture.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/test_support.h"
#include "kelodv/codec.h"
#include "kelodv/pixel_format.h"
#include "kernels/rgb_levels.h"
#include "tool_test_support.h"

namespace kelodv::tool {
namespace {

PlanarPicture randomPicture(int height, ChromaLayout layout, std::uint64_t seed) {
  PlanarPicture p;
  p.width = 720;
  p.height = height;
  p.layout = layout;
  p.allocate();
  kelodv::test::Rng rng(seed);
  for (auto& v : p.data) v = static_cast<std::uint8_t>(rng.range(16, 240));
  return p;
}

// Planes in the target's own format pass through the encoder's input and
// back out of the decoder's sample sites unchanged.
TEST(Picture, OwnFormatPlanesKeepEverySample) {
  struct Case {
    int height;
    ChromaLayout layout;
    std::int32_t chroma;
  } cases[] = {{480, ChromaLayout::k411, kChroma411},
               {576, ChromaLayout::k411, kChroma411},
               {576, ChromaLayout::k420PalDv, kChroma420},
               {576, ChromaLayout::k420Jpeg, kChroma420}};
  for (const Case& c : cases) {
    PlanarPicture in = randomPicture(c.height, c.layout, c.height + c.chroma);
    std::vector<std::uint8_t> pairs(720 * c.height * 2);
    buildEncodeInput(in, c.chroma, false, pairs.data());
    PlanarPicture out;
    out.width = 720;
    out.height = c.height;
    out.layout = streamLayout(c.chroma);
    out.allocate();
    extractStreamPlanes(pairs.data(), out);
    EXPECT_EQ(in.data, out.data) << y4mChromaTag(c.layout);
  }
}

// The same holds through the engine: encoding the decoder's own picture and
// encoding its Y4M planes give the same frame, so the encoder saw the same
// colour samples.
TEST(Picture, DecodedPlanesReencodeLikeTheDecodedPicture) {
  kelodv::test::requireGlobalTables();
  for (std::int32_t chroma : {kChroma411, kChroma420}) {
    const std::int32_t system = kSystem625;
    std::unique_ptr<DVCodecInterface> codec(createCodecObject(system));
    ASSERT_TRUE(codec);
    PlanarPicture source = test::syntheticPicture(720, 576, ChromaLayout::k444, 3);
    std::vector<std::uint8_t> pairs(720 * 576 * 2), frame(144000), decoded(pairs.size());
    buildEncodeInput(source, chroma, false, pairs.data());
    ASSERT_EQ(codec->encodeFrame(frame.data(), pairs.data(), kRate25, chroma,
                                 pixel_format::kEngineDefaultEncode, 0),
              0);
    const PixelFormatFlags twoByte =
        pixel_format::kTwoBytePixels | pixel_format::kLayoutInterleaved | pixel_format::kScaleFull;
    ASSERT_EQ(codec->decodeFrame(frame.data(), decoded.data(), twoByte, 0), 0);

    PlanarPicture planes;
    planes.width = 720;
    planes.height = 576;
    planes.layout = streamLayout(chroma);
    planes.allocate();
    extractStreamPlanes(decoded.data(), planes);
    std::vector<std::uint8_t> rebuilt(pairs.size()), direct(144000), viaPlanes(144000);
    buildEncodeInput(planes, chroma, false, rebuilt.data());
    ASSERT_EQ(codec->encodeFrame(direct.data(), decoded.data(), kRate25, chroma,
                                 pixel_format::kEngineDefaultEncode, 0),
              0);
    ASSERT_EQ(codec->encodeFrame(viaPlanes.data(), rebuilt.data(), kRate25, chroma,
                                 pixel_format::kEngineDefaultEncode, 0),
              0);
    EXPECT_EQ(direct, viaPlanes) << chroma;
  }
}

// Every conversion keeps a flat colour flat, at every line and pair.
TEST(Picture, ConversionsKeepFlatColour) {
  const ChromaLayout layouts[] = {ChromaLayout::k411,      ChromaLayout::k420Jpeg,
                                  ChromaLayout::k420Mpeg2, ChromaLayout::k420PalDv,
                                  ChromaLayout::k422,      ChromaLayout::k444};
  for (ChromaLayout layout : layouts) {
    for (std::int32_t chroma : {kChroma411, kChroma420}) {
      PlanarPicture p;
      p.width = 720;
      p.height = 480;
      p.layout = layout;
      p.allocate();
      std::fill(p.y(), p.y() + p.lumaBytes(), 100);
      std::fill(p.cb(), p.cb() + p.chromaBytes(), 60);
      std::fill(p.cr(), p.cr() + p.chromaBytes(), 200);
      std::vector<std::uint8_t> pairs(720 * 480 * 2);
      buildEncodeInput(p, chroma, false, pairs.data());
      for (std::size_t i = 0; i < pairs.size(); i += 4) {
        ASSERT_EQ(pairs[i], 100);
        ASSERT_EQ(pairs[i + 1], 60) << y4mChromaTag(layout) << " " << chroma << " at " << i;
        ASSERT_EQ(pairs[i + 3], 200) << y4mChromaTag(layout) << " " << chroma << " at " << i;
      }
    }
  }
}

TEST(Picture, ResamplesByTheMeanOfTheCoveredSamples) {
  PlanarPicture p = randomPicture(480, ChromaLayout::k444, 5);
  std::vector<std::uint8_t> pairs(720 * 480 * 2);
  buildEncodeInput(p, kChroma411, false, pairs.data());
  // 4:4:4 into 4:1:1: pair 2c carries the mean of pixels 4c..4c+3.
  const std::uint8_t* cb = p.cb() + 720 * 7;
  int mean = (cb[40] + cb[41] + cb[42] + cb[43] + 2) / 4;
  EXPECT_EQ(pairs[7 * 1440 + 20 * 4 + 1], mean);
}

TEST(Picture, FullRangeInputIsBroughtToVideoLevels) {
  PlanarPicture p;
  p.width = 720;
  p.height = 480;
  p.layout = ChromaLayout::k411;
  p.allocate();
  std::fill(p.y(), p.y() + p.lumaBytes(), 255);
  std::fill(p.cb(), p.cb() + p.chromaBytes(), 0);
  std::fill(p.cr(), p.cr() + p.chromaBytes(), 255);
  std::vector<std::uint8_t> pairs(720 * 480 * 2);
  buildEncodeInput(p, kChroma411, true, pairs.data());
  EXPECT_EQ(pairs[0], 235);
  EXPECT_EQ(pairs[1], 16);
  EXPECT_EQ(pairs[3], 240);
  EXPECT_EQ(videoToFullLevel(16), 0);
  EXPECT_EQ(videoToFullLevel(235), 255);
  EXPECT_EQ(videoToFullLevel(5), 0);
  EXPECT_EQ(fullToVideoLevel(0), 16);
  EXPECT_EQ(fullToVideoLevel(255), 235);
}

// Planes the engine reads as they are encode to the very frame the
// interleaved input gives: on the fixtures' decoded pictures, at whatever
// kernel level this process runs.
TEST(Picture, PlanarEncodeInputGivesTheSameFrames) {
  struct Case {
    const char* yuv;
    std::int32_t system, chroma;
    ChromaLayout layout;
  } cases[] = {{"detail_525_411.yuv", kSystem525, kChroma411, ChromaLayout::k411},
               {"detail_625_411.yuv", kSystem625, kChroma411, ChromaLayout::k411},
               {"detail_625_420.yuv", kSystem625, kChroma420, ChromaLayout::k420Jpeg},
               {"detail_625_420.yuv", kSystem625, kChroma420, ChromaLayout::k420PalDv},
               {"bars_625_420.yuv", kSystem625, kChroma420, ChromaLayout::k420Mpeg2}};
  ASSERT_EQ(initGlobalTables(), kStatusOk);
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> yuv = kelodv::test::readFile(kelodv::test::fixturePath(c.yuv));
    PlanarPicture in;
    in.width = 720;
    in.height = c.system == kSystem625 ? 576 : 480;
    in.layout = c.layout;
    ASSERT_GE(yuv.size(), in.totalBytes()) << c.yuv;
    in.data.assign(yuv.begin(), yuv.begin() + static_cast<std::ptrdiff_t>(in.totalBytes()));
    std::unique_ptr<DVCodecInterface> codec(createCodecObject(c.system));
    ASSERT_NE(codec, nullptr);
    const std::size_t bytes = c.system == kSystem625 ? kFrameBytes625 : kFrameBytes525;
    std::vector<std::uint8_t> pairs(720 * in.height * 2), interleaved(bytes), planar(bytes);
    buildEncodeInput(in, c.chroma, false, pairs.data());
    ASSERT_EQ(codec->encodeFrame(interleaved.data(), pairs.data(), kRate25, c.chroma,
                                 pixel_format::kEngineDefaultEncode, 0),
              kStatusOk);
    const std::optional<PlanarInput> planes = planarEncodeInput(in, c.chroma, false);
    ASSERT_TRUE(planes.has_value()) << c.yuv;
    ASSERT_EQ(encodePlanarFrame(codec.get(), planar.data(), *planes, kRate25, c.chroma), kStatusOk);
    EXPECT_EQ(planar, interleaved) << c.yuv << " layout " << y4mChromaTag(c.layout);
    // Levels to map or chroma to resample: the interleaved path stays.
    EXPECT_FALSE(planarEncodeInput(in, c.chroma, true).has_value());
    EXPECT_FALSE(planarEncodeInput(in, c.chroma == kChroma411 ? kChroma420 : kChroma411, false));
  }
  EXPECT_FALSE(planarEncodeInput(randomPicture(576, ChromaLayout::k422, 1), kChroma420, false));
}

// Pictures the tool resamples or level-maps reach the engine as 4:2:2
// planes, and encode as their interleaved form does.
TEST(Picture, EncodePlanesGiveTheInterleavedInputsFrames) {
  struct Case {
    int height;
    ChromaLayout layout;
    std::int32_t chroma;
    bool fullRange;
  } cases[] = {{576, ChromaLayout::k422, kChroma420, false},
               {576, ChromaLayout::k444, kChroma411, false},
               {480, ChromaLayout::k420Jpeg, kChroma411, false},
               {576, ChromaLayout::k411, kChroma420, true},
               {576, ChromaLayout::k420PalDv, kChroma420, true}};
  ASSERT_EQ(initGlobalTables(), kStatusOk);
  EncodePlanes planes;  // reused, as the tool reuses it
  for (const Case& c : cases) {
    const PlanarPicture in = randomPicture(c.height, c.layout, 40 + c.height + c.chroma);
    const std::int32_t system = c.height == 576 ? kSystem625 : kSystem525;
    std::unique_ptr<DVCodecInterface> codec(createCodecObject(system));
    ASSERT_NE(codec, nullptr);
    const std::size_t bytes = system == kSystem625 ? kFrameBytes625 : kFrameBytes525;
    std::vector<std::uint8_t> pairs(720 * c.height * 2), interleaved(bytes), planar(bytes);
    buildEncodeInput(in, c.chroma, c.fullRange, pairs.data());
    ASSERT_EQ(codec->encodeFrame(interleaved.data(), pairs.data(), kRate25, c.chroma,
                                 pixel_format::kEngineDefaultEncode, 0),
              kStatusOk);
    buildEncodePlanes(in, c.chroma, c.fullRange, planes);
    ASSERT_EQ(encodePlanarFrame(codec.get(), planar.data(), planes.input, kRate25, c.chroma),
              kStatusOk);
    EXPECT_EQ(planar, interleaved) << y4mChromaTag(c.layout) << " full " << c.fullRange;
  }
}

// The engine's full-range output and the tool's level map agree on every level.
TEST(Picture, EngineFullRangeLevelsAreTheToolsLevelMap) {
  for (int v = 0; v < 256; ++v)
    EXPECT_EQ(kFullRangeLevels[v], videoToFullLevel(static_cast<std::uint8_t>(v))) << v;
}

}  // namespace
}  // namespace kelodv::tool
