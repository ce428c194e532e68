#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "segment/encode/rate_control.h"

namespace kelodv {
namespace {

struct Options {
  std::vector<std::vector<int>> rate, loss;
};

std::vector<int> select(int available, const Options& o) {
  const int n = static_cast<int>(o.rate.size());
  std::int32_t rate[30][kMaxClassOptions] = {}, loss[30][kMaxClassOptions] = {}, count[30] = {};
  for (int k = 0; k < n; ++k) {
    count[k] = static_cast<int>(o.rate[k].size());
    for (int j = 0; j < count[k]; ++j) {
      rate[k][j] = o.rate[k][j];
      loss[k][j] = o.loss[k][j];
    }
  }
  std::int32_t offsets[30];
  std::fill(offsets, offsets + 30, -1);
  selectClassOffsets(available, loss, rate, count, n, offsets);
  return {offsets, offsets + n};
}

TEST(QuantisationLoss, PerNonzeroCoefficient) {
  EXPECT_EQ(quantisationLoss(0, 0), 0);
  EXPECT_EQ(quantisationLoss(100, 0), 0);
  EXPECT_EQ(quantisationLoss(5, 1), 320);
  EXPECT_EQ(quantisationLoss(10, 3), 213);
}

// The quotient by multiply equals the division for every count, at the top
// of the magnitude range (where the reciprocal's rounding error is largest)
// and at the bottom.
TEST(QuantisationLoss, EqualsTheDivisionOverTheWholeRange) {
  constexpr std::int32_t kTop = 63 * 32768;
  for (std::int32_t n = 1; n <= 63; ++n) {
    const auto check = [n](std::int32_t from, std::int32_t to) {
      for (std::int32_t zeroed = from; zeroed <= to; ++zeroed) {
        ASSERT_EQ(quantisationLoss(zeroed, n), zeroed * 64 / n) << zeroed << " / " << n;
      }
    };
    check(0, 2000);
    check(kTop - 2000, kTop);
  }
}

TEST(SelectClassOffsets, HandMadeTables) {
  const Options three{{{200, 150, 120, 100}, {180, 130}, {90}}, {{0, 10, 40, 90}, {0, 50}, {7}}};
  // The finest options fit: least loss everywhere.
  EXPECT_EQ(select(470, three), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(select(10000, three), (std::vector<int>{0, 0, 0}));
  // The coarsest do not fit: coarsest everywhere.
  EXPECT_EQ(select(319, three), (std::vector<int>{3, 1, 0}));
  // In between, the cheapest loss per bit saved is taken first, and the
  // result fits.
  for (int available = 320; available < 470; available += 7) {
    const std::vector<int> choice = select(available, three);
    int rate = 0;
    for (int k = 0; k < 3; ++k) rate += three.rate[k][choice[k]];
    EXPECT_LE(rate, available) << available;
  }
  EXPECT_EQ(select(420, three), (std::vector<int>{1, 0, 0}));
  // Single options are kept whatever the room.
  const Options single{{{300}, {200}}, {{50}, {0}}};
  EXPECT_EQ(select(100, single), (std::vector<int>{0, 0}));
  EXPECT_EQ(select(1000, single), (std::vector<int>{0, 0}));
  // No candidates at all.
  EXPECT_TRUE(select(0, Options{}).empty());
}

TEST(SelectClassOffsets, FitsWhenTheSearchFindsNoFeasibleMultiplier) {
  // Options of a segment of mixed noise in its QNO steps: the search ends on
  // the infeasible side, yet every coarsest option together fits.
  const Options segment{
      {{155, 51, 18, 4},     {526, 401, 339, 198}, {167, 39, 17, 4},     {88, 63, 51, 29},
       {177, 48, 12, 4},     {122, 101, 83, 52},   {98, 82, 61, 51},     {47, 45, 40, 39},
       {148, 79, 15, 4},     {4, 4, 4, 4},         {248, 182, 106, 72},  {236, 160, 96, 67},
       {226, 94, 70, 47},    {495, 366, 304, 205}, {162, 43, 11, 4},     {535, 392, 321, 210},
       {229, 118, 102, 53},  {157, 28, 9, 4},      {185, 105, 55, 4},    {274, 159, 104, 70},
       {607, 450, 398, 281}, {47, 41, 40, 37},     {70, 51, 28, 22},     {548, 412, 367, 271},
       {599, 450, 404, 284}, {108, 82, 68, 33},    {612, 474, 436, 308}, {4, 4, 4, 4},
       {205, 104, 44, 4},    {589, 451, 414, 297}},
      {{52, 154, 201, 226}, {0, 7, 30, 508},     {48, 181, 208, 225}, {0, 74, 74, 576},
       {43, 192, 236, 245}, {8, 40, 80, 320},    {0, 53, 53, 53},     {21, 21, 21, 21},
       {57, 121, 187, 200}, {0, 0, 0, 0},        {26, 77, 159, 200},  {38, 104, 167, 219},
       {41, 164, 187, 251}, {6, 27, 78, 306},    {41, 169, 217, 222}, {8, 27, 66, 434},
       {41, 136, 150, 233}, {52, 201, 216, 220}, {34, 91, 142, 215},  {28, 90, 164, 206},
       {5, 5, 5, 82},       {80, 80, 80, 80},    {0, 0, 256, 345},    {4, 17, 29, 148},
       {1, 4, 16, 110},     {0, 0, 0, 243},      {4, 13, 25, 120},    {0, 0, 0, 0},
       {27, 112, 184, 235}, {5, 15, 19, 115}}};
  const int available = 2680;
  const std::vector<int> choice = select(available, segment);
  ASSERT_EQ(choice.size(), segment.rate.size());
  int rate = 0, coarsest = 0;
  for (std::size_t k = 0; k < choice.size(); ++k) {
    rate += segment.rate[k][choice[k]];
    coarsest += segment.rate[k].back();
  }
  EXPECT_LE(coarsest, available);
  EXPECT_LE(rate, available);
}

}  // namespace
}  // namespace kelodv
