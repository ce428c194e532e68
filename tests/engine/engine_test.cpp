#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "common/allocation.h"
#include "engine/frame_layout.h"
#include "engine_test_helpers.h"
#include "kelodv/codec.h"
#include "kernels/kernel_table.h"

namespace kelodv {
namespace {

using test::CodecPtr;
using test::engineOf;
using test::makeCodec;

TEST(Engine, DefaultsOfANewEngine) {
  ASSERT_EQ(initGlobalTables(), 0);
  struct Case {
    std::int32_t system, height, chroma, sequences;
    MacroblockMapSlot slot;
  };
  for (const Case& c : {Case{kSystem525, 480, kChroma411, 10, kMap525Rate25Chroma411},
                        Case{kSystem625, 576, kChroma420, 12, kMap625Rate25Chroma420}}) {
    DVEngine e(c.system);
    EXPECT_FALSE(e.ready);
    EXPECT_EQ(e.width, 720);
    EXPECT_EQ(e.height, c.height);
    EXPECT_EQ(e.decode.rate, kRate25);
    EXPECT_EQ(e.decode.chroma, c.chroma);
    EXPECT_EQ(e.decode.map, MacroblockMaps[c.slot]);
    EXPECT_EQ(e.decode.sequences, c.sequences);
    EXPECT_EQ(e.decode.lumaBlocks, 4);
    EXPECT_EQ(e.segmentCoefficientBytes, 3840);
    EXPECT_EQ(e.decode.format, 0x2102000u);
    // Interleaved half size in 2-byte pixels: two output lines of 360 pixels.
    EXPECT_EQ(e.decode.geometry, 1440 + (1 << 16));
    EXPECT_EQ(e.decode.lineBytes, 360);
    EXPECT_EQ(e.decodeKernel, Kernels.outputMacroblock2Half);
    EXPECT_FALSE(e.decodePostPass);
    EXPECT_EQ(e.encode.rate, kRate25);
    EXPECT_EQ(e.encode.chroma, c.chroma);
    EXPECT_EQ(e.encode.map, MacroblockMaps[c.slot]);
    EXPECT_EQ(e.encode.format, 0x81042000u);
    EXPECT_EQ(e.encode.geometry, 2880 + (1 << 16));
    EXPECT_EQ(e.encode.lineBytes, 1440);
    EXPECT_EQ(e.segmentBitBudget, 2680);
    EXPECT_EQ(e.coder, nullptr);
    EXPECT_EQ(e.templateFrame.get(), nullptr);
  }
}

TEST(Engine, DecodeOutputRecomputation) {
  ASSERT_EQ(initGlobalTables(), 0);
  struct Case {
    std::int32_t system, chroma;
    PixelFormatFlags format;
    std::int32_t rowBytes, gap;
    std::int32_t lineBytes, step, count, baseOffset;
    OutputMacroblockFn KernelTable::*kernel;
    bool postPass;
  };
  const Case cases[] = {
      // Interleaved 4-byte full size with explicit row bytes.
      {kSystem625, kChroma420, 0x1041000, 2880, 0, 2880, 5760, 1, 0,
       &KernelTable::outputMacroblock4Full, true},
      {kSystem625, kChroma411, 0x1041000, 2880, 0, 2880, 5760, 1, 0,
       &KernelTable::outputMacroblock4Full, true},
      // First field first, half size, 2-byte, derived row bytes.
      {kSystem625, kChroma420, 0x2022000, 0, 0, 180, 720, 288, 0,
       &KernelTable::outputMacroblock2Half, false},
      // Second field first, full size, 4-byte: the first field starts halfway.
      {kSystem525, kChroma411, 0x1011000, 0, 0, 1440, 2880, -480, 691200,
       &KernelTable::outputMacroblock4Full, true},
      {kSystem525, kChroma411, 0x1011000, 3000, 0, 1500, 3000, -480, 720000,
       &KernelTable::outputMacroblock4Full, true},
      // A field gap moves the second-field-first base and stops the post pass.
      {kSystem525, kChroma411, 0x1011000, 0, 100, 1440, 2880, -480, 691300,
       &KernelTable::outputMacroblock4Full, false},
      {kSystem625, kChroma420, 0x1021000, 0, 64, 1440, 2880, 576, 0,
       &KernelTable::outputMacroblock4Full, false},
      // 2-byte 4:1:1 at full size has no post pass; 4:2:0 has.
      {kSystem525, kChroma411, 0x1042000, 0, 0, 1440, 2880, 1, 0,
       &KernelTable::outputMacroblock2Full, false},
      {kSystem625, kChroma420, 0x1042000, 0, 0, 1440, 2880, 1, 0,
       &KernelTable::outputMacroblock2Full, true},
      // Reduced sizes.
      {kSystem625, kChroma420, 0x2041000, 0, 0, 720, 2880, 1, 0,
       &KernelTable::outputMacroblock4Half, false},
      {kSystem625, kChroma420, 0x4041000, 0, 0, 180, 1440, 1, 0,
       &KernelTable::outputMacroblock4Full, false},
      {kSystem625, kChroma420, 0x4082000, 0, 0, 90, 720, 1, 0,
       &KernelTable::outputMacroblock2Quarter, false},
      // A layout outside the list gets an empty geometry.
      {kSystem625, kChroma420, 0x1002000, 0, 0, 1440, 0, 0, 0, &KernelTable::outputMacroblock2Full,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "format 0x" << c.format << std::dec
                                    << " rowBytes " << c.rowBytes << " gap " << c.gap);
    DVEngine e(c.system);
    e.decode.chroma = c.chroma;
    e.recomputeDecodeFormat();
    e.decode.format = c.format;
    e.decode.rowBytes = c.rowBytes;
    e.decode.fieldGap = c.gap;
    e.recomputeDecodeOutput();
    EXPECT_EQ(e.decode.lineBytes, c.lineBytes);
    EXPECT_EQ(e.decode.geometry, pixel_format::makeGeometry(c.step, c.count));
    EXPECT_EQ(e.decode.baseOffset, c.baseOffset);
    EXPECT_EQ(e.decodeKernel, Kernels.*c.kernel);
    EXPECT_EQ(e.decodePostPass, c.postPass);
  }
}

TEST(Engine, EncodeInputRecomputation) {
  ASSERT_EQ(initGlobalTables(), 0);
  struct Case {
    std::int32_t system;
    PixelFormatFlags format;
    std::int32_t rowBytes, gap;
    std::int32_t lineBytes, step, count, baseOffset, pixelShift;
  };
  const Case cases[] = {
      {kSystem625, 0x81041000, 0, 0, 2880, 5760, 1, 0, 2},
      {kSystem625, 0x81041000, 3000, 0, 3000, 6000, 1, 0, 2},
      {kSystem525, 0x81012000, 0, 0, 720, 1440, -480, 345600, 1},
      {kSystem525, 0x81012000, 1500, 0, 750, 1500, -480, 360000, 1},
      {kSystem525, 0x81012000, 0, 50, 720, 1440, -480, 345650, 1},
      {kSystem625, 0x81021000, 0, 50, 1440, 2880, 576, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "format 0x" << c.format << std::dec
                                    << " rowBytes " << c.rowBytes << " gap " << c.gap);
    DVEngine e(c.system);
    e.encode.format = c.format;
    e.encode.rowBytes = c.rowBytes;
    e.encode.fieldGap = c.gap;
    e.recomputeEncodeInput();
    EXPECT_EQ(e.encode.lineBytes, c.lineBytes);
    EXPECT_EQ(e.encode.geometry, pixel_format::makeGeometry(c.step, c.count));
    EXPECT_EQ(e.encode.baseOffset, c.baseOffset);
    EXPECT_EQ(e.encode.pixelShift, c.pixelShift);
  }
}

TEST(Engine, FormatTableKeepsOnlyKnownChromas) {
  ASSERT_EQ(initGlobalTables(), 0);
  struct Case {
    std::int32_t system, rate, chroma, keptChroma, sequences, lumaBlocks, budget;
  };
  for (const Case& c : {Case{kSystem625, kRate25, kChroma420, kChroma420, 12, 4, 2680},
                        Case{kSystem625, kRate25, kChroma422, kChroma411, 12, 4, 2680},
                        Case{kSystem625, kRate50, kChroma420, kChroma422, 24, 2, 2640},
                        Case{kSystem525, kRate25, kChroma420, kChroma411, 10, 4, 2680},
                        Case{kSystem525, kRate50, kChroma411, kChroma422, 20, 2, 2640}}) {
    DVEngine e(c.system);
    e.decode.rate = e.encode.rate = c.rate;
    e.decode.chroma = e.encode.chroma = c.chroma;
    e.recomputeDecodeFormat();
    e.recomputeEncodeFormat();
    EXPECT_EQ(e.decode.chroma, c.keptChroma);
    EXPECT_EQ(e.encode.chroma, c.keptChroma);
    EXPECT_EQ(e.decode.sequences, c.sequences);
    EXPECT_EQ(e.encode.sequences, c.sequences);
    EXPECT_EQ(e.decode.lumaBlocks, c.lumaBlocks);
    EXPECT_EQ(e.segmentCoefficientBytes, 1280 + 640 * c.lumaBlocks);
    EXPECT_EQ(e.segmentBitBudget, c.budget);
    // The 50 Mbit/s maps are never built.
    if (c.rate == kRate50) {
      EXPECT_EQ(e.decode.map, nullptr);
    }
  }
}

TEST(Engine, MakeReadyAllocatesAlignedBuffersAndAppliesColourSetups) {
  CodecPtr codec = makeCodec(kSystem625);
  DVEngine* e = engineOf(codec);
  ASSERT_TRUE(e->ready);
  EXPECT_NE(e->coder, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e->coefficients.get()) % 4096, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e->colorSetup.get()) % 32, 0u);
  EXPECT_EQ(e->colorSetup->decodeGeometry, e->decode.geometry);
  EXPECT_EQ(e->colorSetup->decodeFlags, 0x2102000u | kChroma420);
  EXPECT_EQ(e->colorSetup->decodeSystem, kSystem625);
  EXPECT_EQ(e->colorSetup->encode420, 1);
  EXPECT_EQ(e->colorSetup->encodeRowStep, 2880);
  EXPECT_EQ(e->templateFrame.size(), 144000u);
  EXPECT_EQ(e->templateFrame[kApplicationIdByte], 0xF8);
  EXPECT_EQ(e->makeReady(), kStatusOk);
}

