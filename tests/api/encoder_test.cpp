// The embedding encoder: its frames are the engine's own for the same
// picture in every named format, and what it encodes decodes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/api_test_support.h"
#include "kelodv/codec.h"
#include "kelodv/decoder.h"
#include "kelodv/encode_quality.h"
#include "kelodv/encoder.h"
#include "kelodv/probe.h"
#include "kelodv/version.h"

namespace kelodv::test {
namespace {

class EncoderFormatsTest : public ::testing::TestWithParam<ApiFixture> {
 protected:
  static void SetUpTestSuite() { requireGlobalTables(); }
};

// One picture in a format, decoded from the fixture by the embedding decoder.
GuardedPicture decodedAs(Decoder& decoder, const std::vector<std::uint8_t>& dv,
                         const ApiFixture& fx, PictureFormat format, Range range, int padding) {
  GuardedPicture picture(format, range, 720, fx.height, padding);
  EXPECT_EQ(decoder.decode(dv.data(), fx.frameBytes, picture.picture), kStatusOk);
  return picture;
}

// The engine's encode of its own 2-byte or 4-byte input, at the quality the
// embedding encoder starts with.
std::vector<std::uint8_t> engineEncode(const ApiFixture& fx, const std::uint8_t* pixels,
                                       bool fourByte) {
  std::unique_ptr<DVCodecInterface> codec(createCodecObject(fx.system));
  std::vector<std::uint8_t> frame(fx.frameBytes);
  EXPECT_TRUE(codec);
  if (!codec) return frame;
  const PixelFormatFlags word =
      fourByte ? pixel_format::kComponentEncode : pixel_format::kEngineDefaultEncode;
  EXPECT_EQ(setEncodeQuality(codec.get(), kDefaultEncodeQuality), kStatusOk);
  EXPECT_EQ(codec->encodeFrame(frame.data(), pixels, kRate25, fx.chroma, word,
                               fourByte ? pixel_format::kByteOrder : 0),
            kStatusOk);
  return frame;
}

TEST_P(EncoderFormatsTest, EveryFormatGivesTheEnginesFrame) {
  const ApiFixture& fx = GetParam();
  const std::vector<std::uint8_t> dv = readFixture(fx);
  Decoder decoder;
  Encoder encoder;
  ASSERT_EQ(Decoder::create({}, &decoder), kStatusOk);
  ASSERT_EQ(Encoder::create({fx.system, fx.chroma, Aspect::k4x3}, &encoder), kStatusOk);
  ASSERT_EQ(encoder.frameBytes(), fx.frameBytes);
  ASSERT_EQ(encoder.height(), fx.height);

  // The engine's frames from tightly packed Y0,Cb,Y1,Cr and A,R,G,B.
  const GuardedPicture yuy2 = decodedAs(decoder, dv, fx, PictureFormat::kYuy2, Range::kVideo, 0);
  const GuardedPicture argb = decodedAs(decoder, dv, fx, PictureFormat::kArgb, Range::kVideo, 0);
  const std::vector<std::uint8_t> fromPairs = engineEncode(fx, yuy2.memory[0].data(), false);
  const std::vector<std::uint8_t> fromRgb = engineEncode(fx, argb.memory[0].data(), true);

  for (PictureFormat format : kAllFormats) {
    if ((format == PictureFormat::kPlanar411 && fx.chroma != kChroma411) ||
        (format == PictureFormat::kPlanar420 && fx.chroma != kChroma420)) {
      continue;
    }
    const bool rgb = format == PictureFormat::kArgb || format == PictureFormat::kBgra ||
                     format == PictureFormat::kRgba || format == PictureFormat::kRgb24;
    for (int padding : {0, 8, 32000}) {
      if (padding > 8 && planeCount(format) != 1) continue;
      SCOPED_TRACE(formatName(format) + " padding " + std::to_string(padding));
      const GuardedPicture in = decodedAs(decoder, dv, fx, format, Range::kVideo, padding);
      std::vector<std::uint8_t> frame(fx.frameBytes + kGuardBytes, kGuardByte);
      ASSERT_EQ(encoder.encode(in.picture, frame.data(), fx.frameBytes), kStatusOk);
      EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + fx.frameBytes, frame.end()),
                std::vector<std::uint8_t>(kGuardBytes, kGuardByte));
      frame.resize(fx.frameBytes);
      // Planar pictures in the stream's own chroma carry the same samples
      // at the encoder's sites as the 2-byte picture they came from.
      EXPECT_TRUE(frame == (rgb ? fromRgb : fromPairs));
    }
  }
}

