#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encode_test_support.h"
#include "segment/decode/quant_tables.h"
#include "segment/decode/vlc_table.h"
#include "segment/encode/encode_segment.h"

namespace kelodv {
namespace {

using encode_test::BlockKind;
using encode_test::newCoder;
using test::Rng;

constexpr int kBudget = 2680;
constexpr int kSegmentBytes = 400;
const int kAreaBits[6] = {112, 112, 112, 112, 80, 80};

struct SegmentInput {
  std::vector<std::int16_t> blocks = std::vector<std::int16_t>(30 * 64);
  std::int32_t modes[30] = {};
  LargeCoefficientCount large[30] = {};
  std::int32_t activity[30] = {};

  void finish() {
    for (int i = 0; i < 30; ++i) {
      large[i].count = encode_test::largeCount(&blocks[64 * i]);
      int sum = 0;
      for (int k = 1; k < 64; ++k) sum += std::abs(blocks[64 * i + k]);
      activity[i] = sum;
    }
  }
};

SegmentInput makeSegment(Rng& rng, const std::vector<BlockKind>& kinds) {
  SegmentInput in;
  for (int i = 0; i < 30; ++i) {
    encode_test::fillBlock(&in.blocks[64 * i], kinds[i % kinds.size()], rng);
    in.modes[i] = rng.range(0, 1);
  }
  in.finish();
  return in;
}

struct Encoded {
  std::vector<std::uint8_t> bytes;
  int stage;
  MacroblockCodingState states[5];
  std::int32_t bitCount[30];
};

Encoded encode(SegmentCoder& coder, bool fast, const SegmentInput& in, std::uint8_t fill,
               std::int32_t budget = kBudget) {
  Encoded e;
  e.bytes.assign(kSegmentBytes, fill);
  for (int m = 0; m < 5; ++m) {
    e.bytes[80 * m] = static_cast<std::uint8_t>(0x90 + m);  // DIF block ID stand-in
  }
  e.stage =
      fast ? encodeSegmentReportingStage(static_cast<FastSegmentCoder&>(coder), e.bytes.data(),
                                         in.blocks.data(), in.modes, budget, in.large, in.activity)
           : encodeSegmentReportingStage(coder, e.bytes.data(), in.blocks.data(), in.modes, budget,
                                         in.large, in.activity);
  std::memcpy(e.states, coder.macroblockStates, sizeof e.states);
  std::memcpy(e.bitCount, coder.blockBitCount, sizeof e.bitCount);
  return e;
}

// Bits of each block string that the three placement passes store.
std::vector<int> placedBits(const std::int32_t* length) {
  std::vector<int> placed(30, 0), fill(30, 0);
  const auto put = [&](int block, int area) {
    const int n = std::min(length[block] - placed[block], kAreaBits[area % 6] - fill[area]);
    placed[block] += n;
    fill[area] += n;
  };
  for (int i = 0; i < 30; ++i) put(i, i);
  for (int i = 0; i < 30; ++i) {
    for (int a = 6 * (i / 6); a < 6 * (i / 6) + 6; ++a) put(i, a);
  }
  for (int i = 0; i < 30; ++i) {
    for (int a = 0; a < 30; ++a) put(i, a);
  }
  return placed;
}

// Length of the code of a nonzero magnitude after `run` zeros, from the code
// rules: a direct code, or a zero-run code (or run escape) and an amplitude
// code (or amplitude escape).
int codeLength(int run, int a) {
  const auto length = [](int r, int amp) { return VlcPackedCode[r][amp] >> 16; };
  if (run <= VlcMaxRun[a]) return length(run, a);
  int bits = run >= 7 ? 13 : run > 0 ? length(run - 1, 0) : 0;
  return bits + (a >= 23 ? 16 : length(0, a));
}

std::int16_t low16(int v) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF));
}

// What the decoder must deliver: every coefficient whose code lies within
// the placed prefix, dequantised, in scan order.
void expectedSegment(const SegmentInput& in, const Encoded& e, std::vector<std::int16_t>* out,
                     std::uint32_t* modeWord) {
  out->assign(30 * 64, 0);
  *modeWord = 0;
  const std::vector<int> placed = placedBits(e.bitCount);
  for (int i = 0; i < 30; ++i) {
    const std::int16_t* block = &in.blocks[64 * i];
    std::int16_t* dst = out->data() + 64 * i;
    const int mode = in.modes[i] != 0;
    const int cls = e.states[i / 6].blockClass[i % 6];
    const std::uint8_t* shifts =
        QuantShiftTable[QuantTableIndex[e.states[i / 6].qno][4 * mode + cls]];
    const int dc = (block[0] & 0x1FF) >= 256 ? (block[0] & 0x1FF) - 512 : (block[0] & 0x1FF);
    dst[0] = low16(dc * 64);
    *modeWord |= static_cast<std::uint32_t>(mode) << i;
    int position = 12, run = 0;
    for (int k = 1; k < 64; ++k) {
      const int c = block[k];
      const int a = std::min((c < 0 ? -c : c) >> shifts[k], 255);
      if (a == 0) {
        ++run;
        continue;
      }
      position += codeLength(run, a);
      run = 0;
      if (position > placed[i]) break;
      dst[k] = low16((c < 0 ? -a : a) * (1 << (6 + shifts[k])));
    }
  }
}