// Each setter ignores negative values and the current value, and otherwise
// recomputes and reapplies its side of the colour setup.
TEST(Engine, SettersIgnoreNegativeAndUnchangedValues) {
  struct Setter {
    const char* name;
    std::function<int(DVEngine*, std::int32_t)> set;
    std::function<std::int32_t(const DVEngine*)> field;
    std::function<std::int32_t&(ColorSetup*)> applied;  // overwritten by a reapply
  };
  const Setter setters[] = {
      {"setDecodeRowBytes", [](DVEngine* e, std::int32_t v) { return e->setDecodeRowBytes(v); },
       [](const DVEngine* e) { return e->decode.rowBytes; },
       [](ColorSetup* cs) -> std::int32_t& { return cs->decodeGeometry; }},
      {"setEncodeRowBytes", [](DVEngine* e, std::int32_t v) { return e->setEncodeRowBytes(v); },
       [](const DVEngine* e) { return e->encode.rowBytes; },
       [](ColorSetup* cs) -> std::int32_t& { return cs->encodeRowStep; }},
      {"setDecodeFieldGap", [](DVEngine* e, std::int32_t v) { return e->setDecodeFieldGap(v); },
       [](const DVEngine* e) { return e->decode.fieldGap; },
       [](ColorSetup* cs) -> std::int32_t& { return cs->decodeFieldGap; }},
      {"setEncodeFieldGap", [](DVEngine* e, std::int32_t v) { return e->setEncodeFieldGap(v); },
       [](const DVEngine* e) { return e->encode.fieldGap; },
       [](ColorSetup* cs) -> std::int32_t& { return cs->encodeRowOffsets[1]; }},
  };
  constexpr std::int32_t kSentinel = 0x5A5A5A5A;
  for (const Setter& s : setters) {
    SCOPED_TRACE(s.name);
    CodecPtr codec = makeCodec(kSystem525);
    DVEngine* e = engineOf(codec);
    // Field-separated layouts, so that field gaps count.
    e->decode.format = 0x1021000;
    e->encode.format = 0x81021000;
    e->recomputeDecodeOutput();
    e->recomputeEncodeInput();

    s.applied(e->colorSetup.get()) = kSentinel;
    EXPECT_EQ(s.set(e, -5), -5);
    EXPECT_EQ(s.field(e), 0);
    EXPECT_EQ(s.set(e, 0), 0);
    EXPECT_EQ(s.applied(e->colorSetup.get()), kSentinel);

    EXPECT_EQ(s.set(e, 3200), 3200);
    EXPECT_EQ(s.field(e), 3200);
    EXPECT_NE(s.applied(e->colorSetup.get()), kSentinel);

    s.applied(e->colorSetup.get()) = kSentinel;
    EXPECT_EQ(s.set(e, 3200), 3200);
    EXPECT_EQ(s.applied(e->colorSetup.get()), kSentinel);
  }
}

