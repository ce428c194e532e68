#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "encode_test_support.h"

namespace kelodv {
namespace {

using encode_test::newCoder;
using test::Rng;

// Area peaks that give a detail level.
AreaPeaks peaksForLevel(int level) {
  switch (level) {
    case 2:
      return {{9, 9, 9, 3}};
    case 3:
      return {{9, 9, 3, 5}};
    case 4:
      return {{9, 9, 4, 5}};
    case 5:
      return {{9, 9, 9, 15}};
    default:
      return {{9, 9, 9, 16}};
  }
}

struct Classified {
  std::int32_t qno[5];
  std::int32_t classes[30];
};

TEST(FindAreaPeaks, PerAreaMaximaInBothCoders) {
  Rng rng(11);
  auto portable = newCoder(false);
  auto fast = newCoder(true);
  std::vector<std::int16_t> blocks(30 * 64);
  for (int trial = 0; trial < 400; ++trial) {
    for (int i = 0; i < 30; ++i) {
      if (trial % 5 == 4) {
        for (int k = 0; k < 64; ++k) blocks[64 * i + k] = static_cast<std::int16_t>(rng.next());
      } else {
        encode_test::fillBlock(&blocks[64 * i], encode_test::kBlockKinds[(trial + i) % 7], rng);
      }
    }
    AreaPeaks a[30], b[30];
    portable->findAreaPeaks(blocks.data(), a);
    fast->findAreaPeaks(blocks.data(), b);
    for (int i = 0; i < 30; ++i) {
      for (int area = 0; area < 4; ++area) ASSERT_EQ(a[i].peak[area], b[i].peak[area]);
    }
  }
  // The DC takes no part; each area's bounds.
  std::fill(blocks.begin(), blocks.end(), 0);
  blocks[0] = 1000;
  blocks[5] = -7;
  blocks[6] = 8;
  blocks[20] = -9;
  blocks[21] = 10;
  blocks[42] = 11;
  blocks[43] = -32768;
  for (const auto& coder : {portable.get(), fast.get()}) {
    AreaPeaks p[30];
    coder->findAreaPeaks(blocks.data(), p);
    EXPECT_EQ(p[0].peak[0], 7);
    EXPECT_EQ(p[0].peak[1], 9);
    EXPECT_EQ(p[0].peak[2], 11);
    EXPECT_EQ(p[0].peak[3], 32768);
    EXPECT_EQ(p[1].peak[3], 0);
  }
}

class Classify : public ::testing::Test {
 protected:
  void SetUp() override { coder = newCoder(false); }
  // Macroblock 0 gets `levels` (0 = zero activity), the others level 2.
  Classified run(const std::vector<int>& levels, const std::vector<int>& large = {}) {
    LargeCoefficientCount counts[30] = {};
    std::int32_t activity[30];
    AreaPeaks peaks[30];
    for (int i = 0; i < 30; ++i) {
      const int level = i < 6 ? levels[i] : 2;
      activity[i] = level == 0 ? 0 : 100;
      peaks[i] = peaksForLevel(level == 0 ? 6 : level);
    }
    for (const int b : large) counts[b].count = 1;
    Classified c;
    coder->classifySegment(counts, activity, c.qno, c.classes, peaks);
    for (int m = 0; m < 5; ++m) {
      EXPECT_EQ(coder->macroblockStates[m].sta, 0);
      EXPECT_EQ(coder->macroblockStates[m].qno, c.qno[m]);
      for (int b = 0; b < 6; ++b)
        EXPECT_EQ(coder->macroblockStates[m].blockClass[b], c.classes[6 * m + b]);
    }
    return c;
  }
  std::vector<int> classesOf(const Classified& c) { return {c.classes, c.classes + 6}; }
  std::vector<int> largeFlags() {
    return {coder->hasLargeCoefficient, coder->hasLargeCoefficient + 6};
  }
  std::unique_ptr<SegmentCoder> coder;
};

TEST_F(Classify, QnoAndClassesByLevels) {
  struct Case {
    std::vector<int> levels;
    int qno;
    std::vector<int> classes;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0}, 11, {0, 0, 0, 0, 0, 0}},
      {{2, 2, 2, 2, 2, 2}, 7, {0, 0, 0, 0, 0, 0}},
      {{2, 2, 3, 4, 5, 6}, 7, {0, 0, 1, 1, 2, 3}},
      {{2, 3, 4, 2, 2, 2}, 6, {0, 0, 1, 0, 0, 0}},
      {{3, 3, 3, 3, 3, 3}, 5, {0, 0, 0, 0, 0, 0}},
      {{3, 4, 5, 6, 3, 3}, 5, {0, 1, 1, 2, 0, 0}},
      {{3, 5, 3, 3, 3, 3}, 4, {0, 1, 0, 0, 0, 0}},
      {{4, 5, 4, 4, 4, 4}, 3, {0, 1, 0, 0, 0, 0}},
      {{4, 4, 4, 5, 6, 6}, 5, {0, 0, 0, 0, 2, 2}},
      {{5, 6, 5, 5, 5, 5}, 1, {0, 1, 0, 0, 0, 0}},
      {{6, 6, 6, 6, 6, 6}, 2, {1, 1, 1, 1, 1, 1}},
      // Flat blocks among detailed ones are coded as the least detailed.
      {{6, 0, 6, 6, 6, 0}, 2, {1, 1, 1, 1, 1, 1}},
      {{3, 0, 4, 0, 5, 3}, 4, {0, 0, 0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    const Classified out = run(c.levels);
    EXPECT_EQ(out.qno[0], c.qno) << ::testing::PrintToString(c.levels);
    EXPECT_EQ(classesOf(out), c.classes) << ::testing::PrintToString(c.levels);
    EXPECT_EQ(out.qno[1], 7);
  }
}

TEST_F(Classify, PeaksToLevels) {
  // Area-3 peak 5 with area-2 peak 3 is level 3 (alone: QNO 5); with area-2
  // peak 4 it is level 4 (QNO 3).
  LargeCoefficientCount counts[30] = {};
  std::int32_t activity[30];
  std::fill(activity, activity + 30, 1);
  const struct {
    int p2, p3, qno;
  } cases[] = {{9, 0, 7}, {9, 3, 7},  {3, 4, 5},  {3, 7, 5},  {4, 4, 3},
               {0, 8, 1}, {0, 15, 1}, {0, 16, 2}, {0, 900, 2}};
  for (const auto& c : cases) {
    AreaPeaks peaks[30];
    for (auto& p : peaks) p = {{0, 0, c.p2, c.p3}};
    std::int32_t qno[5], classes[30];
    coder->classifySegment(counts, activity, qno, classes, peaks);
    EXPECT_EQ(qno[0], c.qno) << c.p2 << " " << c.p3;
  }
}

TEST_F(Classify, LargeCoefficientsAndPromotion) {
  // Level 6 at spread 4 is promoted to class 3 and flagged.
  Classified out = run({2, 2, 3, 4, 5, 6});
  EXPECT_EQ(largeFlags(), (std::vector<int>{0, 0, 0, 0, 0, 1}));
  // A large block takes class 3 and no part in the levels.
  out = run({4, 4, 4, 4, 4, 2}, {5});
  EXPECT_EQ(out.qno[0], 3);
  EXPECT_EQ(classesOf(out), (std::vector<int>{0, 0, 0, 0, 0, 3}));
  EXPECT_EQ(largeFlags(), (std::vector<int>{0, 0, 0, 0, 0, 1}));
  // Unless no block is eligible: then the large blocks set the levels.
  out = run({0, 0, 5, 0, 6, 0}, {2, 4});
  EXPECT_EQ(out.qno[0], 1);
  EXPECT_EQ(classesOf(out), (std::vector<int>{0, 0, 3, 0, 3, 0}));
  // Large blocks with zero activity alone still get class 3 at a QNO of at
  // most 7.
  out = run({0, 0, 0, 0, 0, 0}, {3});
  EXPECT_LE(out.qno[0], 7);
  EXPECT_EQ(out.classes[3], 3);
}

}  // namespace
}  // namespace kelodv