int acBits(const Encoded& e) {
  int total = 0;
  for (const int n : e.bitCount) total += n - 12;
  return total;
}

// Decodes with both decoders and checks against the expectation, the
// STA/QNO bytes and the untouched DIF block IDs.
void expectDecodes(const SegmentInput& in, const Encoded& e) {
  std::vector<std::int16_t> expected;
  std::uint32_t expectedModes;
  expectedSegment(in, e, &expected, &expectedModes);
  for (const bool fast : {false, true}) {
    auto decoder = newCoder(fast);
    std::vector<std::int16_t> decoded(30 * 64, 0);
    std::uint32_t modes = 0xDEADBEEF;
    decoder->decodeVideoSegment(e.bytes.data(), decoded.data(), &modes);
    ASSERT_EQ(modes, expectedModes);
    for (int i = 0; i < 30; ++i) {
      ASSERT_TRUE(std::equal(decoded.begin() + 64 * i, decoded.begin() + 64 * i + 64,
                             expected.begin() + 64 * i))
          << "block " << i << (fast ? " (fast decoder)" : "") << ", stage " << e.stage
          << ", length " << e.bitCount[i];
    }
  }
  for (int m = 0; m < 5; ++m) {
    EXPECT_EQ(e.bytes[80 * m], 0x90 + m);
    EXPECT_EQ(e.bytes[80 * m + 3], e.states[m].qno);  // STA 0
  }
}

// The fast encoder writes what the portable one writes, except that home
// areas with strings shorter than 64 bits get zeros up to bit 63 where no
// later piece goes.
void expectFastMatchesPortable(const Encoded& portable, const Encoded& fast) {
  ASSERT_EQ(portable.stage, fast.stage);
  ASSERT_EQ(0, std::memcmp(portable.bitCount, fast.bitCount, sizeof portable.bitCount));
  ASSERT_EQ(0, std::memcmp(portable.states, fast.states, sizeof portable.states));
  std::vector<bool> tail(kSegmentBytes * 8, false);
  for (int i = 0; i < 30; ++i) {
    const int first = (80 * (i / 6) + 3 + BlockAreaStarts25[i % 6]) * 8;
    for (int b = portable.bitCount[i]; b < 64; ++b) tail[first + b] = true;
  }
  for (int bit = 0; bit < kSegmentBytes * 8; ++bit) {
    const bool p = (portable.bytes[bit >> 3] >> (7 - (bit & 7))) & 1;
    const bool f = (fast.bytes[bit >> 3] >> (7 - (bit & 7))) & 1;
    if (p != f) {
      ASSERT_TRUE(tail[bit] && !f) << "bit " << bit;
    }
  }
}

class SegmentEncode : public ::testing::Test {
 protected:
  void SetUp() override {
    test::requireGlobalTables();
    portable = newCoder(false);
    fast = newCoder(true);
  }
  // Encodes with both coders over a 0xFF background, checks decoding,
  // agreement and the budget; returns the portable result.
  Encoded check(const SegmentInput& in) {
    const Encoded p = encode(*portable, false, in, 0xFF);
    const Encoded f = encode(*fast, true, in, 0xFF);
    expectDecodes(in, p);
    expectDecodes(in, f);
    expectFastMatchesPortable(p, f);
    // Over a zero background the two are byte-identical.
    EXPECT_EQ(encode(*portable, false, in, 0).bytes, encode(*fast, true, in, 0).bytes);
    if (p.stage != kStageCoarsestFallback) {
      EXPECT_LE(acBits(p), kBudget);
    }
    return p;
  }
  std::unique_ptr<SegmentCoder> portable, fast;
};