TEST(Engine, HugeRowBytesAndGapsDoNotOverflow) {
  CodecPtr codec = makeCodec(kSystem625);
  DVEngine* e = engineOf(codec);
  e->decode.format = 0x1011000;
  e->encode.format = 0x81041000;
  for (std::int32_t v : {0x7FFFFFFF, 0x40000000}) {
    EXPECT_EQ(codec->setDecodeRowBytes(v), v);
    EXPECT_EQ(codec->setEncodeRowBytes(v), v);
    EXPECT_EQ(codec->setDecodeFieldGap(v), v);
    EXPECT_EQ(codec->setEncodeFieldGap(v), v);
  }
  EXPECT_EQ(e->decode.rowBytes, 0x40000000);
  EXPECT_EQ(e->encode.lineBytes, 0x40000000);
}

TEST(Engine, SetSystemSwitchesPictureAndTemplate) {
  CodecPtr codec = makeCodec(kSystem525);
  DVEngine* e = engineOf(codec);
  for (std::int32_t ignored : {0, 3, -1, kSystem525}) {
    codec->setSystem(ignored);
    EXPECT_EQ(codec->getSystem(), kSystem525);
  }
  e->templateFrame[0] = 0;  // marks the current template
  codec->setSystem(kSystem625);
  EXPECT_EQ(codec->getSystem(), kSystem625);
  EXPECT_EQ(e->height, 576);
  EXPECT_EQ(e->decode.sequences, 12);
  EXPECT_EQ(e->colorSetup->decodeSystem, kSystem625);
  ASSERT_NE(e->templateFrame.get(), nullptr);
  EXPECT_EQ(e->templateSystem, kSystem625);
  EXPECT_EQ(e->templateFrame.size(), 144000u);
  EXPECT_EQ(e->templateFrame[0], 0x1F);
  EXPECT_EQ(e->templateFrame[3], 0xBF);

  e->templateFrame[0] = 0;
  codec->setSystem(kSystem625);
  EXPECT_EQ(e->templateFrame[0], 0) << "same system: no rebuild";
  codec->setSystem(kSystem525);
  EXPECT_EQ(e->height, 480);
  EXPECT_EQ(e->templateFrame.size(), 120000u);
  EXPECT_EQ(e->templateFrame[3], 0x3F);
}

