// The rate-distortion search on segments made from pixel blocks through the
// forward transforms: what it prices must be what the coder writes, the
// segment must fit, and the decoder must return the values it chose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encode_test_support.h"
#include "kernels/fdct.h"
#include "segment/decode/quant_tables.h"
#include "segment/encode/rd_search.h"
#include "segment/encode/rd_tables.h"

namespace kelodv {
namespace {

using test::Rng;

constexpr int kBudget = 2680;
constexpr int kSegmentBytes = 400;

// Pixel level of block i at row r, column c (16..235 unless stated).
using Pixels = std::function<int(int i, int r, int c, Rng& rng)>;

struct Fixture {
  const char* name;
  Pixels level;
  bool fits;  // the search can fit it into the budget
};

int clampLevel(int v) {
  return v < 1 ? 1 : v > 254 ? 254 : v;
}

const Fixture kFixtures[] = {
    {"flat", [](int i, int, int, Rng&) { return 40 + 5 * i; }, true},
    // A smooth gradient with texture and a little grain, as in photographs.
    {"photo",
     [](int i, int r, int c, Rng& rng) {
       return clampLevel(static_cast<int>(110 + 3 * r + 2 * c +
                                          25 * std::sin(0.8 * c + i) * std::cos(0.6 * r) +
                                          rng.range(-6, 6)));
     },
     true},
    {"noise", [](int, int, int, Rng& rng) { return rng.range(60, 190); }, true},
    // Colour-bar edges: a step at a different column in each block.
    {"bars", [](int i, int, int c, Rng&) { return c < 1 + i % 7 ? 180 : 35; }, true},
    // One-line stripes, which the 2-4-8 transform codes best.
    {"stripes", [](int i, int r, int c, Rng&) { return (r + (i % 2) * c / 4) % 2 ? 200 : 40; },
     true},
    // A one-pixel checkerboard at full swing: more than any choice can fit.
    {"saturated", [](int, int r, int c, Rng&) { return (r + c) % 2 ? 254 : 1; }, false},
};

// Coefficients whole, and in quarters as the encode input gives the search.
struct SegmentInput {
  std::vector<std::int16_t> blocks = std::vector<std::int16_t>(30 * 64);
  std::vector<std::int16_t> alternate = std::vector<std::int16_t>(30 * 64);
  std::vector<std::int16_t> fine = std::vector<std::int16_t>(30 * 64);
  std::vector<std::int16_t> fineAlternate = std::vector<std::int16_t>(30 * 64);
  std::int32_t modes[30] = {};
  LargeCoefficientCount large[30] = {};

  const std::int16_t* fineOrNull(bool quarters) const { return quarters ? fine.data() : nullptr; }
  const std::int16_t* alternateIn(bool quarters) const {
    return quarters ? fineAlternate.data() : alternate.data();
  }
  // Block i's coefficients in the DCT mode chosen for it.
  const std::int16_t* chosen(int i, int mode, bool quarters) const {
    return mode == modes[i] ? (quarters ? fine : blocks).data() + 64 * i
                            : alternateIn(quarters) + 64 * i;
  }
};

// A coefficient's magnitude as the tables take it: quarters round down.
std::int64_t magnitudeOf(int v, bool quarters) {
  return v >= 0 ? v : quarters ? ~v : -v;
}

const std::uint8_t* shiftsOf(const RdBlockChoice& c) {
  return QuantShiftTable[QuantTableIndex[c.qno][4 * c.mode + c.blockClass]];
}

// One segment through the search, with the coder that wrote it.
struct Searched {
  std::unique_ptr<SegmentCoder> coder = encode_test::newCoder(false);
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kSegmentBytes, 0);
  RdSearchState state;
  RdBlockChoice choices[30];

  Searched(const SegmentInput& in, RdEffort effort, bool quarters) {
    encodeSegmentRd(*coder, bytes.data(), in.blocks.data(), in.fineOrNull(quarters),
                    in.alternateIn(quarters), in.modes, in.large, kBudget, effort, &state, choices);
  }
};

// Each effort from whole coefficients and from quarters.
constexpr struct {
  RdEffort effort;
  bool quarters;
} kRuns[] = {{RdEffort::kFast, false},
             {RdEffort::kBest, false},
             {RdEffort::kFast, true},
             {RdEffort::kBest, true}};

SegmentInput makeSegment(const Fixture& f, Rng& rng) {
  SegmentInput in;
  for (int i = 0; i < 30; ++i) {
    std::int16_t samples[64];
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c)
        samples[8 * r + c] = static_cast<std::int16_t>(16 * f.level(i, r, c, rng));
    }
    in.modes[i] = i % 3 == 0 ? 1 : 0;
    for (const int bits : {0, kFineFractionBits}) {
      std::int16_t* given = &(bits != 0 ? in.fine : in.blocks)[64 * i];
      std::int16_t* other = &(bits != 0 ? in.fineAlternate : in.alternate)[64 * i];
      if (in.modes[i] != 0) {
        forwardTransform248(samples, given, bits);
        forwardTransform88(samples, other, bits);
      } else {
        forwardTransform88(samples, given, bits);
        forwardTransform248(samples, other, bits);
      }
    }
    in.large[i].count = encode_test::largeCount(&in.blocks[64 * i]);
  }
  return in;
}