TEST_F(SegmentEncode, RandomAndStructuredSegmentsDecodeAsChosen) {
  Rng rng(31337);
  const std::vector<std::vector<BlockKind>> structured = {
      {BlockKind::flat},        {BlockKind::smallNoise},
      {BlockKind::mediumNoise}, {BlockKind::largeNoise},
      {BlockKind::saturated},   {BlockKind::stripes},
      {BlockKind::sparse},      {BlockKind::flat, BlockKind::largeNoise, BlockKind::sparse},
  };
  int stages[5] = {};
  for (const auto& kinds : structured) {
    for (int trial = 0; trial < 4; ++trial) ++stages[check(makeSegment(rng, kinds)).stage];
  }
  for (int trial = 0; trial < 150; ++trial) {
    std::vector<BlockKind> kinds(30);
    for (auto& k : kinds) k = encode_test::kBlockKinds[rng.range(0, 6)];
    ++stages[check(makeSegment(rng, kinds)).stage];
  }
  for (int s = 1; s <= 4; ++s) EXPECT_GT(stages[s], 0) << "stage " << s;
}

// Mixed moderate detail, where most segments need classes or QNOs revised:
// each must end within the budget.
TEST_F(SegmentEncode, RevisedSegmentsFitTheBudget) {
  Rng rng(1);
  int revised = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    SegmentInput in;
    const int amplitude = rng.range(1, 80);
    for (int i = 0; i < 30; ++i) {
      std::int16_t* b = &in.blocks[64 * i];
      const int kind = rng.range(0, 6);
      if (kind < 4) {
        encode_test::fillBlock(b, encode_test::kBlockKinds[kind], rng);
      } else {
        b[0] = static_cast<std::int16_t>(rng.range(-256, 255));
        for (int k = 1; k < 64; ++k) {
          b[k] = static_cast<std::int16_t>(rng.range(-amplitude, amplitude) * 8 / (k / 8 + 1));
        }
      }
      in.modes[i] = rng.range(0, 1);
    }
    in.finish();
    const Encoded e = check(in);
    revised += e.stage == kStageClassChanges || e.stage == kStageQnoSteps ? 1 : 0;
  }
  EXPECT_GT(revised, 500);
}

// Inputs no encode input kernel delivers: any coefficients, mode values,
// counts that disagree with the blocks, any budget. The coder must stay
// inside its buffers and still write what it chose.
TEST_F(SegmentEncode, ArbitraryInputIsCodedSafely) {
  Rng rng(666);
  for (int trial = 0; trial < 200; ++trial) {
    SegmentInput in;
    for (auto& c : in.blocks) c = static_cast<std::int16_t>(rng.next());
    for (int i = 0; i < 30; ++i) {
      in.modes[i] = static_cast<std::int32_t>(rng.next() * 2654435761u);
      in.large[i].count = rng.range(-2, 2);
      in.activity[i] = rng.range(0, 2) == 0 ? 0 : static_cast<std::int32_t>(rng.next());
    }
    const std::int32_t budget = rng.range(-5000, 10000);
    for (const bool useFast : {false, true}) {
      const Encoded e = encode(useFast ? *fast : *portable, useFast, in, 0x5A, budget);
      expectDecodes(in, e);
    }
  }
}

// Thirty blocks whose peaks put every macroblock at QNO 7, class 0 (shift 0
// over scan 1..20): 17 magnitudes of 3 code as 85 bits, 16 of 3 and one of 5
// as 86; 20 blocks of the first kind and 10 of the second total exactly
// 2680 AC bits.
SegmentInput exactFitSegment() {
  SegmentInput in;
  for (int i = 0; i < 30; ++i) {
    std::int16_t* b = &in.blocks[64 * i];
    b[0] = static_cast<std::int16_t>(i * 7 - 100);
    for (int k = 1; k <= 17; ++k) b[k] = (k + i) % 2 ? 3 : -3;
    if (i % 3 == 0) b[17] = -5;
    in.modes[i] = i % 2;
  }
  in.finish();
  return in;
}

TEST_F(SegmentEncode, ExactFitStandsAndOneMoreBitRevises) {
  SegmentInput in = exactFitSegment();
  Encoded e = check(in);
  EXPECT_EQ(e.stage, kStageFirstCoding);
  EXPECT_EQ(acBits(e), kBudget);
  for (const auto& s : e.states) {
    EXPECT_EQ(s.qno, 7);
    for (const int c : s.blockClass) EXPECT_EQ(c, 0);
  }
  // One more bit (5 -> 7 costs 7 bits instead of 6): the colour-difference
  // blocks, over their 68 bits, move to coarser classes; the others keep
  // their first coding.
  in.blocks[64 * 0 + 17] = -7;
  e = check(in);
  EXPECT_EQ(e.stage, kStageClassChanges);
  int moved = 0;
  for (int i = 0; i < 30; ++i) {
    const int c = e.states[i / 6].blockClass[i % 6];
    if (i % 6 < 4) {
      EXPECT_EQ(c, 0) << i;
    }
    moved += c > 0 ? 1 : 0;
    EXPECT_EQ(e.states[i / 6].qno, 7);
  }
  EXPECT_GT(moved, 0);
}