// Full-range pictures come back to the video range before the engine sees
// them: a full-range round trip lands close to the video one. (Noisy
// pictures have RGB beyond the video range, which the full range clips, so
// RGB is compared on the flat fixtures only.)
TEST_P(EncoderFormatsTest, FullRangeInputIsBroughtToTheVideoRange) {
  const ApiFixture& fx = GetParam();
  const std::vector<std::uint8_t> dv = readFixture(fx);
  Decoder decoder;
  Encoder encoder;
  ASSERT_EQ(Decoder::create({}, &decoder), kStatusOk);
  ASSERT_EQ(Encoder::create({fx.system, fx.chroma, Aspect::k4x3}, &encoder), kStatusOk);
  for (PictureFormat format : {PictureFormat::kYuy2, PictureFormat::kRgb24}) {
    if (format == PictureFormat::kRgb24 && std::string(fx.name).rfind("bars", 0) != 0) continue;
    SCOPED_TRACE(formatName(format));
    const GuardedPicture video = decodedAs(decoder, dv, fx, format, Range::kVideo, 0);
    const GuardedPicture full = decodedAs(decoder, dv, fx, format, Range::kFull, 0);
    std::vector<std::uint8_t> a(fx.frameBytes), b(fx.frameBytes);
    ASSERT_EQ(encoder.encode(video.picture, a.data(), a.size()), kStatusOk);
    ASSERT_EQ(encoder.encode(full.picture, b.data(), b.size()), kStatusOk);
    const GuardedPicture backA = decodedAs(decoder, a, fx, format, Range::kVideo, 0);
    const GuardedPicture backB = decodedAs(decoder, b, fx, format, Range::kVideo, 0);
    EXPECT_GE(psnr(backA.memory[0].data(), backB.memory[0].data(), backA.picture.planes[0].size),
              40.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EncoderFormatsTest, ::testing::ValuesIn(kApiFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Encoder, WidescreenFramesProbeAsWidescreen) {
  requireGlobalTables();
  for (Aspect aspect : {Aspect::k4x3, Aspect::k16x9}) {
    Encoder encoder;
    ASSERT_EQ(Encoder::create({kSystem525, 0, aspect}, &encoder), kStatusOk);
    std::vector<std::uint8_t> pixels(pictureBytes(PictureFormat::kRgb24, 720, 480), 90);
    Picture picture;
    ASSERT_EQ(wrapPicture(&picture, PictureFormat::kRgb24, Range::kFull, 720, 480, pixels.data(),
                          pixels.size()),
              kStatusOk);
    std::vector<std::uint8_t> frame(encoder.frameBytes());
    ASSERT_EQ(encoder.encode(picture, frame.data(), frame.size()), kStatusOk);
    FrameInfo info;
    ASSERT_EQ(probe(frame.data(), frame.size(), &info), kStatusOk);
    EXPECT_EQ(info.aspect, aspect);
    EXPECT_EQ(info.system, kSystem525);
    EXPECT_EQ(info.chroma, kChroma411);
  }
}

TEST(Encoder, MovedObjectsKeepOneOwner) {
  requireGlobalTables();
  Encoder a;
  ASSERT_EQ(Encoder::create({}, &a), kStatusOk);
  Encoder b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_TRUE(b.valid());
  a = std::move(b);
  EXPECT_TRUE(a.valid());
  EXPECT_EQ(a.frameBytes(), kFrameBytes625);
  std::uint8_t frame[16];
  Picture picture;
  EXPECT_EQ(b.encode(picture, frame, sizeof frame), kStatusNotReady);
}

TEST(Version, RuntimeMatchesTheHeader) {
  EXPECT_EQ(kelodv_version_number(), KELODV_VERSION);
  EXPECT_STREQ(kelodv_version_string(), KELODV_VERSION_STRING);
  EXPECT_EQ(KELODV_VERSION,
            KELODV_VERSION_MAJOR * 10000 + KELODV_VERSION_MINOR * 100 + KELODV_VERSION_PATCH);
}

}  // namespace
}  // namespace kelodv::test