// The loss the search keeps for the frame (which weighs chroma against luma
// in later segments) must be the weighted squared error of the values it
// chose, as the tables take it: the passes that move single values track it
// beside the rate.
void expectLossOfChoices(const SegmentInput& in, bool quarters, const RdBlockChoice* choices,
                         const RdSearchState& state) {
  const int fraction = quarters ? kFineFractionBits : 0;
  const int half = quarters ? 1 : 0;
  double expected[3] = {};
  for (int i = 0; i < 30; ++i) {
    const RdBlockChoice& c = choices[i];
    const std::int16_t* coefficients = in.chosen(i, c.mode, quarters);
    const std::uint8_t* shifts = shiftsOf(c);
    std::int64_t loss = 0;
    for (int k = 1; k < 64; ++k) {
      // Losses are from a quarter's middle.
      const std::int64_t m = magnitudeOf(coefficients[k], quarters);
      const std::int64_t e = m - (std::int64_t{std::abs(c.value[k])} << (shifts[k] + fraction));
      loss += e * (e + half) * rdSetup().weight[c.mode][k];
    }
    expected[i % 6 < 4 ? 0 : i % 6 - 3] += static_cast<double>(loss);
  }
  EXPECT_EQ(state.lumaLoss, expected[0]);
  EXPECT_EQ(state.chromaLoss[0], expected[1]);
  EXPECT_EQ(state.chromaLoss[1], expected[2]);
}

TEST(RdSearch, PricesWhatItCodesFitsAndDecodesToItsChoice) {
  ASSERT_EQ(initGlobalTables(), 0);
  for (const Fixture& f : kFixtures) {
    for (const auto& [effort, quarters] : kRuns) {
      SCOPED_TRACE(testing::Message() << f.name << (effort == RdEffort::kBest ? " best" : " fast")
                                      << (quarters ? " from quarters" : ""));
      Rng rng(7);
      const SegmentInput in = makeSegment(f, rng);
      Searched searched(in, effort, quarters);
      const auto& [coder, bytes, state, choices] = searched;
      // The fast coder (what accelerated levels use) makes a segment that
      // decodes the same; only bits no block string covers may differ.
      {
        auto fastCoder = encode_test::newCoder(true);
        std::vector<std::uint8_t> fastBytes(kSegmentBytes, 0xFF);
        RdSearchState fastState;
        encodeSegmentRd(*fastCoder, fastBytes.data(), in.blocks.data(), in.fineOrNull(quarters),
                        in.alternateIn(quarters), in.modes, in.large, kBudget, effort, &fastState);
        std::vector<std::int16_t> ours(30 * 64), theirs(30 * 64);
        std::uint32_t ourModes = 0, theirModes = 0;
        coder->decodeVideoSegment(bytes.data(), ours.data(), &ourModes);
        coder->decodeVideoSegment(fastBytes.data(), theirs.data(), &theirModes);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(ourModes, theirModes);
      }
      int total = 0, modeChanges = 0;
      std::uint32_t expectedModes = 0;
      for (int i = 0; i < 30; ++i) {
        const RdBlockChoice& c = choices[i];
        EXPECT_EQ(coder->blockBitCount[i] - 12, c.acBits) << "block " << i;
        EXPECT_EQ(coder->macroblockStates[i / 6].qno, c.qno);
        EXPECT_EQ(coder->macroblockStates[i / 6].blockClass[i % 6], c.blockClass);
        if (effort == RdEffort::kFast) {
          EXPECT_EQ(c.mode, in.modes[i]) << "block " << i;
        }
        modeChanges += c.mode != in.modes[i] ? 1 : 0;
        expectedModes |= static_cast<std::uint32_t>(c.mode) << i;
        total += c.acBits;
      }
      // Line stripes code far better in 2-4-8 than in 8-8.
      if (effort == RdEffort::kBest && std::string(f.name) == "stripes") {
        EXPECT_GT(modeChanges, 0);
      }
      // A segment coded exactly keeps no loss.
      if (state.searchedInRow != 0) expectLossOfChoices(in, quarters, choices, state);
      if (!f.fits) continue;
      EXPECT_LE(total, kBudget);
      for (const bool fastDecoder : {false, true}) {
        auto decoder = encode_test::newCoder(fastDecoder);
        std::vector<std::int16_t> decoded(30 * 64);
        std::uint32_t modes = 0;
        decoder->decodeVideoSegment(bytes.data(), decoded.data(), &modes);
        EXPECT_EQ(modes, expectedModes);
        for (int i = 0; i < 30; ++i) {
          const RdBlockChoice& c = choices[i];
          const std::uint8_t* shifts = shiftsOf(c);
          for (int k = 1; k < 64; ++k) {
            ASSERT_EQ(decoded[64 * i + k], c.value[k] * (1 << (6 + shifts[k])))
                << "block " << i << " index " << k;
          }
        }
      }
    }
  }
}