// Uniform noise of one amplitude over every AC coefficient; macroblock 0 flat
// when asked, so that it starts far above the others' QNO.
SegmentInput noiseSegment(int amplitude, bool flatFirstMacroblock, std::uint64_t seed) {
  Rng rng(seed);
  SegmentInput in;
  for (int i = 0; i < 30; ++i) {
    std::int16_t* b = &in.blocks[64 * i];
    b[0] = static_cast<std::int16_t>(rng.range(-256, 255));
    if (flatFirstMacroblock && i < 6) continue;
    for (int k = 1; k < 64; ++k) b[k] = static_cast<std::int16_t>(rng.range(-amplitude, amplitude));
    in.modes[i] = rng.range(0, 1);
  }
  in.finish();
  return in;
}

// QNOs after the steps are the first choice lowered by one common count and
// held at 0.
void expectCommonQnoSteps(SegmentCoder& coder, const SegmentInput& in, const Encoded& e) {
  AreaPeaks peaks[30];
  std::int32_t first[5], classes[30];
  coder.findAreaPeaks(in.blocks.data(), peaks);
  coder.classifySegment(in.large, in.activity, first, classes, peaks);
  int steps = 0;
  for (int m = 0; m < 5; ++m) steps = std::max(steps, first[m] - e.states[m].qno);
  ASSERT_GT(steps, 0);
  for (int m = 0; m < 5; ++m) EXPECT_EQ(e.states[m].qno, std::max(0, first[m] - steps)) << m;
}

TEST_F(SegmentEncode, QnoStepsAndTheCoarsestFallback) {
  struct Case {
    int amplitude;
    bool flatFirst;
    int stage;
    int finalQno;  // of macroblocks 1..4
  };
  const Case cases[] = {
      // From QNO 2 down to 0.
      {30, false, kStageQnoSteps, 0},
      // The flat macroblock starts at 11 and ends two steps lower.
      {35, true, kStageQnoSteps, 0},
      // Eleven steps: the others wait at 0 until the flat one gets there.
      {60, false, kStageCoarsestFallback, 0},
      {60, true, kStageCoarsestFallback, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amplitude);
    const SegmentInput in = noiseSegment(c.amplitude, c.flatFirst, 77);
    const Encoded e = check(in);
    EXPECT_EQ(e.stage, c.stage);
    expectCommonQnoSteps(*portable, in, e);
    for (int m = 1; m < 5; ++m) EXPECT_EQ(e.states[m].qno, c.finalQno);
    if (c.stage == kStageCoarsestFallback) {
      EXPECT_GT(acBits(e), kBudget);
      for (const auto& s : e.states) {
        EXPECT_EQ(s.qno, 0);
        for (const int cls : s.blockClass) EXPECT_EQ(cls, 3);
      }
    }
  }
}

TEST_F(SegmentEncode, LargeCoefficientsKeepClassThree) {
  Rng rng(4);
  SegmentInput in = noiseSegment(60, false, 5);
  for (int k = 1; k < 64; k += 9) in.blocks[64 * 8 + k] = 900;
  in.finish();
  const Encoded e = check(in);
  EXPECT_GE(e.stage, kStageQnoSteps);
  EXPECT_EQ(e.states[1].blockClass[2], 3);
}

TEST(CollectCandidates, LimitsAndOptionCounts) {
  std::int32_t bits[30];
  std::uint8_t large[30] = {};
  MacroblockCodingState states[5] = {};
  for (int i = 0; i < 30; ++i) bits[i] = i % 6 < 4 ? 100 : 68;
  int candidate[30];
  std::int32_t options[30], settled = 0;
  EXPECT_EQ(collectCandidates(bits, large, states, candidate, options, &settled), 0);
  EXPECT_EQ(settled, 2680);
  // One bit over the home area: 101 for luminance, 69 for colour difference.
  bits[1] = 101;
  bits[10] = 69;
  bits[11] = 69;
  bits[12] = 101;
  bits[13] = 101;
  bits[14] = 101;
  states[1].blockClass[5] = 2;
  states[2].blockClass[0] = 1;
  states[2].blockClass[1] = 3;
  large[14] = 1;
  ASSERT_EQ(collectCandidates(bits, large, states, candidate, options, &settled), 6);
  EXPECT_EQ(std::vector<int>(candidate, candidate + 6), (std::vector<int>{1, 10, 11, 12, 13, 14}));
  EXPECT_EQ(std::vector<int>(options, options + 6), (std::vector<int>{4, 4, 2, 3, 1, 1}));
  EXPECT_EQ(settled, 2680 - 4 * 100 - 2 * 68);
}

}  // namespace
}  // namespace kelodv
