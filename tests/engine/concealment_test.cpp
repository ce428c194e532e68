// Decoding with damage finding and concealment: what is found on a table of
// damage cases, that only the damaged macroblocks change, and that every
// kernel level and segment coder gives the same pictures and reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../fuzz/kernel_levels.h"
#include "engine_test_helpers.h"
#include "kelodv/concealment.h"

namespace kelodv::test {
namespace {

namespace pf = pixel_format;

struct Format {
  PixelFormatFlags word;
  std::int32_t fieldGap;
};

// The seam pass mixes the pixels of neighbouring macroblocks.
bool seamPass(const Format& f, std::int32_t chroma) {
  return f.fieldGap == 0 && pf::scale(f.word) == pf::kScaleFull &&
         (chroma == kChroma420 || pf::isFourByte(f.word));
}

// Bytes that differ, so that a failure says how much.
int differences(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

std::int32_t scaleShift(PixelFormatFlags word) {
  return pf::scale(word) == pf::kScaleQuarter ? 2 : pf::scale(word) == pf::kScaleHalf ? 1 : 0;
}

std::size_t pictureBytes(const Format& f, std::int32_t system) {
  const std::int32_t s = scaleShift(f.word);
  return std::size_t(kPictureWidth >> s) * (pf::isFourByte(f.word) ? 4 : 2) *
             std::size_t(pictureHeight(system) >> s) +
         (pf::isFieldSeparated(f.word) ? f.fieldGap : 0);
}

constexpr Format kFormats[] = {
    {pf::kTwoBytePixels | pf::kScaleFull | pf::kLayoutInterleaved, 0},
    {pf::kTwoBytePixels | pf::kScaleHalf | pf::kLayoutFieldsSecondFirst, 0},
    {pf::kTwoBytePixels | pf::kScaleQuarter | pf::kLayoutInterleavedSecondField, 0},
    {pf::kTwoBytePixels | pf::kScaleFull | pf::kLayoutFieldsSecondFirst, 40},
    {pf::kFourBytePixels | pf::kScaleFull | pf::kLayoutFieldsFirstFirst, 24},
    {pf::kFourBytePixels | pf::kScaleHalf | pf::kLayoutInterleavedAlt, 0},
    {pf::kFourBytePixels | pf::kScaleFull | pf::kLayoutInterleaved, 0},
};

struct Decoded {
  int status = 0;
  std::vector<std::uint8_t> picture;
  FrameDamage damage{};
};

Decoded decodeDamaged(DVCodecInterface* codec, const std::vector<std::uint8_t>& frame,
                      const std::vector<std::uint8_t>& lost, const Format& f, std::uint32_t flags) {
  Decoded d;
  d.picture.assign(pictureBytes(f, codec->getSystem()), 0x5A);
  codec->setDecodeFieldGap(f.fieldGap);
  d.damage.lostBlocks = lost.empty() ? nullptr : lost.data();
  d.status = decodeFrameWithDamage(codec, frame.data(), d.picture.data(), f.word, flags, &d.damage);
  return d;
}

bool sameDamage(const FrameDamage& a, const FrameDamage& b) {
  return a.concealedMacroblocks == b.concealedMacroblocks &&
         a.repairedMacroblocks == b.repairedMacroblocks && a.system == b.system &&
         a.chroma == b.chroma && std::memcmp(a.staBlocks, b.staBlocks, sizeof a.staBlocks) == 0 &&
         std::memcmp(a.macroblockDamage, b.macroblockDamage, sizeof a.macroblockDamage) == 0;
}

struct Fixture {
  const char* name;
  std::int32_t system;
};
constexpr Fixture kFixtures[] = {{"bars_525_411", kSystem525},
                                 {"bars_625_420", kSystem625},
                                 {"detail_525_411", kSystem525},
                                 {"detail_625_420", kSystem625},
                                 {"detail_625_411", kSystem625}};

std::vector<std::uint8_t> firstFrame(const Fixture& fx) {
  std::vector<std::uint8_t> dv = readFile(fixturePath(std::string(fx.name) + ".dv"));
  dv.resize(fx.system == kSystem625 ? kFrameBytes625 : kFrameBytes525);
  return dv;
}

// Byte offset of video DIF block k (0..134) of a sequence.
std::size_t videoBlock(int sequence, int k) {
  return std::size_t(sequence) * kDifSequenceBytes + std::size_t(7 + k + k / 15) * kDifBlockBytes;
}

TEST(Concealment, CleanFramesDecodeAsPlainDecodeAndReportNothing) {
  for (const Fixture& fx : kFixtures) {
    SCOPED_TRACE(fx.name);
    const std::vector<std::uint8_t> dv = readFile(fixturePath(std::string(fx.name) + ".dv"));
    const std::size_t frameBytes = fx.system == kSystem625 ? kFrameBytes625 : kFrameBytes525;
    CodecPtr codec = makeCodec(fx.system);
    for (std::size_t at = 0; at + frameBytes <= dv.size(); at += frameBytes) {
      const std::vector<std::uint8_t> frame(dv.begin() + at, dv.begin() + at + frameBytes);
      for (const Format& f : kFormats) {
        const Decoded d = decodeDamaged(codec.get(), frame, {}, f, pf::kByteOrder);
        ASSERT_EQ(d.status, kStatusOk);
        std::vector<std::uint8_t> plain(d.picture.size(), 0x5A);
        ASSERT_EQ(codec->decodeFrame(frame.data(), plain.data(), f.word, pf::kByteOrder), 0);
        EXPECT_EQ(differences(d.picture, plain), 0) << std::hex << f.word;
        EXPECT_EQ(d.damage.concealedMacroblocks, 0);
        EXPECT_EQ(d.damage.staBlocks[0], sequencesPerChannel(fx.system) * 135);
        EXPECT_EQ(d.damage.system, fx.system);
        EXPECT_EQ(d.damage.chroma,
                  std::string(fx.name).find("420") != std::string::npos ? kChroma420 : kChroma411);
      }
    }
  }
}

// One damage case: `count` video DIF blocks of one sequence, `stride` apart,
// are marked lost (and zeroed or not), get an STA code, or have their block
// areas filled with a byte value without being marked.
enum class Action { kLost, kLostZeroed, kSta, kFill };
struct DamageCase {
  const char* name;
  Action action;
  int sequence, count, stride;
  int value;            // STA code or fill byte
  std::uint8_t reason;  // reason each of them must show; 0: none
};

constexpr DamageCase kCases[] = {
    {"40 lost blocks", Action::kLost, 1, 40, 1, 0, kDamageLost},
    {"40 lost zeroed blocks", Action::kLostZeroed, 2, 40, 1, 0, kDamageLost},
    {"25 blocks marked STA 7", Action::kSta, 3, 25, 5, 7, kDamageStaError},
    {"25 blocks marked STA 15", Action::kSta, 4, 25, 5, 15, kDamageStaError},
    {"25 blocks concealed by the recorder (STA 2)", Action::kSta, 5, 25, 5, 2, 0},
    {"10 blocks of 0xFF, not marked", Action::kFill, 6, 10, 7, 0xFF, kDamageInconsistent},
    {"10 zeroed blocks, not marked", Action::kFill, 7, 10, 7, 0, kDamageInconsistent},
};

// Applies the case; returns the macroblocks it damaged (sequence * 135 + k).
std::vector<int> applyCase(const DamageCase& c, std::vector<std::uint8_t>& frame,
                           std::vector<std::uint8_t>& lost) {
  std::vector<int> macroblocks;
  for (int n = 0; n < c.count; ++n) {
    const int k = c.stride * n;
    std::uint8_t* block = frame.data() + videoBlock(c.sequence, k);
    macroblocks.push_back(135 * c.sequence + k);
    switch (c.action) {
      case Action::kLostZeroed:
        std::memset(block, 0, kDifBlockBytes);
        [[fallthrough]];
      case Action::kLost:
        lost[std::size_t(block - frame.data()) / kDifBlockBytes] = 1;
        break;
      case Action::kSta:
        block[3] = static_cast<std::uint8_t>((block[3] & 0xF) | (c.value << 4));
        break;
      case Action::kFill:  // the block areas; STA and QNO stay
        std::memset(block + 4, c.value, kDifPayloadBytes - 1);
        break;
    }
  }
  return macroblocks;
}

TEST(Concealment, DamageCasesConcealAlikeAtEveryKernelLevelAndCoder) {
  // The test spans the levels itself; the masked rerun adds nothing.
  if (std::getenv("KELODV_TEST_CPU_MASK") != nullptr) GTEST_SKIP();
  fuzz::KernelLevelScope restore;
  for (const Fixture& fx : kFixtures) {
    const std::vector<fuzz::LevelCodec> codecs = fuzz::makeLevelCodecs(fx.system);
    ASSERT_GE(codecs.size(), 3u);
    const std::vector<std::uint8_t> clean = firstFrame(fx);
    for (const DamageCase& c : kCases) {
      SCOPED_TRACE(std::string(fx.name) + ": " + c.name);
      std::vector<std::uint8_t> frame = clean;
      std::vector<std::uint8_t> lost(kDamageBlocksPerFrame, 0);
      const std::vector<int> damaged = applyCase(c, frame, lost);
      // Both pixel sizes and the seam pass.
      for (const Format& f : {kFormats[0], kFormats[2], kFormats[6]}) {
        std::vector<Decoded> results;
        for (const fuzz::LevelCodec& lc : codecs) {
          fuzz::selectKernelLevel(lc.mask);
          results.push_back(decodeDamaged(lc.codec.get(), frame, lost, f, 0));
          ASSERT_EQ(results.back().status, kStatusOk);
          EXPECT_EQ(results.back().picture, results[0].picture)
              << "level " << lc.mask << (lc.fastCoder ? " fast" : " portable") << std::hex
              << " format " << f.word;
          EXPECT_TRUE(sameDamage(results.back().damage, results[0].damage)) << lc.mask;
        }
        const FrameDamage& d = results[0].damage;
        const int expected = c.reason != 0 ? c.count : 0;
        // A broken macroblock may look whole to itself and show only in the
        // neighbours whose free bits it took; it is repaired for sharing them.
        for (int m : damaged) {
          if (c.reason == kDamageInconsistent) {
            EXPECT_NE(d.macroblockDamage[m] & (c.reason | kDamageSharedBits), 0) << m;
          } else {
            EXPECT_EQ(d.macroblockDamage[m] & c.reason, c.reason) << m;
          }
        }
        int withReason = 0, repaired = 0;
        for (std::uint8_t r : d.macroblockDamage) {
          withReason += (r & c.reason) != 0;
          repaired += r != 0 && (r & kDamageConcealed) == 0;
        }
        EXPECT_EQ(d.repairedMacroblocks, repaired);
        // Lost and marked blocks are exactly those concealed; broken codes
        // may carry on into the macroblocks that read the segment's free bits.
        if (c.reason & kDamageConcealed) {
          EXPECT_EQ(withReason, expected);
          EXPECT_EQ(d.concealedMacroblocks, expected);
        } else {
          EXPECT_EQ(d.concealedMacroblocks, 0);
          EXPECT_GE(d.repairedMacroblocks, expected);
        }
        // The flat bars keep every block in its own home area: nothing else.
        if (fx.name[0] == 'b') {
          EXPECT_EQ(d.concealedMacroblocks + d.repairedMacroblocks, expected);
        }
        if (c.action == Action::kSta) {
          EXPECT_EQ(d.staBlocks[c.value], c.count);
        }
      }
    }
  }
}

// Bit flips at 1e-4 and 1e-3 and random frames: the plain decode and the
// concealing one agree at every level and with both coders.
TEST(Concealment, FlippedBitsDecodeAlikeAtEveryKernelLevelAndCoder) {
  // The test spans the levels itself; the masked rerun adds nothing.
  if (std::getenv("KELODV_TEST_CPU_MASK") != nullptr) GTEST_SKIP();
  fuzz::KernelLevelScope restore;
  Rng rng(12);
  for (const Fixture& fx : kFixtures) {
    const std::vector<fuzz::LevelCodec> codecs = fuzz::makeLevelCodecs(fx.system);
    ASSERT_GE(codecs.size(), 3u);
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE(std::string(fx.name) + " trial " + std::to_string(trial));
      std::vector<std::uint8_t> frame = firstFrame(fx);
      const int flips = trial < 2 ? 100 : trial < 5 ? 1000 : 0;
      for (int k = 0; k < flips; ++k) {
        frame[rng.range(0, static_cast<int>(frame.size()) - 1)] ^=
            static_cast<std::uint8_t>(1 << rng.range(0, 7));
      }
      // Random video payload, headers kept.
      if (flips == 0) {
        for (int m = 0; m < sequencesPerChannel(fx.system) * 135; ++m) {
          for (int b = 3; b < kDifBlockBytes; ++b) {
            frame[videoBlock(m / 135, m % 135) + b] = static_cast<std::uint8_t>(rng.next());
          }
        }
      }
      const Format& f = kFormats[trial % 7];
      std::vector<std::uint8_t> plain0;
      Decoded damaged0;
      for (const fuzz::LevelCodec& lc : codecs) {
        fuzz::selectKernelLevel(lc.mask);
        lc.codec->setDecodeFieldGap(f.fieldGap);
        std::vector<std::uint8_t> plain(pictureBytes(f, fx.system), 0);
        ASSERT_EQ(lc.codec->decodeFrame(frame.data(), plain.data(), f.word, 0), 0);
        const Decoded damaged = decodeDamaged(lc.codec.get(), frame, {}, f, 0);
        if (&lc == &codecs.front()) {
          plain0 = plain;
          damaged0 = damaged;
          continue;
        }
        EXPECT_EQ(differences(plain, plain0), 0)
            << "level " << lc.mask << (lc.fastCoder ? " fast" : " portable");
        EXPECT_EQ(differences(damaged.picture, damaged0.picture), 0) << lc.mask;
        EXPECT_TRUE(sameDamage(damaged.damage, damaged0.damage)) << lc.mask;
      }
      if (flips >= 100) {
        EXPECT_GT(damaged0.damage.repairedMacroblocks, 0);
      }
    }
  }
}

// With the clean decode as the previous picture, concealment restores the
// clean picture exactly in every macroblock but those repaired in place,
// wherever no seam pass mixes neighbours; without one, it writes the grey
// the decode already put there.
TEST(Concealment, ConcealmentReplacesExactlyTheConcealedMacroblocks) {
  for (const Fixture& fx : kFixtures) {
    CodecPtr codec = makeCodec(fx.system);
    CodecPtr consumer = makeCodec(fx.system);
    const std::vector<std::uint8_t> clean = firstFrame(fx);
    for (const DamageCase& c : kCases) {
      SCOPED_TRACE(std::string(fx.name) + ": " + c.name);
      std::vector<std::uint8_t> frame = clean;
      std::vector<std::uint8_t> lost(kDamageBlocksPerFrame, 0);
      applyCase(c, frame, lost);
      for (const Format& f : kFormats) {
        const Decoded reference = decodeDamaged(codec.get(), clean, {}, f, pf::kByteOrder);
        Decoded d = decodeDamaged(codec.get(), frame, lost, f, pf::kByteOrder);
        ASSERT_EQ(d.status, kStatusOk);
        if (seamPass(f, d.damage.chroma)) continue;
        consumer->setDecodeFieldGap(f.fieldGap);
        std::vector<std::uint8_t> grey = d.picture;
        ASSERT_EQ(concealFromPrevious(consumer.get(), d.damage, nullptr, grey.data(), f.word,
                                      pf::kByteOrder),
                  kStatusOk);
        EXPECT_EQ(differences(grey, d.picture), 0) << std::hex << f.word;

        // What to expect: the clean picture with the repaired macroblocks
        // as decoded (placed by the concealment itself).
        FrameDamage repaired = d.damage;
        for (std::uint8_t& r : repaired.macroblockDamage) {
          r = r != 0 && (r & kDamageConcealed) == 0 ? kDamageReplace : 0;
        }
        repaired.concealedMacroblocks = d.damage.repairedMacroblocks;
        std::vector<std::uint8_t> expected = reference.picture;
        ASSERT_EQ(concealFromPrevious(consumer.get(), repaired, d.picture.data(), expected.data(),
                                      f.word, pf::kByteOrder),
                  kStatusOk);
        ASSERT_EQ(concealFromPrevious(consumer.get(), d.damage, reference.picture.data(),
                                      d.picture.data(), f.word, pf::kByteOrder),
                  kStatusOk);
        EXPECT_EQ(differences(d.picture, expected), 0) << std::hex << f.word;
      }
    }
  }
}

TEST(Concealment, StatusesOfBadCalls) {
  CodecPtr codec = makeCodec(kSystem625);
  CodecPtr other = makeCodec(kSystem525);
  const std::vector<std::uint8_t> frame = firstFrame(kFixtures[1]);
  const Format& f = kFormats[0];
  std::vector<std::uint8_t> picture(pictureBytes(f, kSystem625));
  FrameDamage damage{};
  damage.concealedMacroblocks = 7;
  EXPECT_EQ(decodeFrameWithDamage(nullptr, frame.data(), picture.data(), f.word, 0, &damage),
            kStatusBadArgument);
  EXPECT_EQ(damage.concealedMacroblocks, 0);
  EXPECT_EQ(decodeFrameWithDamage(codec.get(), frame.data(), picture.data(), f.word, 0, nullptr),
            kStatusBadArgument);
  EXPECT_EQ(decodeFrameWithDamage(codec.get(), frame.data(), picture.data(), pf::kTwoBytePixels, 0,
                                  &damage),
            kStatusFiftyMbit);
  EXPECT_EQ(concealFromPrevious(codec.get(), damage, nullptr, picture.data(), f.word, 0),
            kStatusBadArgument);  // the record of a failed decode

  ASSERT_EQ(decodeFrameWithDamage(codec.get(), frame.data(), picture.data(), f.word, 0, &damage),
            kStatusOk);
  EXPECT_EQ(concealFromPrevious(other.get(), damage, nullptr, picture.data(), f.word, 0),
            kStatusBadArgument);  // another system
  EXPECT_EQ(concealFromPrevious(codec.get(), damage, nullptr, nullptr, f.word, 0),
            kStatusBadArgument);
  EXPECT_EQ(concealFromPrevious(codec.get(), damage, nullptr, picture.data(), pf::kScaleFull, 0),
            kStatusFiftyMbit);
  EXPECT_EQ(concealFromPrevious(codec.get(), damage, nullptr, picture.data(), f.word, 0),
            kStatusOk);
}

}  // namespace
}  // namespace kelodv::test