TEST(Engine, SetEncodeRateRebuildsTheTemplateForTheRate) {
  CodecPtr codec = makeCodec(kSystem525);
  DVEngine* e = engineOf(codec);
  for (std::int32_t ignored : {0, 3, -2, kRate25}) {
    EXPECT_EQ(codec->setEncodeRate(ignored), ignored);
    EXPECT_EQ(codec->getEncodeRate(), kRate25);
  }
  codec->setEncodeRate(kRate50);
  EXPECT_EQ(codec->getEncodeRate(), kRate50);
  EXPECT_EQ(e->segmentBitBudget, 2640);
  EXPECT_EQ(e->encode.sequences, 20);
  EXPECT_EQ(e->templateFrame.size(), 240000u);
  EXPECT_EQ(e->templateFrame[kSignalTypeByte], 0xC4);
  EXPECT_EQ(e->templateFrame[kApplicationIdByte], 0x69);
  codec->setEncodeRate(kRate25);
  EXPECT_EQ(e->templateFrame.size(), 120000u);
  EXPECT_EQ(e->templateFrame[kSignalTypeByte], 0xC0);
}

TEST(Engine, CodecObjectForwardsToItsEngine) {
  CodecPtr codec = makeCodec(kSystem625);
  DVEngine* e = engineOf(codec);
  EXPECT_EQ(codec->setDecodeRowBytes(2880), 2880);
  EXPECT_EQ(e->decode.rowBytes, 2880);
  EXPECT_EQ(codec->setEncodeRowBytes(2888), 2888);
  EXPECT_EQ(e->encode.rowBytes, 2888);
  EXPECT_EQ(codec->setDecodeFieldGap(16), 16);
  EXPECT_EQ(e->decode.fieldGap, 16);
  EXPECT_EQ(codec->setEncodeFieldGap(32), 32);
  EXPECT_EQ(e->encode.fieldGap, 32);
}

