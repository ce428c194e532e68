#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/allocation.h"
#include "engine/engine.h"
#include "engine/frame_layout.h"
#include "engine/frame_template.h"
#include "engine_test_helpers.h"
#include "kelodv/codec.h"
#include "kelodv/encode_quality.h"
#include "kernels/kernel_table.h"

namespace kelodv {
namespace {

using test::CodecPtr;
using test::makeCodec;
using test::RecordingCoder;

constexpr PixelFormatFlags kEncode4 = pixel_format::kComponentEncode;  // 0x81041000
constexpr PixelFormatFlags kDecode4 = pixel_format::kComponentDecode;  // 0x1041000
constexpr PixelFormatFlags kEncode2 = 0x81042000;
constexpr PixelFormatFlags kDecode2 = 0x1042000;
constexpr std::uint8_t kUntouched = 0xA5;

struct InputCall {
  const std::uint8_t* src;
  std::int32_t edge;
  const std::int16_t* blocks;
  const std::int32_t* dctModes;
  const LargeCoefficientCount* counts;
  const std::int32_t* activities;
};
std::vector<InputCall> inputCalls;

void recordInput(const std::uint8_t* src, ColorSetup*, std::int32_t edge, std::int16_t* blocks,
                 std::int32_t* dctModes, LargeCoefficientCount* counts, std::int32_t* activities) {
  inputCalls.push_back({src, edge, blocks, dctModes, counts, activities});
}

// A codec whose encode driver runs with a recording input kernel and coder,
// so that its frames hold nothing but the template.
struct RecordedEncoder {
  CodecPtr codec;  // first: builds the kernel table that `saved` keeps
  KernelTable saved = Kernels;
  DVEngine* e;
  RecordingCoder* coder;
  std::vector<std::uint8_t> source = std::vector<std::uint8_t>(720 * 576 * 4, 128);
  std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(kFrameBytes625, kUntouched);

  explicit RecordedEncoder(std::int32_t system) : codec(makeCodec(system)) {
    e = test::engineOf(codec);
    coder = test::installRecordingCoder(e);
    Kernels.inputMacroblock = recordInput;
    inputCalls.clear();
  }
  ~RecordedEncoder() { Kernels = saved; }

