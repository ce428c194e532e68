#include "segment/decode/quant_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "common/allocation.h"
#include "segment/decode/vlc_table.h"

namespace kelodv {
namespace {

class QuantTables : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(buildVlcTables(), 0); }
};

TEST_F(QuantTables, ScanOrdersArePermutationsWithMatchingAreas) {
  struct Order {
    const std::uint8_t* scan;
    const std::int8_t* area;
  };
  for (const Order& o : {Order{Zigzag88, PositionArea88}, Order{Scan248, PositionArea248}}) {
    bool seen[64] = {};
    for (int k = 0; k < 64; ++k) {
      ASSERT_LT(o.scan[k], 64);
      EXPECT_FALSE(seen[o.scan[k]]) << k;
      seen[o.scan[k]] = true;
      // The areas fall on the same scan ranges in both modes.
      EXPECT_EQ(o.area[o.scan[k]], ScanArea[k]) << k;
    }
  }
  EXPECT_EQ(ScanArea[0], -1);
  for (int a = 0; a < 4; ++a) {
    for (int k = kAreaFirstScan[a]; k < kAreaFirstScan[a + 1]; ++k) EXPECT_EQ(ScanArea[k], a) << k;
  }
}

TEST_F(QuantTables, ShiftsFollowQnoClassAndArea) {
  // Row of log2 steps by QNO and class, and the nine rows by area.
  const int row[16][4] = {
      {5, 7, 8, 8}, {5, 6, 8, 7}, {4, 6, 7, 7}, {4, 5, 7, 6}, {3, 5, 6, 6}, {3, 4, 6, 5},
      {2, 4, 5, 5}, {2, 3, 5, 4}, {1, 3, 4, 4}, {0, 2, 4, 3}, {0, 2, 3, 3}, {0, 1, 3, 2},
      {0, 0, 2, 2}, {0, 0, 2, 1}, {0, 0, 1, 0}, {0, 0, 0, 0},
  };
  const int shift[9][4] = {
      {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 2}, {1, 1, 2, 2},
      {1, 2, 2, 3}, {2, 2, 3, 3}, {2, 3, 3, 4}, {3, 3, 4, 4},
  };
  for (int qno = 0; qno < 16; ++qno) {
    for (int mode = 0; mode < 2; ++mode) {
      for (int c = 0; c < 4; ++c) {
        const int t = QuantTableIndex[qno][4 * mode + c];
        ASSERT_TRUE(t >= 0 && t < kQuantTables);
        EXPECT_EQ(t % 9, row[qno][c]);
        EXPECT_EQ(t / 9, (mode == 1 ? 0 : 1) + (c == 3 ? 2 : 0));
        const std::uint8_t* q = QuantShiftTable[t];
        EXPECT_EQ(q[0], 0);
        for (int k = 1; k < 64; ++k) {
          // Class 3 doubles every step.
          ASSERT_EQ(q[k], shift[row[qno][c]][ScanArea[k]] + (c == 3 ? 1 : 0))
              << "qno " << qno << " class " << c << " scan " << k;
        }
      }
    }
  }
  const std::int32_t first[8] = {14, 16, 17, 35, 5, 7, 8, 26};
  const std::int32_t last[8] = {9, 9, 9, 27, 0, 0, 0, 18};
  EXPECT_EQ(std::memcmp(QuantTableIndex[0], first, sizeof first), 0);
  EXPECT_EQ(std::memcmp(QuantTableIndex[15], last, sizeof last), 0);
}

TEST_F(QuantTables, DequantTablesAddSixAndShareOneAlignedBuffer) {
  for (int t = 0; t < kQuantTables; ++t) {
    for (int k = 0; k < 64; ++k) ASSERT_EQ(DequantShiftTable[t][k], QuantShiftTable[t][k] + 6);
    // The two DCT modes share area ranges, so their tables agree.
    const int other = (t / 9) % 2 == 0 ? t + 9 : t - 9;
    EXPECT_EQ(std::memcmp(QuantShiftTable[t], QuantShiftTable[other], 64), 0) << t;
    EXPECT_EQ(QuantShiftTable[t], QuantShiftTable[0] + 64 * t);
    EXPECT_EQ(DequantShiftTable[t], DequantShiftTable[0] + 64 * t);
  }
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(QuantShiftTable[0]) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(DequantShiftTable[0]) % 16, 0u);

  // QNO 0, class 0: 64 times the value, steps 2, 4, 4, 8 by area.
  for (int mode = 0; mode < 2; ++mode) {
    const std::int16_t* d = DequantShiftTable[QuantTableIndex[0][4 * mode]];
    EXPECT_EQ(d[0], 6);
    for (int k = 1; k < 64; ++k) EXPECT_EQ(d[k], k <= 5 ? 7 : k <= 42 ? 8 : 9) << k;
  }
}

TEST(BlockAreas, LieInThePayloadAfterTheQnoByte) {
  // Counted from byte 3 of the DIF block, byte 0 being STA/QNO. At 25 Mbit/s
  // the six block areas cover bytes 1..76 exactly once.
  for (const std::int32_t* starts : {BlockAreaStarts25, BlockAreaStarts50}) {
    const bool rate25 = starts == BlockAreaStarts25;
    const std::int32_t* sizes = rate25 ? BlockAreaSizes25 : BlockAreaSizes50;
    int cover[77] = {};
    for (int j = 0; j < 6; ++j) {
      ASSERT_EQ(sizes[j] % 8, 0);
      ASSERT_GE(starts[j], 1);
      ASSERT_LE(starts[j] + sizes[j] / 8, 77);
      for (int b = starts[j]; b < starts[j] + sizes[j] / 8; ++b) ++cover[b];
    }
    for (int b = 1; b < 77; ++b) {
      if (rate25) {
        EXPECT_EQ(cover[b], 1) << b;
      } else {
        EXPECT_LE(cover[b], 1) << b;
      }
    }
  }
}

TEST(QuantTablesBuild, OutOfMemoryLeavesNothingAllocated) {
  const bool wasBuilt = vlcTablesBuilt();
  freeVlcTables();
  const long live = liveAllocationCount();
  // Fail the first buffer, then the second.
  for (long successes = 0; successes < 2; ++successes) {
    failAllocationsAfter(successes);
    EXPECT_EQ(buildQuantTables(), -1) << successes;
    clearAllocationFailure();
    EXPECT_EQ(liveAllocationCount(), live) << successes;
    EXPECT_EQ(QuantShiftTable[0], nullptr);
    EXPECT_EQ(DequantShiftTable[0], nullptr);
  }
  ASSERT_EQ(buildQuantTables(), 0);
  EXPECT_EQ(liveAllocationCount(), live + 2);
  // Building again keeps the tables it has.
  const std::uint8_t* first = QuantShiftTable[0];
  EXPECT_EQ(buildQuantTables(), 0);
  EXPECT_EQ(QuantShiftTable[0], first);
  EXPECT_EQ(liveAllocationCount(), live + 2);
  freeQuantTables();
  EXPECT_EQ(liveAllocationCount(), live);
  if (wasBuilt) {
    ASSERT_EQ(buildVlcTables(), 0);
  }
}

}  // namespace
}  // namespace kelodv
