// The embedding decoder: every named format against the engine's own output
// converted by a plain reference, buffers with padded strides and guard
// bytes, and the probe of the fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/api_test_support.h"
#include "kelodv/codec.h"
#include "kelodv/concealment.h"
#include "kelodv/decoder.h"
#include "kelodv/probe.h"

namespace kelodv::test {
namespace {

constexpr PixelFormatFlags kTwoByteFull = 0x1042000;  // 2-byte, interleaved, full size
constexpr PixelFormatFlags kFourByteFull = 0x1041000;

// The engine's own decode: Y0,Cb,Y1,Cr pairs and A,R,G,B pixels.
struct EngineDecode {
  std::vector<std::uint8_t> pairs, argb;
};

EngineDecode engineDecode(const ApiFixture& fx, const std::uint8_t* frame) {
  EngineDecode d;
  std::unique_ptr<DVCodecInterface> codec(createCodecObject(fx.system));
  EXPECT_TRUE(codec);
  if (!codec) return d;
  const std::size_t pixels = std::size_t(720) * fx.height;
  d.pairs.resize(pixels * 2);
  d.argb.resize(pixels * 4);
  EXPECT_EQ(codec->decodeFrame(frame, d.pairs.data(), kTwoByteFull, 0), kStatusOk);
  EXPECT_EQ(codec->decodeFrame(frame, d.argb.data(), kFourByteFull, pixel_format::kByteOrder),
            kStatusOk);
  return d;
}

int expandLuma(int v) {
  return v < 16 ? 0 : std::min(255, int(std::lround((v - 16) * 255.0 / 219.0)));
}
int expandChroma(int v) {
  return v < 16 ? 0 : std::min(255, int(std::lround((v - 16) * 255.0 / 224.0)));
}

// The rows of each plane the decoder must give, from the engine's pictures.
// 4:1:1 chroma sample c of a line is pair 2c's; 4:2:0 chroma row r of a
// macroblock row comes from the line where the engine shows it unmixed.
std::vector<std::vector<std::uint8_t>> expectedPlanes(PictureFormat format, Range range,
                                                      const EngineDecode& d, int height) {
  const bool full = range == Range::kFull;
  auto luma = [&](int v) { return std::uint8_t(full ? expandLuma(v) : v); };
  auto chroma = [&](int v) { return std::uint8_t(full ? expandChroma(v) : v); };
  auto pair = [&](int line, int p) { return &d.pairs[(std::size_t(line) * 360 + p) * 4]; };
  auto rgb = [&](int line, int x) { return &d.argb[(std::size_t(line) * 720 + x) * 4]; };
  std::vector<std::vector<std::uint8_t>> planes(planeCount(format));
  switch (format) {
    case PictureFormat::kPlanar411:
    case PictureFormat::kPlanar420:
    case PictureFormat::kPlanar422: {
      for (int line = 0; line < height; ++line) {
        for (int p = 0; p < 360; ++p) {
          planes[0].push_back(luma(pair(line, p)[0]));
          planes[0].push_back(luma(pair(line, p)[2]));
        }
      }
      const int crLines[8] = {0, 1, 4, 5, 8, 9, 12, 13};
      const int cbLines[8] = {2, 3, 6, 7, 10, 11, 14, 15};
      const int rows = format == PictureFormat::kPlanar420 ? height / 2 : height;
      for (int r = 0; r < rows; ++r) {
        int cbLine = r, crLine = r;
        if (format == PictureFormat::kPlanar420) {
          cbLine = r / 8 * 16 + cbLines[r % 8];
          crLine = r / 8 * 16 + crLines[r % 8];
        }
        const int step = format == PictureFormat::kPlanar411 ? 2 : 1;
        for (int p = 0; p < 360; p += step) {
          planes[1].push_back(chroma(pair(cbLine, p)[1]));
          planes[2].push_back(chroma(pair(crLine, p)[3]));
        }
      }
      break;
    }
    case PictureFormat::kUyvy:
    case PictureFormat::kYuy2:
      for (int line = 0; line < height; ++line) {
        for (int p = 0; p < 360; ++p) {
          const std::uint8_t* s = pair(line, p);
          const std::uint8_t y0 = luma(s[0]), cb = chroma(s[1]), y1 = luma(s[2]), cr = chroma(s[3]);
          if (format == PictureFormat::kUyvy) {
            planes[0].insert(planes[0].end(), {cb, y0, cr, y1});
          } else {
            planes[0].insert(planes[0].end(), {y0, cb, y1, cr});
          }
        }
      }
      break;
    default:
      for (int line = 0; line < height; ++line) {
        for (int x = 0; x < 720; ++x) {
          const std::uint8_t* s = rgb(line, x);
          const std::uint8_t r = luma(s[1]), g = luma(s[2]), b = luma(s[3]);
          if (format == PictureFormat::kArgb) planes[0].insert(planes[0].end(), {255, r, g, b});
          if (format == PictureFormat::kBgra) planes[0].insert(planes[0].end(), {b, g, r, 255});
          if (format == PictureFormat::kRgba) planes[0].insert(planes[0].end(), {r, g, b, 255});
          if (format == PictureFormat::kRgb24) planes[0].insert(planes[0].end(), {r, g, b});
        }
      }
      break;
  }
  return planes;
}

class DecoderFormatsTest : public ::testing::TestWithParam<ApiFixture> {
 protected:
  static void SetUpTestSuite() { requireGlobalTables(); }
};

TEST_P(DecoderFormatsTest, EveryFormatMatchesTheEngineOutputConverted) {
  const ApiFixture& fx = GetParam();
  const std::vector<std::uint8_t> dv = readFixture(fx);
  ASSERT_GE(dv.size(), fx.frameBytes);
  const EngineDecode engine = engineDecode(fx, dv.data());
  Decoder decoder;
  ASSERT_EQ(Decoder::create({}, &decoder), kStatusOk);
  for (PictureFormat format : kAllFormats) {
    if ((format == PictureFormat::kPlanar411 && fx.chroma != kChroma411) ||
        (format == PictureFormat::kPlanar420 && fx.chroma != kChroma420)) {
      continue;
    }
    for (Range range : {Range::kVideo, Range::kFull}) {
      // Tight rows, padded rows, and rows too long for the engine to write
      // directly.
      for (int padding : {0, 24, 32000}) {
        if (padding > 24 && planeCount(format) != 1) continue;
        SCOPED_TRACE(formatName(format) + (range == Range::kFull ? " full" : " video") +
                     " padding " + std::to_string(padding));
        GuardedPicture out(format, range, 720, fx.height, padding);
        ASSERT_EQ(decoder.decode(dv.data(), fx.frameBytes, out.picture), kStatusOk);
        const auto expected = expectedPlanes(format, range, engine, fx.height);
        for (int p = 0; p < planeCount(format); ++p) {
          ASSERT_EQ(out.rowsOf(p), expected[p]) << "plane " << p;
        }
        EXPECT_TRUE(out.guardsIntact());
      }
    }
  }
}

// The planes in the stream's own chroma hold its coded samples: they match
// ffmpeg's decode of the same frame in its native layout.
TEST_P(DecoderFormatsTest, NativePlanesMatchAnIndependentDecoder) {
  const ApiFixture& fx = GetParam();
  const std::vector<std::uint8_t> dv = readFixture(fx);
  const std::vector<std::uint8_t> yuv = readFile(fixturePath(std::string(fx.name) + ".yuv"));
  const PictureFormat format =
      fx.chroma == kChroma420 ? PictureFormat::kPlanar420 : PictureFormat::kPlanar411;
  const std::size_t bytes = pictureBytes(format, 720, fx.height);
  ASSERT_GE(yuv.size(), bytes);
  Decoder decoder;
  ASSERT_EQ(Decoder::create({fx.system}, &decoder), kStatusOk);
  std::vector<std::uint8_t> ours(bytes);
  Picture picture;
  ASSERT_EQ(wrapPicture(&picture, format, Range::kVideo, 720, fx.height, ours.data(), bytes),
            kStatusOk);
  ASSERT_EQ(decoder.decode(dv.data(), dv.size(), picture), kStatusOk);
  const std::size_t lumaBytes = std::size_t(720) * fx.height;
  const std::size_t chromaBytes = (bytes - lumaBytes) / 2;
  const double psnrY = psnr(ours.data(), yuv.data(), lumaBytes);
  const double psnrCb = psnr(ours.data() + lumaBytes, yuv.data() + lumaBytes, chromaBytes);
  const double psnrCr = psnr(ours.data() + lumaBytes + chromaBytes,
                             yuv.data() + lumaBytes + chromaBytes, chromaBytes);
  EXPECT_GE(psnrY, 45.0);
  EXPECT_GE(psnrCb, 40.0);
  EXPECT_GE(psnrCr, 40.0);
}

TEST_P(DecoderFormatsTest, ProbeDescribesTheFrame) {
  const ApiFixture& fx = GetParam();
  const std::vector<std::uint8_t> dv = readFixture(fx);
  FrameInfo info;
  ASSERT_EQ(probe(dv.data(), kProbeBytes, &info), kStatusOk);
  EXPECT_EQ(info.system, fx.system);
  EXPECT_EQ(info.rate, kRate25);
  EXPECT_EQ(info.chroma, fx.chroma);
  EXPECT_EQ(info.applicationId, fx.applicationId);
  EXPECT_EQ(info.aspect, Aspect::k4x3);
  EXPECT_EQ(info.width, 720);
  EXPECT_EQ(info.height, fx.height);
  EXPECT_EQ(info.frameBytes, fx.frameBytes);
  EXPECT_EQ(double(info.frameRateNumerator) / info.frameRateDenominator,
            fx.system == kSystem625 ? 25.0 : 30000.0 / 1001.0);
}

TEST(FrameHelpers, StartIdsMarksAndAspect) {
  std::vector<std::uint8_t> frame = readFile(fixturePath("bars_625_420.dv"));
  ASSERT_EQ(frame.size(), kFrameBytes625);
  EXPECT_EQ(frameStartIds(frame.data(), frame.size()), kFrameStartIdsAll);
  EXPECT_EQ(frameStartIds(frame.data(), kProbeBytes - 1), 0);
  frame[560] = 0;  // the first video block's ID
  EXPECT_EQ(frameStartIds(frame.data(), frame.size()), kFrameStartIdsAll - 1);

  EXPECT_EQ(markedVideoBlocks(frame.data(), frame.size()), 0);
  frame[7 * 80 + 3] |= 0x70;  // a video block of sequence 0
  frame[6 * 80 + 3] |= 0x70;  // audio: not counted
  frame[12000 + 100 * 80 + 3] |= 0x10;
  EXPECT_EQ(markedVideoBlocks(frame.data(), frame.size()), 2);
  EXPECT_EQ(markedVideoBlocks(frame.data(), 12000), 1);

  for (Aspect aspect : {Aspect::k16x9, Aspect::k4x3}) {
    ASSERT_EQ(setFrameAspect(frame.data(), frame.size(), aspect), kStatusOk);
    FrameInfo info;
    ASSERT_EQ(probe(frame.data(), frame.size(), &info), kStatusOk);
    EXPECT_EQ(info.aspect, aspect);
  }
  EXPECT_EQ(setFrameAspect(frame.data(), frame.size(), static_cast<Aspect>(5)), kStatusBadArgument);
  EXPECT_EQ(setFrameAspect(nullptr, 0, Aspect::k4x3), kStatusNullPointer);

  // The header fields without the block-ID check, with the system told.
  FrameInfo header;
  frame[80] = frame[160] = frame[240] = 0xFF;
  EXPECT_EQ(probe(frame.data(), frame.size(), &header), kStatusDamagedFrame);
  ASSERT_EQ(readFrameHeader(frame.data(), kProbeBytes, &header), kStatusOk);
  EXPECT_EQ(header.system, kSystem625);
  EXPECT_EQ(header.chroma, kChroma420);
  ASSERT_EQ(readFrameHeader(frame.data(), kProbeBytes, &header, kSystem525), kStatusOk);
  EXPECT_EQ(header.system, kSystem525);
  EXPECT_EQ(header.chroma, kChroma411);
  EXPECT_EQ(header.frameBytes, kFrameBytes525);
  EXPECT_EQ(readFrameHeader(frame.data(), kProbeBytes, &header, 3), kStatusBadArgument);
  std::int32_t counts[16];
  countVideoBlockStatus(frame.data(), frame.size(), counts);
  EXPECT_EQ(counts[7] + counts[1], 2);
  EXPECT_EQ(counts[0], 12 * 135 - 2);
}

// A concealing decoder gives what the engine's damage decode and
// concealment from the previous picture give.
TEST(DecoderConcealment, MarkedMacroblocksComeFromThePreviousPicture) {
  requireGlobalTables();
  std::vector<std::uint8_t> dv = readFile(fixturePath("detail_625_420.dv"));
  ASSERT_EQ(dv.size(), 2 * kFrameBytes625);
  std::uint8_t* second = dv.data() + kFrameBytes625;
  for (int b = 7; b < 150; ++b) {  // every video block of sequence 3, marked erroneous
    if ((b - 6) % 16 != 0) second[3 * 12000 + b * 80 + 3] |= 0xF0;
  }

  std::unique_ptr<DVCodecInterface> codec(createCodecObject(kSystem625));
  ASSERT_TRUE(codec);
  std::vector<std::uint8_t> previous(720 * 576 * 2), current(previous.size());
  std::unique_ptr<FrameDamage> damage(new FrameDamage{});
  ASSERT_EQ(
      decodeFrameWithDamage(codec.get(), dv.data(), previous.data(), kTwoByteFull, 0, damage.get()),
      kStatusOk);
  ASSERT_EQ(concealFromPrevious(codec.get(), *damage, nullptr, previous.data(), kTwoByteFull, 0),
            kStatusOk);
  ASSERT_EQ(
      decodeFrameWithDamage(codec.get(), second, current.data(), kTwoByteFull, 0, damage.get()),
      kStatusOk);
  ASSERT_EQ(
      concealFromPrevious(codec.get(), *damage, previous.data(), current.data(), kTwoByteFull, 0),
      kStatusOk);
  ASSERT_GT(damage->concealedMacroblocks, 0);

  Decoder decoder;
  DecoderOptions options;
  options.conceal = true;
  ASSERT_EQ(Decoder::create(options, &decoder), kStatusOk);
  GuardedPicture out(PictureFormat::kYuy2, Range::kVideo, 720, 576, 16);
  ASSERT_EQ(decoder.decode(dv.data(), kFrameBytes625, out.picture), kStatusOk);
  EXPECT_EQ(decoder.concealedMacroblocks(), 0);
  ASSERT_EQ(decoder.decode(second, kFrameBytes625, out.picture), kStatusOk);
  EXPECT_EQ(decoder.concealedMacroblocks(), damage->concealedMacroblocks);
  EXPECT_EQ(out.rowsOf(0), current);
  EXPECT_TRUE(out.guardsIntact());
}

// Timecode and audio format come from the whole frame only.
TEST(FrameHelpers, ProbeOfAWholeFrameReadsTimecodeAndAudio) {
  std::vector<std::uint8_t> frame = readFile(fixturePath("bars_625_420.dv"));
  ASSERT_EQ(frame.size(), kFrameBytes625);
  FrameAuxWrite what;
  what.writeTimecode = true;
  what.timecode.hours = 1;
  what.timecode.minutes = 2;
  what.timecode.seconds = 3;
  what.timecode.frames = 4;
  ASSERT_EQ(writeFrameAux(frame.data(), frame.size(), what), AuxStatus::kOk);
  AudioFormat audio;
  audio.present = true;
  audio.sampleRate = 48000;
  audio.channels = 2;
  audio.locked = true;
  audio.samplesPerFrame = 1920;
  ASSERT_EQ(writeAudio(frame.data(), frame.size(), audio, nullptr), AuxStatus::kOk);

  FrameInfo info;
  ASSERT_EQ(probe(frame.data(), frame.size(), &info), kStatusOk);
  EXPECT_TRUE(info.hasTimecode);
  EXPECT_EQ(info.timecode.hours, 1);
  EXPECT_EQ(info.timecode.frames, 4);
  EXPECT_TRUE(info.audio.present);
  EXPECT_EQ(info.audio.sampleRate, 48000);
  EXPECT_EQ(info.audio.samplesPerFrame, 1920);
  ASSERT_EQ(probe(frame.data(), kProbeBytes, &info), kStatusOk);
  EXPECT_FALSE(info.hasTimecode);
  EXPECT_FALSE(info.audio.present);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderFormatsTest, ::testing::ValuesIn(kApiFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelodv::test
