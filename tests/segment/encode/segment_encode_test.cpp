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

Encoded encode(SegmentCoder& coder, bool fast, const SegmentInput& in, std::uint8_t fill) {
  Encoded e;
  e.bytes.assign(kSegmentBytes, fill);
  for (int m = 0; m < 5; ++m) {
    e.bytes[80 * m] = static_cast<std::uint8_t>(0x90 + m);  // DIF block ID stand-in
  }
  e.stage =
      fast ? encodeSegmentReportingStage(static_cast<FastSegmentCoder&>(coder), e.bytes.data(),
                                         in.blocks.data(), in.modes, kBudget, in.large, in.activity)
           : encodeSegmentReportingStage(coder, e.bytes.data(), in.blocks.data(), in.modes, kBudget,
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

}  // namespace
}  // namespace kelodv