  int encode(std::int32_t chroma, PixelFormatFlags format = kEncode4, std::uint32_t flags = 0x8000,
             std::int32_t rate = kRate25) {
    return codec->encodeFrame(frame.data(), source.data(), rate, chroma, format, flags);
  }
  std::vector<std::uint8_t> written() const {
    return std::vector<std::uint8_t>(frame.begin(), frame.begin() + e->templateFrame.size());
  }
};

std::vector<std::uint8_t> expectedTemplate(std::int32_t system, bool professional) {
  const AlignedArray<std::uint8_t> t = buildFrameTemplate(system, professional, false);
  EXPECT_EQ(t.size(), std::size_t(frameTemplateBytes(system, false)));
  return std::vector<std::uint8_t>(t.get(), t.get() + t.size());
}

TEST(EncodeDriver, RefusesRequestsItCannotEncode) {
  RecordedEncoder r(kSystem625);
  struct Case {
    std::int32_t rate;
    PixelFormatFlags format;
  };
  for (const Case& c :
       {Case{kRate50, kEncode4}, Case{0, kEncode4}, Case{3, kEncode4},
        // Layouts the input kernel cannot read, unknown pixel sizes.
        Case{kRate25, 0x81081000}, Case{kRate25, 0x81101000}, Case{kRate25, 0x81001000},
        Case{kRate25, 0x81040000}, Case{kRate25, 0x81043000}}) {
    EXPECT_EQ(r.encode(kChroma420, c.format, 0, c.rate), kStatusFiftyMbit)
        << "rate " << c.rate << std::hex << " format 0x" << c.format;
    EXPECT_EQ(r.frame, std::vector<std::uint8_t>(kFrameBytes625, kUntouched));
    EXPECT_EQ(r.e->encode.rate, kRate25);
    EXPECT_EQ(r.e->encode.format, 0x81042000u);
  }
  EXPECT_TRUE(inputCalls.empty());
}

TEST(EncodeDriver, RefusesRowBytesBeyondTheGeometryStep) {
  CodecPtr codec = test::makeCodec(kSystem525);
  std::vector<std::uint8_t> frame(kFrameBytes525, kUntouched);
  for (std::int32_t rowBytes : {32764, 32768}) {
    const std::vector<std::uint8_t> source(std::size_t(rowBytes) * 480, 0x80);
    codec->setEncodeRowBytes(rowBytes);
    const int status =
        codec->encodeFrame(frame.data(), source.data(), kRate25, kChroma411, kEncode4, 0x8000);
    EXPECT_EQ(status, rowBytes <= 32767 ? kStatusOk : kStatusFiftyMbit) << rowBytes;
  }
  // The refused request wrote nothing over the frame of the accepted one.
  const std::vector<std::uint8_t> accepted = frame;
  codec->setEncodeRowBytes(40000);
  const std::vector<std::uint8_t> source(std::size_t(40000) * 480, 0x80);
  EXPECT_EQ(codec->encodeFrame(frame.data(), source.data(), kRate25, kChroma411, kEncode4, 0x8000),
            kStatusFiftyMbit);
  EXPECT_EQ(frame, accepted);
}

TEST(EncodeDriver, TemplateIsRebuiltOncePerChromaSwitch) {
  RecordedEncoder r(kSystem625);
  const std::vector<std::uint8_t> consumer = expectedTemplate(kSystem625, false);
  const std::vector<std::uint8_t> professional = expectedTemplate(kSystem625, true);
  for (std::int32_t chroma : {kChroma420, kChroma411, kChroma420, kChroma411}) {
    SCOPED_TRACE(testing::Message() << "chroma " << chroma);
    ASSERT_EQ(r.encode(chroma), kStatusOk);
    EXPECT_EQ(r.frame, chroma == kChroma420 ? consumer : professional);
    EXPECT_EQ(r.e->templateChroma, chroma);
    // A marked template survives a second frame of the same chroma.
    r.e->templateFrame[kFrameBytes625 - 1] = 0;
    ASSERT_EQ(r.encode(chroma), kStatusOk);
    EXPECT_EQ(r.frame[kFrameBytes625 - 1], 0);
  }
}

TEST(EncodeDriver, Chroma420On525IsEncodedAs411) {
  RecordedEncoder r(kSystem525);
  ASSERT_EQ(r.encode(kChroma420), kStatusOk);
  EXPECT_EQ(r.e->encode.chroma, kChroma411);
  EXPECT_EQ(r.e->encode.map, MacroblockMaps[kMap525Rate25Chroma411]);
  EXPECT_EQ(r.e->colorSetup->encode411, 1);
  EXPECT_EQ(r.written(), expectedTemplate(kSystem525, false));
}

TEST(EncodeDriver, ReappliesTheColourSetupOnlyOnChange) {
  RecordedEncoder r(kSystem625);
  ASSERT_EQ(r.encode(kChroma420), kStatusOk);
  EXPECT_EQ(r.e->colorSetup->encodeByteOrder, 1);
  r.e->colorSetup->encodeRowStep = -1;
  ASSERT_EQ(r.encode(kChroma420), kStatusOk);
  EXPECT_EQ(r.e->colorSetup->encodeRowStep, -1);
  ASSERT_EQ(r.encode(kChroma420, kEncode4, 0), kStatusOk);
  EXPECT_EQ(r.e->colorSetup->encodeByteOrder, 0);
  EXPECT_EQ(r.e->colorSetup->encodeRowStep, 5760);
}

TEST(EncodeDriver, VisitsEveryMacroblockAndSegment) {
  struct Case {
    std::int32_t system, chroma;
    PixelFormatFlags format;
    std::int32_t sequences;
  };
  for (const Case& c :
       {Case{kSystem525, kChroma411, kEncode4, 10}, Case{kSystem625, kChroma420, kEncode2, 12},
        Case{kSystem625, kChroma411, 0x81011000, 12}}) {
    SCOPED_TRACE(testing::Message() << "system " << c.system << " chroma " << c.chroma);
    RecordedEncoder r(c.system);
    DVEngine* e = r.e;
    ASSERT_EQ(r.encode(c.chroma, c.format, 0), kStatusOk);
    const int segments = 27 * c.sequences;
    ASSERT_EQ(r.coder->encodedSegments.size(), std::size_t(segments));
    ASSERT_EQ(inputCalls.size(), std::size_t(5 * segments));
    const std::uint8_t* src = r.source.data() + e->encode.baseOffset;
    for (int g = 0; g < segments; ++g) {
      EXPECT_EQ(r.coder->encodedSegments[g], r.frame.data() + SegmentOffsetTable[g]);
      EXPECT_EQ(r.coder->budgets[g], 2680);
      for (int p = 0; p < 5; ++p) {
        const InputCall& call = inputCalls[5 * g + p];
        const MacroblockPlacement& m = e->encode.map[5 * g + p];
        ASSERT_EQ(call.src, src + m.y * e->encode.lineBytes + (m.x << e->encode.pixelShift));
        EXPECT_EQ(call.edge, m.edge);
        EXPECT_EQ(call.blocks, e->coefficients.get() + 384 * p);
        EXPECT_EQ(call.dctModes, e->dctModes + 6 * p);
        EXPECT_EQ(call.counts, e->largeCoefficientCounts + 6 * p);
        EXPECT_EQ(call.activities, e->blockActivities + 6 * p);
      }
    }
  }
}

TEST(EncodeDriver, TemplateAllocationFailure) {
  RecordedEncoder r(kSystem625);
  const long before = liveAllocationCount();
  // The switch to 4:1:1 needs the professional template.
  failAllocationsAfter(0);
  const int status = r.encode(kChroma411);
  clearAllocationFailure();
  EXPECT_EQ(status, kStatusNoMemory);
  EXPECT_EQ(r.frame, std::vector<std::uint8_t>(kFrameBytes625, kUntouched));
  EXPECT_EQ(r.e->templateFrame.get(), nullptr);
  EXPECT_EQ(liveAllocationCount(), before - 1) << "the old template is gone";
  ASSERT_EQ(r.encode(kChroma411), kStatusOk);
  EXPECT_EQ(r.frame, expectedTemplate(kSystem625, true));

  // setSystem's rebuild can fail too; the next encode builds it.
  failAllocationsAfter(0);
  r.codec->setSystem(kSystem525);
  clearAllocationFailure();
  EXPECT_EQ(r.e->templateFrame.get(), nullptr);
  ASSERT_EQ(r.encode(kChroma411), kStatusOk);
  EXPECT_EQ(r.written(), expectedTemplate(kSystem525, false));
}

// Test pictures in A,R,G,B order, levels inside the video range.
enum class Picture { kSmooth, kDetailed };

std::vector<std::uint8_t> makePicture(Picture kind, int height) {
  std::vector<std::uint8_t> argb(720 * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 720; ++x) {
      double r, g, b;
      if (kind == Picture::kSmooth) {
        r = 40 + 160.0 * x / 719;
        g = 40 + 160.0 * y / (height - 1);
        b = 120 + 60 * std::sin(x / 90.0) * std::cos(y / 70.0);
      } else {
        // Fine stripes, a zone plate and hard-edged blocks.
        const double zone =
            std::sin((x - 360.0) * (x - 360.0) / 900 + (y - 200.0) * (y - 200.0) / 700);
        const bool block = ((x / 24) + (y / 20)) % 2 == 0;
        r = 128 + 80 * zone;
        g = (block ? 60 : 190) + 20 * std::sin(x * 1.3);
        b = 128 + 90 * std::sin(y * 0.9 + x * 0.2);
      }
      std::uint8_t* p = &argb[4 * (720 * y + x)];
      p[0] = 255;
      p[1] = static_cast<std::uint8_t>(std::lround(r));
      p[2] = static_cast<std::uint8_t>(std::lround(g));
      p[3] = static_cast<std::uint8_t>(std::lround(b));
    }
  }
  return argb;
}

double luma(const std::uint8_t* argb) {
  return 0.299 * argb[1] + 0.587 * argb[2] + 0.114 * argb[3];
}

// Y0,Cb,Y1,Cr pairs from A,R,G,B pixels (chroma of the left pixel).
std::vector<std::uint8_t> toTwoByte(const std::vector<std::uint8_t>& argb) {
  std::vector<std::uint8_t> yuv(argb.size() / 2);
  for (std::size_t i = 0; i < argb.size() / 4; i += 2) {
    const std::uint8_t* p = &argb[4 * i];
    const double r = p[1], g = p[2], b = p[3];
    auto level = [](double v) {
      return static_cast<std::uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
    };
    yuv[2 * i] = level(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
    yuv[2 * i + 1] = level(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255);
    yuv[2 * i + 2] = level(16 + (65.481 * p[5] + 128.553 * p[6] + 24.966 * p[7]) / 255);
    yuv[2 * i + 3] = level(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255);
  }
  return yuv;
}

double psnr(double squaredError, std::size_t samples) {
  const double mse = squaredError / double(samples);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Encodes with the real kernels and coder, checks that every block but the
// video payloads equals the template, and decodes the frame back.
TEST(EncodeDriver, RoundTripThroughTheDecoder) {
  struct Case {
    const char* name;
    std::int32_t system, chroma;
    bool professional;
  };
  for (const Case& c : {Case{"525/60 4:1:1", kSystem525, kChroma411, false},
                        Case{"625/50 4:2:0", kSystem625, kChroma420, false},
                        Case{"625/50 4:1:1", kSystem625, kChroma411, true}}) {
    CodecPtr codec = makeCodec(c.system);
    const int height = pictureHeight(c.system);
    const std::size_t frameBytes = c.system == kSystem625 ? kFrameBytes625 : kFrameBytes525;
    const std::vector<std::uint8_t> blank = expectedTemplate(c.system, c.professional);
    for (Picture kind : {Picture::kSmooth, Picture::kDetailed}) {
      const char* kindName = kind == Picture::kSmooth ? "smooth" : "detailed";
      SCOPED_TRACE(testing::Message() << c.name << " " << kindName);
      const std::vector<std::uint8_t> argb = makePicture(kind, height);
      std::vector<std::uint8_t> frame(frameBytes);
      ASSERT_EQ(codec->encodeFrame(frame.data(), argb.data(), kRate25, c.chroma, kEncode4, 0x8000),
                kStatusOk);
      for (std::size_t block = 0; block < frameBytes / 80; ++block) {
        const std::uint8_t* got = &frame[80 * block];
        const std::uint8_t* want = &blank[80 * block];
        const bool video = (got[0] >> 5) == 4;
        ASSERT_TRUE(std::equal(got, got + (video ? 3 : 80), want)) << "block " << block;
      }

      std::vector<std::uint8_t> decoded(argb.size());
      ASSERT_EQ(codec->decodeFrame(frame.data(), decoded.data(), kDecode4, 0x8000), kStatusOk);
      double error4 = 0;
      for (std::size_t i = 0; i < argb.size(); i += 4) {
        const double d = luma(&argb[i]) - luma(&decoded[i]);
        error4 += d * d;
      }
      const double psnr4 = psnr(error4, argb.size() / 4);

      const std::vector<std::uint8_t> yuv = toTwoByte(argb);
      ASSERT_EQ(codec->encodeFrame(frame.data(), yuv.data(), kRate25, c.chroma, kEncode2, 0),
                kStatusOk);
      std::vector<std::uint8_t> decoded2(yuv.size());
      ASSERT_EQ(codec->decodeFrame(frame.data(), decoded2.data(), kDecode2, 0), kStatusOk);
      double error2 = 0;
      for (std::size_t i = 0; i < yuv.size(); i += 2) {
        const double d = double(yuv[i]) - double(decoded2[i]);
        error2 += d * d;
      }
      const double psnr2 = psnr(error2, yuv.size() / 2);
      std::printf("[ psnr ] %s %s: 4-byte luma %.2f dB, 2-byte luma %.2f dB\n", c.name, kindName,
                  psnr4, psnr2);
      EXPECT_GT(psnr4, kind == Picture::kSmooth ? 45 : 32);
      EXPECT_GT(psnr2, kind == Picture::kSmooth ? 45 : 32);
    }
  }
}

// The searching modes carry state from segment to segment; a frame's
// output must still depend on nothing but the frame, whatever the codec
// object encoded before (the tool spreads frames over one object per thread).
TEST(EncodeDriver, SearchingQualitiesDependOnlyOnTheFrame) {
  for (const EncodeQuality quality : {EncodeQuality::kFast, EncodeQuality::kBest}) {
    SCOPED_TRACE(static_cast<int>(quality));
    CodecPtr first = makeCodec(kSystem625), second = makeCodec(kSystem625);
    ASSERT_EQ(setEncodeQuality(first.get(), quality), kStatusOk);
    ASSERT_EQ(setEncodeQuality(second.get(), quality), kStatusOk);
    EXPECT_EQ(getEncodeQuality(first.get()), quality);
    const std::vector<std::uint8_t> smooth = makePicture(Picture::kSmooth, 576);
    const std::vector<std::uint8_t> detailed = makePicture(Picture::kDetailed, 576);
    std::vector<std::uint8_t> a(kFrameBytes625), b(kFrameBytes625), classic(kFrameBytes625);
    ASSERT_EQ(first->encodeFrame(a.data(), smooth.data(), kRate25, kChroma420, kEncode4, 0x8000),
              kStatusOk);
    ASSERT_EQ(first->encodeFrame(a.data(), detailed.data(), kRate25, kChroma420, kEncode4, 0x8000),
              kStatusOk);
    ASSERT_EQ(second->encodeFrame(b.data(), detailed.data(), kRate25, kChroma420, kEncode4, 0x8000),
              kStatusOk);
    EXPECT_EQ(a, b);
    ASSERT_EQ(setEncodeQuality(second.get(), EncodeQuality::kClassic), kStatusOk);
    ASSERT_EQ(
        second->encodeFrame(classic.data(), detailed.data(), kRate25, kChroma420, kEncode4, 0x8000),
        kStatusOk);
    EXPECT_NE(a, classic);
  }
}

// 2-byte input goes through the 1..254 clamp in every mode, including the
// other DCT mode that best reads beside the one the input chose: a picture
// with bytes at 0 and 255 encodes as the same picture clamped beforehand.
TEST(EncodeDriver, EveryQualityClampsTwoByteInputAlike) {
  std::vector<std::uint8_t> hard = toTwoByte(makePicture(Picture::kDetailed, 576));
  for (std::uint8_t& v : hard)
    v = static_cast<std::uint8_t>(std::clamp(3 * (v - 128) + 128, 0, 255));
  std::vector<std::uint8_t> clamped = hard;
  for (std::uint8_t& v : clamped) v = std::clamp<std::uint8_t>(v, 1, 254);
  for (const EncodeQuality quality :
       {EncodeQuality::kClassic, EncodeQuality::kFast, EncodeQuality::kBest}) {
    SCOPED_TRACE(static_cast<int>(quality));
    CodecPtr codec = makeCodec(kSystem625);
    ASSERT_EQ(setEncodeQuality(codec.get(), quality), kStatusOk);
    std::vector<std::uint8_t> a(kFrameBytes625), b(kFrameBytes625);
    ASSERT_EQ(codec->encodeFrame(a.data(), hard.data(), kRate25, kChroma420, kEncode2, 0),
              kStatusOk);
    ASSERT_EQ(codec->encodeFrame(b.data(), clamped.data(), kRate25, kChroma420, kEncode2, 0),
              kStatusOk);
    EXPECT_EQ(a, b);
  }
}

TEST(EncodeDriver, EncodeQualityRefusesUnknownValuesAndObjects) {
  CodecPtr codec = makeCodec(kSystem525);
  EXPECT_EQ(getEncodeQuality(codec.get()), EncodeQuality::kClassic);
  EXPECT_EQ(setEncodeQuality(codec.get(), static_cast<EncodeQuality>(3)), kStatusBadEncodeQuality);
  EXPECT_EQ(setEncodeQuality(nullptr, EncodeQuality::kBest), kStatusBadEncodeQuality);
  EXPECT_EQ(getEncodeQuality(codec.get()), EncodeQuality::kClassic);
  EXPECT_EQ(getEncodeQuality(nullptr), EncodeQuality::kClassic);
}

}  // namespace
}  // namespace kelodv