TEST(GlobalTables, SecondInitialisationDoesNothing) {
  ASSERT_EQ(initGlobalTables(), 0);
  ASSERT_TRUE(globalTablesReady());
  MacroblockPlacement* maps[3] = {MacroblockMaps[0], MacroblockMaps[1], MacroblockMaps[2]};
  const long live = liveAllocationCount();
  EXPECT_EQ(initGlobalTables(), 0);
  EXPECT_EQ(liveAllocationCount(), live);
  for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(MacroblockMaps[slot], maps[slot]);
  EXPECT_EQ(MacroblockMaps[kMap625Rate50Chroma422], nullptr);
  EXPECT_EQ(MacroblockMaps[kMap525Rate50Chroma422], nullptr);
}

TEST(GlobalTables, FailedInitialisationFreesEverythingAndRetries) {
  ASSERT_EQ(initGlobalTables(), 0);
  const KernelTable kernels = Kernels;
  freeGlobalTables();
  EXPECT_FALSE(globalTablesReady());
  const long before = liveAllocationCount();
  long n = 0;
  for (;; ++n) {
    failAllocationsAfter(n);
    const int status = initGlobalTables();
    clearAllocationFailure();
    if (status == kStatusOk) break;
    EXPECT_EQ(status, kStatusNoMemory);
    EXPECT_FALSE(globalTablesReady());
    ASSERT_EQ(liveAllocationCount(), before) << "after failure " << n;
    ASSERT_LT(n, 1000);
  }
  EXPECT_GE(n, 3) << "three maps at least";
  EXPECT_TRUE(globalTablesReady());
  EXPECT_EQ(Kernels.outputMacroblock4Full, kernels.outputMacroblock4Full);
  EXPECT_EQ(Kernels.inputMacroblock, kernels.inputMacroblock);
}

TEST(CreateCodecObject, RefusesBadSystemsAndUnreadyTables) {
  ASSERT_EQ(initGlobalTables(), 0);
  const long before = liveAllocationCount();
  for (std::int32_t system : {0, 3, -1, 0x7FFFFFFF}) EXPECT_EQ(createCodecObject(system), nullptr);
  freeGlobalTables();
  EXPECT_EQ(createCodecObject(kSystem525), nullptr);
  DVEngine unready(kSystem525);
  EXPECT_EQ(unready.makeReady(), kStatusNotReady);
  ASSERT_EQ(initGlobalTables(), 0);
  EXPECT_EQ(liveAllocationCount(), before);
}

TEST(CreateCodecObject, AllocationFailureAtEachStepLeavesNothing) {
  ASSERT_EQ(initGlobalTables(), 0);
  for (std::int32_t system : {kSystem525, kSystem625}) {
    const long before = liveAllocationCount();
    long n = 0;
    for (;; ++n) {
      failAllocationsAfter(n);
      DVCodecInterface* codec = createCodecObject(system);
      clearAllocationFailure();
      if (codec) {
        EXPECT_TRUE(static_cast<DVCodecObject*>(codec)->engine()->ready);
        delete codec;
        break;
      }
      ASSERT_EQ(liveAllocationCount(), before) << "after failure " << n;
      ASSERT_LT(n, 100);
    }
    // Engine, coder, two buffers, template (several) and the object itself.
    EXPECT_GE(n, 5);
    EXPECT_EQ(liveAllocationCount(), before);
  }
}

}  // namespace
}  // namespace kelodv