// Rounding leaves a value below 5/8 of a step at 0, and fast codes what
// the rounding gives; only best's coefficient pass raises such a zero to 1,
// and only past half a step, where the 1 loses less than the 0.
TEST(RdSearch, OnlyBestRaisesZerosPastHalfAStep) {
  ASSERT_EQ(initGlobalTables(), 0);
  int raisedByBest = 0;
  for (const auto& [effort, quarters] : kRuns) {
    SCOPED_TRACE(testing::Message() << (effort == RdEffort::kBest ? "best" : "fast")
                                    << (quarters ? " from quarters" : ""));
    const int fraction = quarters ? kFineFractionBits : 0;
    const int half = quarters ? 1 : 0;
    int raised = 0;
    for (const Fixture& f : kFixtures) {
      Rng rng(7);
      const SegmentInput in = makeSegment(f, rng);
      const Searched searched(in, effort, quarters);
      for (int i = 0; i < 30; ++i) {
        const RdBlockChoice& c = searched.choices[i];
        const std::int16_t* coefficients = in.chosen(i, c.mode, quarters);
        const std::uint8_t* shifts = shiftsOf(c);
        for (int k = 1; k < 64; ++k) {
          if (std::abs(c.value[k]) != 1) continue;
          const std::int64_t m = magnitudeOf(coefficients[k], quarters);
          const std::int64_t step = std::int64_t{1} << (shifts[k] + fraction);
          if (8 * m >= 5 * step) continue;
          ++raised;
          EXPECT_GT(2 * m + half, step) << f.name << " block " << i << " index " << k;
        }
      }
    }
    if (effort == RdEffort::kFast) {
      EXPECT_EQ(raised, 0);
    } else {
      raisedByBest += raised;
    }
  }
  EXPECT_GT(raisedByBest, 0);
}

// Within a run of searched segments the exact fit is judged from the
// search's tables instead of by coding: the segment must come out the same.
TEST(RdSearch, ExactFitJudgedFromTheTablesCodesTheSame) {
  ASSERT_EQ(initGlobalTables(), 0);
  for (const Fixture& f : kFixtures) {
    for (const auto& [effort, quarters] : kRuns) {
      SCOPED_TRACE(testing::Message() << f.name << (effort == RdEffort::kBest ? " best" : " fast")
                                      << (quarters ? " from quarters" : ""));
      Rng rng(7);
      const SegmentInput in = makeSegment(f, rng);
      std::vector<std::uint8_t> bytes[2];
      for (int run = 0; run < 2; ++run) {
        auto coder = encode_test::newCoder(false);
        bytes[run].assign(kSegmentBytes, 0);
        RdSearchState state;
        state.searchedInRow = run == 0 ? 0 : 1000;
        EXPECT_EQ(state.tryExactFirst(), run == 0);
        encodeSegmentRd(*coder, bytes[run].data(), in.blocks.data(), in.fineOrNull(quarters),
                        in.alternateIn(quarters), in.modes, in.large, kBudget, effort, &state);
      }
      EXPECT_EQ(bytes[0], bytes[1]);
    }
  }
}

// The coefficient pass may raise values after the fill has spent the
// budget: whatever fits at fast effort must still fit at best, over budgets
// that leave the fill little or much room, and over enough segments to
// reach the rare ones where going back to the filled values matters (a
// fault there was seen first at seeds past 20).
TEST(RdSearch, BestFitsWhereFastFits) {
  ASSERT_EQ(initGlobalTables(), 0);
  int compared = 0;
  for (const Fixture& f : kFixtures) {
    if (!f.fits) continue;
    for (const bool quarters : {false, true}) {
      for (int seed = 0; seed < 32; ++seed) {
        Rng rng(100 + seed);
        const SegmentInput in = makeSegment(f, rng);
        for (const int budget : {2680, 2300, 1900, 1500, 1100, 700}) {
          int total[2] = {};
          for (const RdEffort effort : {RdEffort::kFast, RdEffort::kBest}) {
            auto coder = encode_test::newCoder(false);
            std::vector<std::uint8_t> bytes(kSegmentBytes, 0);
            RdSearchState state;
            RdBlockChoice choices[30];
            encodeSegmentRd(*coder, bytes.data(), in.blocks.data(), in.fineOrNull(quarters),
                            in.alternateIn(quarters), in.modes, in.large, budget, effort, &state,
                            choices);
            for (const RdBlockChoice& c : choices) total[effort == RdEffort::kBest] += c.acBits;
          }
          if (total[0] > budget) continue;
          ++compared;
          EXPECT_LE(total[1], budget) << f.name << (quarters ? " from quarters" : "") << " seed "
                                      << seed << " budget " << budget;
        }
      }
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace kelodv
