#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "common/allocation.h"
#include "engine/engine.h"
#include "engine/frame_layout.h"
#include "engine/frame_template.h"
#include "engine_test_helpers.h"
#include "kelodv/codec.h"
#include "kernels/kernel_table.h"

namespace kelodv {
namespace {

using test::CodecPtr;
using test::engineOf;
using test::makeCodec;
using test::RecordingCoder;

constexpr PixelFormatFlags kFull4 = pixel_format::kComponentDecode;  // 0x1041000
constexpr std::uint8_t kUntouched = 0xA5;

std::vector<std::uint8_t> pictureBuffer() {
  return std::vector<std::uint8_t>(720 * 576 * 4, kUntouched);
}

bool untouched(const std::vector<std::uint8_t>& picture) {
  for (std::uint8_t v : picture) {
    if (v != kUntouched) return false;
  }
  return true;
}

TEST(DecodeDriver, RefusesFramesItCannotDecode) {
  CodecPtr codec = makeCodec(kSystem625);
  std::vector<std::uint8_t> frame = test::templateFrame(engineOf(codec));
  std::vector<std::uint8_t> picture = pictureBuffer();
  struct Case {
    int byte;
    std::uint8_t value;
    int status;
  };
  std::vector<Case> cases = {{kSignalTypeByte, 0x04, kStatusFiftyMbit},
                             {kSignalTypeByte, 0xE4, kStatusFiftyMbit}};
  for (std::uint8_t id = 2; id <= 7; ++id) {
    cases.push_back(
        {kApplicationIdByte, static_cast<std::uint8_t>(0xF8 | id), kStatusBadApplicationId});
  }
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = frame;
    bad[c.byte] = c.value;
    EXPECT_EQ(codec->decodeFrame(bad.data(), picture.data(), kFull4, 0x8000), c.status)
        << "byte " << c.byte << " = " << int(c.value);
    EXPECT_TRUE(untouched(picture));
  }
  // A 50 Mbit/s frame is refused even when its application ID is bad too.
  frame[kSignalTypeByte] = 0x04;
  frame[kApplicationIdByte] = 0xFF;
  EXPECT_EQ(codec->decodeFrame(frame.data(), picture.data(), kFull4, 0x8000), kStatusFiftyMbit);
  EXPECT_TRUE(untouched(picture));
}

TEST(DecodeDriver, RefusesPixelWordsWithoutKernel) {
  CodecPtr codec = makeCodec(kSystem525);
  DVEngine* e = engineOf(codec);
  const std::vector<std::uint8_t> frame = test::templateFrame(e);
  std::vector<std::uint8_t> picture = pictureBuffer();
  const DVEngine before(kSystem525);
  for (PixelFormatFlags format :
       {0x1040000u, 0x1043000u, 0x1047000u, 0x0041000u, 0x3041000u, 0x8042000u, 0xF041000u}) {
    EXPECT_EQ(codec->decodeFrame(frame.data(), picture.data(), format, 0), kStatusFiftyMbit)
        << std::hex << format;
    EXPECT_TRUE(untouched(picture));
    EXPECT_EQ(e->decode.format, before.decode.format);
    EXPECT_EQ(e->decode.pixelShift, before.decode.pixelShift);
    EXPECT_EQ(e->decode.scaleShift, before.decode.scaleShift);
    std::int16_t coefficients[1920];
    std::int32_t modeBits = 7, blocks = 7;
    EXPECT_EQ(codec->decodeSegment(frame.data(), format, 0, 0, coefficients, &modeBits, &blocks),
              kStatusFiftyMbit);
    EXPECT_EQ(modeBits, 7);
    EXPECT_EQ(blocks, 7);
  }
  // A configuration without an output kernel is refused too.
  ASSERT_EQ(codec->decodeFrame(frame.data(), picture.data(), kFull4, 0), kStatusOk);
  std::fill(picture.begin(), picture.end(), kUntouched);
  e->decodeKernel = nullptr;
  EXPECT_EQ(codec->decodeFrame(frame.data(), picture.data(), kFull4, 0), kStatusFiftyMbit);
  EXPECT_TRUE(untouched(picture));
}

// The geometry word holds the line step in 16 bits: row bytes whose step does
// not fit are refused instead of decoding lines over one another.
TEST(DecodeDriver, RefusesRowBytesBeyondTheGeometryStep) {
  CodecPtr codec = makeCodec(kSystem525);
  const std::vector<std::uint8_t> frame = test::templateFrame(engineOf(codec));
  struct Case {
    PixelFormatFlags format;
    std::int32_t rowBytes;
    int status;
  };
  // Interleaved frames step two rows, field-separated pictures one.
  for (const Case& c :
       {Case{kFull4, 32764, kStatusOk}, Case{kFull4, 32768, kStatusFiftyMbit},
        Case{0x1021000u, 65535, kStatusOk}, Case{0x1021000u, 65536, kStatusFiftyMbit}}) {
    SCOPED_TRACE(c.rowBytes);
    std::vector<std::uint8_t> picture(std::size_t(c.rowBytes) * 480, kUntouched);
    codec->setDecodeRowBytes(c.rowBytes);
    EXPECT_EQ(codec->decodeFrame(frame.data(), picture.data(), c.format, 0x8000), c.status);
    EXPECT_EQ(untouched(picture), c.status != kStatusOk);
  }
}

TEST(DecodeDriver, NeedsTheGlobalTables) {
  CodecPtr codec = makeCodec(kSystem525);
  const std::vector<std::uint8_t> frame = test::templateFrame(engineOf(codec));
  std::vector<std::uint8_t> picture = pictureBuffer();
  freeGlobalTables();
  std::int16_t coefficients[1920];
  std::int32_t modeBits = 0, blocks = 0;
  EXPECT_EQ(codec->decodeFrame(frame.data(), picture.data(), kFull4, 0), kStatusNotReady);
  EXPECT_EQ(codec->decodeSegment(frame.data(), kFull4, 0, 0, coefficients, &modeBits, &blocks),
            kStatusNotReady);
  std::vector<std::uint8_t> out(frame.size());
  EXPECT_EQ(codec->encodeFrame(out.data(), picture.data(), kRate25, kChroma411,
                               pixel_format::kComponentEncode, 0),
            kStatusNotReady);
  EXPECT_TRUE(untouched(picture));
  codec.reset();  // its maps are gone; do not use it again
  ASSERT_EQ(initGlobalTables(), 0);

  DVEngine unready(kSystem525);
  EXPECT_EQ(unready.decodeFrame(frame.data(), picture.data(), kFull4, 0), kStatusNotReady);
}

TEST(DecodeSegment, IndexRangeAndCoefficientCount) {
  CodecPtr codec = makeCodec(kSystem525);
  const std::vector<std::uint8_t> frame = test::templateFrame(engineOf(codec));
  std::vector<std::int16_t> output(3840, 0x5555);
  std::int32_t modeBits = -7, blocks = 0;
  for (std::int32_t index : {270, -1, 1000}) {
    EXPECT_EQ(
        codec->decodeSegment(frame.data(), kFull4, 0, index, output.data(), &modeBits, &blocks),
        kStatusFiftyMbit);
    EXPECT_EQ(blocks, -1);
  }
  EXPECT_EQ(codec->decodeSegment(frame.data(), kFull4, 0, 269, output.data(), &modeBits, &blocks),
            kStatusOk);
  EXPECT_EQ(blocks, 6);

  // Same coefficients as the coder gives on its own.
  SegmentCoder* reference = createSegmentCoder(kRate25);
  ASSERT_NE(reference, nullptr);
  std::vector<std::int16_t> expected(1920, 0);
  std::uint32_t expectedModes = 0;
  reference->decodeVideoSegment(frame.data() + SegmentOffsetTable[269], expected.data(),
                                &expectedModes);
  delete reference;
  EXPECT_EQ(std::vector<std::int16_t>(output.begin(), output.begin() + 1920), expected);
  EXPECT_EQ(static_cast<std::uint32_t>(modeBits), expectedModes);
  for (std::size_t i = 1920; i < output.size(); ++i) ASSERT_EQ(output[i], 0x5555) << i;
}

TEST(DecodeSegment, AcceptsFiftyMbitFrames) {
  CodecPtr codec = makeCodec(kSystem625);
  DVEngine* e = engineOf(codec);
  const AlignedArray<std::uint8_t> t = buildFrameTemplate(kSystem625, true, true);
  ASSERT_EQ(t.size(), std::size_t(frameTemplateBytes(kSystem625, true)));
  const std::vector<std::uint8_t> frame(t.get(), t.get() + t.size());
  std::vector<std::int16_t> output(3840, 0x5555);
  std::int32_t modeBits = 0, blocks = 0;
  EXPECT_EQ(codec->decodeSegment(frame.data(), kFull4, 0, 647, output.data(), &modeBits, &blocks),
            kStatusOk);
  EXPECT_EQ(blocks, 4);
  EXPECT_EQ(e->decode.sequences, 24);
  EXPECT_EQ(e->coder->rate, kRate50);
  EXPECT_EQ(e->segmentCoefficientBytes, 2560);
  EXPECT_EQ(output[1280], 0x5555);
  EXPECT_EQ(codec->decodeSegment(frame.data(), kFull4, 0, 648, output.data(), &modeBits, &blocks),
            kStatusFiftyMbit);
  EXPECT_EQ(blocks, -1);
}

TEST(DecodeDriver, ApplicationIdSwitchReconfigures625) {
  CodecPtr codec = makeCodec(kSystem625);
  DVEngine* e = engineOf(codec);
  std::vector<std::uint8_t> frame = test::templateFrame(e);
  std::vector<std::uint8_t> picture = pictureBuffer();
  const PixelFormatFlags full2 = 0x1042000;
  struct Step {
    std::uint8_t id;
    std::int32_t chroma;
    MacroblockMapSlot slot;
    bool postPass;
  };
  for (const Step& s : {Step{0, kChroma420, kMap625Rate25Chroma420, true},
                        Step{1, kChroma411, kMap625Rate25Chroma411, false},
                        Step{0, kChroma420, kMap625Rate25Chroma420, true}}) {
    frame[kApplicationIdByte] = static_cast<std::uint8_t>(0xF8 | s.id);
    ASSERT_EQ(codec->decodeFrame(frame.data(), picture.data(), full2, 0), kStatusOk);
    EXPECT_EQ(e->decode.chroma, s.chroma);
    EXPECT_EQ(e->decode.map, MacroblockMaps[s.slot]);
    EXPECT_EQ(e->colorSetup->decode420, s.chroma == kChroma420 ? 1 : 0);
    EXPECT_EQ(e->colorSetup->decode411, s.chroma == kChroma411 ? 1 : 0);
    // 2-byte 4:1:1 has no post pass, 4:2:0 has.
    EXPECT_EQ(e->decodePostPass, s.postPass);
  }
}

TEST(DecodeDriver, ReappliesTheColourSetupOnlyOnChange) {
  CodecPtr codec = makeCodec(kSystem525);
  DVEngine* e = engineOf(codec);
  std::vector<std::uint8_t> frame = test::templateFrame(e);
  std::vector<std::uint8_t> picture = pictureBuffer();
  constexpr std::uint32_t kSentinel = 0xDEADBEEF;
  ASSERT_EQ(codec->decodeFrame(frame.data(), picture.data(), kFull4, 0x8000), kStatusOk);
  EXPECT_EQ(e->colorSetup->decodeFlags, kFull4 | kChroma411 | 0x8000);

  e->colorSetup->decodeFlags = kSentinel;
  ASSERT_EQ(codec->decodeFrame(frame.data(), picture.data(), kFull4, 0x8000), kStatusOk);
  EXPECT_EQ(e->colorSetup->decodeFlags, kSentinel);
  // In 525/60 both application IDs mean 4:1:1: nothing changes.
  frame[kApplicationIdByte] = 0xF9;
  ASSERT_EQ(codec->decodeFrame(frame.data(), picture.data(), kFull4, 0x8000), kStatusOk);
  EXPECT_EQ(e->colorSetup->decodeFlags, kSentinel);

  ASSERT_EQ(codec->decodeFrame(frame.data(), picture.data(), kFull4, 0), kStatusOk);
  EXPECT_EQ(e->colorSetup->decodeFlags, kFull4 | kChroma411);

  e->colorSetup->decodeFlags = kSentinel;
  ASSERT_EQ(codec->decodeFrame(frame.data(), picture.data(), 0x1042000, 0), kStatusOk);
  EXPECT_EQ(e->colorSetup->decodeFlags, 0x1042000u | kChroma411);
}

// Kernel calls recorded by the fakes below.
struct OutputCall {
  const std::int16_t* blocks;
  const std::uint8_t* dst;
  std::uint32_t modes;
  std::int32_t edge;
};
std::vector<OutputCall> outputCalls;
std::vector<const std::uint8_t*> clearHints;
std::vector<const std::uint8_t*> smoothBases;
int finishCount = 0;

void recordOutput(const std::int16_t* blocks, ColorSetup*, std::uint8_t* dst,
                  std::uint32_t blockModes, std::int32_t edge) {
  outputCalls.push_back({blocks, dst, blockModes, edge});
}
// Two macroblocks in one call, recorded as the two calls they stand for.
void recordOutputPair(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dstA,
                      std::uint8_t* dstB, std::uint32_t blockModes, std::int32_t edgeA,
                      std::int32_t edgeB) {
  recordOutput(blocks, cs, dstA, blockModes, edgeA);
  recordOutput(blocks + 384, cs, dstB, blockModes >> 6, edgeB);
}
void recordClear(void* buffer, std::int32_t byteCount, const std::uint8_t* segment) {
  EXPECT_EQ(byteCount, 3840);
  clearSegmentBlocksReference(buffer, byteCount, segment);
  clearHints.push_back(segment);
}
void recordSmooth(const ColorSetup*, std::uint8_t* base) {
  smoothBases.push_back(base);
}
void recordFinish() {
  ++finishCount;
}

// Replaces the kernel slots for one test and puts them back afterwards.
struct KernelSwap {
  KernelTable saved = Kernels;
  KernelSwap() {
    Kernels.clearSegmentBlocks = recordClear;
    Kernels.smoothMacroblockSeams = recordSmooth;
    Kernels.finishFrame = recordFinish;
    outputCalls.clear();
    clearHints.clear();
    smoothBases.clear();
    finishCount = 0;
  }
  ~KernelSwap() { Kernels = saved; }
};

TEST(DecodeDriver, VisitsEverySegmentAndMacroblockOfTheMap) {
  struct Case {
    std::int32_t system;
    std::uint8_t applicationId;
    PixelFormatFlags format;
    std::int32_t sequences, height;
  };
  // Full sizes go out in pairs of macroblocks where the table has a pair
  // routine; the engine also works without one.
  for (const Case& c :
       {Case{kSystem525, 0, kFull4, 10, 480}, Case{kSystem625, 0, kFull4, 12, 576},
        Case{kSystem625, 1, 0x2041000, 12, 576}, Case{kSystem625, 0, 0x1012000, 12, 576}})
    for (bool pairs : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "system " << c.system << " id " << int(c.applicationId) << std::hex
                   << " format 0x" << c.format << " pairs " << pairs);
      CodecPtr codec = makeCodec(c.system);
      DVEngine* e = engineOf(codec);
      std::vector<std::uint8_t> frame = test::templateFrame(e);
      frame[kApplicationIdByte] = static_cast<std::uint8_t>(0xF8 | c.applicationId);
      std::vector<std::uint8_t> picture = pictureBuffer();
      ASSERT_EQ(codec->decodeFrame(frame.data(), picture.data(), c.format, 0), kStatusOk);

      KernelSwap swap;
      RecordingCoder* coder = test::installRecordingCoder(e);
      e->decodeKernel = recordOutput;  // the configuration is kept for the same format
      if (e->decodePairKernel != nullptr) e->decodePairKernel = pairs ? recordOutputPair : nullptr;
      ASSERT_EQ(codec->decodeFrame(frame.data(), picture.data(), c.format, 0), kStatusOk);

      const int segments = 27 * c.sequences;
      ASSERT_EQ(coder->decodedSegments.size(), std::size_t(segments));
      ASSERT_EQ(clearHints.size(), std::size_t(segments));
      ASSERT_EQ(outputCalls.size(), std::size_t(5 * segments));
      std::uint8_t* base = picture.data() + e->decode.baseOffset;
      std::set<std::pair<int, int>> positions;
      for (int g = 0; g < segments; ++g) {
        EXPECT_EQ(coder->decodedSegments[g], frame.data() + SegmentOffsetTable[g]);
        EXPECT_EQ(coder->decodeBuffers[g], e->coefficients.get());
        EXPECT_EQ(clearHints[g], frame.data() + SegmentOffsetTable[g]);
        for (int p = 0; p < 5; ++p) {
          const OutputCall& call = outputCalls[5 * g + p];
          const MacroblockPlacement& r = e->decode.map[5 * g + p];
          EXPECT_EQ(call.blocks, e->coefficients.get() + 384 * p);
          EXPECT_EQ(call.modes, RecordingCoder::modeWordFor(g) >> (6 * p));
          EXPECT_EQ(call.edge, r.edge);
          EXPECT_EQ(call.dst, base + r.y * e->decode.lineBytes +
                                  ((r.x >> e->decode.scaleShift) << e->decode.pixelShift));
          ASSERT_GE(r.x, 0);
          ASSERT_LT(r.x, 720);
          ASSERT_GE(r.y, 0);
          ASSERT_LT(r.y, c.height);
          positions.insert({r.x, r.y});
        }
      }
      EXPECT_EQ(positions.size(), std::size_t(5 * segments)) << "every macroblock once";
      EXPECT_EQ(smoothBases, e->decodePostPass ? std::vector<const std::uint8_t*>{base}
                                               : std::vector<const std::uint8_t*>{});
      EXPECT_EQ(finishCount, 1);
    }
}

}  // namespace
}  // namespace kelodv
