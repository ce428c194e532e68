#include "engine/frame_template.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/allocation.h"
#include "engine/frame_layout.h"
#include "kelodv/codec.h"

namespace kelodv {
namespace {

using TemplatePtr = AlignedArray<std::uint8_t>;

TemplatePtr build(std::int32_t system, bool professional, bool fiftyMbit) {
  TemplatePtr frame = buildFrameTemplate(system, professional, fiftyMbit);
  EXPECT_TRUE(frame);
  return frame;
}

std::vector<int> bytesAt(const std::uint8_t* frame, int offset, int count) {
  return std::vector<int>(frame + offset, frame + offset + count);
}

TEST(FrameTemplate, Sizes) {
  EXPECT_EQ(frameTemplateBytes(kSystem525, false), 120000);
  EXPECT_EQ(frameTemplateBytes(kSystem625, false), 144000);
  EXPECT_EQ(frameTemplateBytes(kSystem525, true), 240000);
  EXPECT_EQ(frameTemplateBytes(kSystem625, true), 288000);
}

TEST(FrameTemplate, ConsumerHeaderOf525) {
  TemplatePtr t = build(kSystem525, false, false);
  EXPECT_EQ(bytesAt(t.get(), 0, 8),
            (std::vector<int>{0x1F, 0x07, 0x00, 0x3F, 0xF8, 0x78, 0x78, 0x78}));
  // The signal type says 25 Mbit/s 525/60.
  EXPECT_EQ(t.get()[kSignalTypeByte], 0xC0);
}

TEST(FrameTemplate, ProfessionalHeaderOf625) {
  TemplatePtr t = build(kSystem625, true, false);
  EXPECT_EQ(t.get()[3], 0xBF);
  EXPECT_EQ(t.get()[kApplicationIdByte], 0x69);
  EXPECT_EQ(t.get()[kSignalTypeByte], 0xE0);
  EXPECT_EQ(bytesAt(t.get(), 5, 3), (std::vector<int>{0x79, 0x79, 0x79}));
}

TEST(FrameTemplate, PacksOfOddSequencesSitInTheFirstVauxBlock) {
  struct Case {
    std::int32_t system;
    bool professional, fiftyMbit;
    int pc3;
  };
  for (const Case& c : {Case{kSystem525, false, false, 0xC0}, Case{kSystem625, false, false, 0xE0},
                        Case{kSystem625, true, false, 0xE0}, Case{kSystem525, true, true, 0xC4},
                        Case{kSystem625, true, true, 0xE4}}) {
    TemplatePtr t = build(c.system, c.professional, c.fiftyMbit);
    EXPECT_EQ(bytesAt(t.get(), 12243, 5), (std::vector<int>{0x60, 0xFF, 0xFF, c.pc3, 0xFF}));
    EXPECT_EQ(bytesAt(t.get(), 12248, 5),
              (std::vector<int>{0x61, 0x3F, 0xC8, c.system == kSystem625 ? 0xFD : 0xFC, 0xFF}));
  }
}

TEST(FrameTemplate, SubcodeSyncBlocksCarryFrAndTheProfessionalBit) {
  for (bool professional : {false, true}) {
    TemplatePtr t = build(kSystem525, professional, false);
    const std::uint8_t* f = t.get();
    const int pro = professional ? 0x10 : 0;
    EXPECT_EQ(bytesAt(f, 80, 5), (std::vector<int>{0x3F, 0x07, 0x00, 0x80 + pro, 0x00}));
    for (int s = 0; s < 10; ++s) {
      const int fr = s < 5 ? 0x80 : 0;
      for (int d = 0; d < 12; ++d) {
        const std::uint8_t* sync = f + 12000 * s + 80 * (1 + d / 6) + 3 + 8 * (d % 6);
        const bool marked = d == 0 || d == 6 || d == 11;
        EXPECT_EQ(sync[0], marked ? fr + pro : fr + 0x70) << "sequence " << s << " sync " << d;
        EXPECT_EQ(sync[1], d);
        for (int k = 2; k < 8; ++k) EXPECT_EQ(sync[k], 0xFF);
      }
    }
  }
}

TEST(FrameTemplate, LastVideoBlockOfTheLastSequence) {
  TemplatePtr t = build(kSystem525, false, false);
  EXPECT_EQ(bytesAt(t.get(), 9 * 12000 + 149 * 80, 4), (std::vector<int>{0x9F, 0x97, 0x86, 0x08}));
}

TEST(FrameTemplate, VideoPayloadPattern) {
  TemplatePtr t = build(kSystem625, false, false);
  const std::uint8_t* p = t.get() + 7 * 80 + 3;  // first video block
  const std::vector<int> blockHeader = {0x8F, 0x03, 0x49, 0x0D, 0x00};
  EXPECT_EQ(p[0], 0x08);
  for (int k : {1, 15, 29, 43}) EXPECT_EQ(bytesAt(p, k, 5), blockHeader) << k;
  EXPECT_EQ(bytesAt(p, 57, 5), (std::vector<int>{0x00, 0x13, 0x49, 0x0D, 0x00}));
  EXPECT_EQ(bytesAt(p, 67, 5), (std::vector<int>{0x00, 0x23, 0x49, 0x0D, 0x00}));
  // Unlisted bytes are the 0xFF fill.
  EXPECT_EQ(bytesAt(p, 6, 9), std::vector<int>(9, 0xFF));
  EXPECT_EQ(bytesAt(p, 62, 5), std::vector<int>(5, 0xFF));
  EXPECT_EQ(bytesAt(p, 72, 5), std::vector<int>(5, 0xFF));
}

// Walks every DIF block of every kind: identifiers, header payloads, the
// position of the VAUX packs and the all-0xFF audio payloads.
TEST(FrameTemplate, EveryBlockOfEveryKind) {
  struct Kind {
    std::int32_t system;
    bool professional, fiftyMbit;
  };
  for (const Kind& k : {Kind{kSystem525, false, false}, Kind{kSystem625, false, false},
                        Kind{kSystem525, true, false}, Kind{kSystem625, true, false},
                        Kind{kSystem525, true, true}, Kind{kSystem625, true, true}}) {
    SCOPED_TRACE(testing::Message() << "system " << k.system << " professional " << k.professional
                                    << " fiftyMbit " << k.fiftyMbit);
    TemplatePtr t = build(k.system, k.professional, k.fiftyMbit);
    const int n = sequencesPerChannel(k.system);
    const int channels = k.fiftyMbit ? 2 : 1;
    int video = 0, audio = 0;
    for (int c = 0; c < channels; ++c) {
      for (int s = 0; s < n; ++s) {
        const std::uint8_t* sequence = t.get() + kDifSequenceBytes * (n * c + s);
        for (int b = 0; b < kDifBlocksPerSequence; ++b) {
          const std::uint8_t* block = sequence + kDifBlockBytes * b;
          int type, number;
          if (b == 0) {
            type = 0, number = 0;
          } else if (b <= 2) {
            type = 1, number = b - 1;
          } else if (b <= 5) {
            type = 2, number = b - 3;
          } else if ((b - 6) % 16 == 0) {
            type = 3, number = (b - 6) / 16;
          } else {
            type = 4, number = (b - 7) - (b - 6) / 16;
          }
          ASSERT_EQ(block[0], type * 0x20 + 0x1F) << "block " << b;
          ASSERT_EQ(block[1], (s << 4) + (c << 3) + 7) << "block " << b;
          ASSERT_EQ(block[2], number) << "block " << b;
          if (type == 3) {
            ++audio;
            ASSERT_EQ(bytesAt(block, 3, 77), std::vector<int>(77, 0xFF));
          }
          if (type == 4) {
            ++video;
            // Only channel 0 carries the block pattern.
            ASSERT_EQ(block[3], c == 0 ? 0x08 : 0xFF);
          }
        }
        EXPECT_EQ(sequence[3], k.system == kSystem625 ? 0xBF : 0x3F);
        EXPECT_EQ(bytesAt(sequence, 4, 4), k.professional
                                               ? (std::vector<int>{0x69, 0x79, 0x79, 0x79})
                                               : (std::vector<int>{0xF8, 0x78, 0x78, 0x78}));
        EXPECT_EQ(bytesAt(sequence, 8, 72), std::vector<int>(72, 0xFF));
        const int vs = s % 2 == 0 ? 5 * 80 + 3 + 45 : 3 * 80 + 3;
        EXPECT_EQ(sequence[vs], 0x60);
        EXPECT_EQ(sequence[vs + 5], 0x61);
      }
    }
    EXPECT_EQ(video, 135 * n * channels);
    EXPECT_EQ(audio, 9 * n * channels);
  }
}

TEST(FrameTemplate, AllocationFailureLeavesNothingAllocated) {
  const long before = liveAllocationCount();
  for (long n = 0;; ++n) {
    failAllocationsAfter(n);
    TemplatePtr frame = buildFrameTemplate(kSystem625, true, true);
    clearAllocationFailure();
    if (frame) {
      EXPECT_GT(n, 1) << "the builder allocates several buffers";
      break;
    }
    ASSERT_EQ(liveAllocationCount(), before) << "after failure " << n;
  }
  EXPECT_EQ(liveAllocationCount(), before);
}

}  // namespace
}  // namespace kelodv
