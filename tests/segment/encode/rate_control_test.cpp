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

}  // namespace
}  // namespace kelodv
