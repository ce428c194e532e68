#include "engine/frame_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/allocation.h"

namespace kelodv {
namespace {

TEST(SegmentOffsetTable, FollowsTheDifBlockOrder) {
  fillSegmentOffsetTable();
  // Segments sit after the header, subcode and VAUX blocks, three segments
  // after each audio block.
  const std::int32_t sequence0[] = {560, 960, 1360, 1840, 2240, 2640, 3120};
  for (int s = 0; s < 7; ++s) EXPECT_EQ(SegmentOffsetTable[s], sequence0[s]) << s;
  EXPECT_EQ(SegmentOffsetTable[25], 11200);
  EXPECT_EQ(SegmentOffsetTable[26], 11600);
  EXPECT_EQ(SegmentOffsetTable[27], 12560);
  EXPECT_EQ(SegmentOffsetTable[kSegmentOffsetEntries - 1], 23 * 12000 + 11600);
  // The last segment of a two-channel 625/50 frame ends the frame.
  EXPECT_EQ(SegmentOffsetTable[kSegmentOffsetEntries - 1] + 5 * kDifBlockBytes, 288000);
}

TEST(MacroblockLocator, NormalisesItsArguments) {
  struct Case {
    std::int32_t system, rate, chroma;
    MacroblockLocator expected;
  };
  const Case cases[] = {
      {kSystem525, kRate25, kChroma411, {10, kSystem525, kRate25, kChroma411}},
      {kSystem625, kRate25, kChroma420, {12, kSystem625, kRate25, kChroma420}},
      {kSystem625, kRate50, kChroma422, {12, kSystem625, kRate50, kChroma422}},
      {0, 0, 0, {10, kSystem525, kRate25, kChroma411}},
      {7, 9, 5, {10, kSystem525, kRate25, kChroma411}},
  };
  for (const Case& c : cases) {
    const MacroblockLocator l = makeMacroblockLocator(c.system, c.rate, c.chroma);
    EXPECT_EQ(l.sequences, c.expected.sequences);
    EXPECT_EQ(l.system, c.expected.system);
    EXPECT_EQ(l.rate, c.expected.rate);
    EXPECT_EQ(l.chroma, c.expected.chroma);
  }
}

TEST(MacroblockLocator, PlacesKnownMacroblocks) {
  struct Case {
    std::int32_t system, rate, chroma;
    int sequence, index, channel;
    MacroblockPlacement expected;
  };
  const Case cases[] = {
      {kSystem525, kRate25, kChroma411, 0, 0, 0, {288, 96, 0}},
      {kSystem525, kRate25, kChroma411, 0, 1, 0, {128, 312, 0}},
      {kSystem625, kRate25, kChroma420, 3, 7, 0, {432, 544, 0}},
      // Column 4 ends with three 16 x 16 macroblocks (k = 24, 25, 26).
      {kSystem525, kRate25, kChroma411, 0, 5 * 24 + 4, 0, {704, 192, 1}},
      {kSystem525, kRate25, kChroma411, 0, 5 * 25 + 4, 0, {704, 208, 1}},
      {kSystem525, kRate25, kChroma411, 0, 5 * 26 + 4, 0, {704, 224, 1}},
      {kSystem625, kRate25, kChroma411, 9, 5 * 26 + 4, 0, {704, 48 + 32, 1}},
      // Column 0's last three fill the top of the column at x = 128, column
      // 1's first three its bottom.
      {kSystem625, kRate25, kChroma411, 0, 5 * 24 + 3, 0, {128, 0, 0}},
      {kSystem625, kRate25, kChroma411, 6, 5 * 2 + 1, 0, {128, 40, 0}},
      // 50 Mbit/s: rows interleave the two channels.
      {kSystem525, kRate50, kChroma422, 0, 0, 1, {288, 24 * 5, 0}},
      {kSystem625, kRate50, kChroma422, 11, 5 * 3 + 3, 0, {16, 24 * 22 + 16, 0}},
  };
  for (const Case& c : cases) {
    const MacroblockLocator l = makeMacroblockLocator(c.system, c.rate, c.chroma);
    MacroblockPlacement p{-1, -1, -1};
    ASSERT_TRUE(l.locate(c.sequence, c.index, c.channel, &p));
    EXPECT_EQ(p.x, c.expected.x) << c.sequence << "/" << c.index;
    EXPECT_EQ(p.y, c.expected.y) << c.sequence << "/" << c.index;
    EXPECT_EQ(p.edge, c.expected.edge) << c.sequence << "/" << c.index;
  }
}

TEST(MacroblockLocator, RefusesOutOfRangeArguments) {
  for (std::int32_t system : {kSystem525, kSystem625}) {
    const MacroblockLocator l = makeMacroblockLocator(system, kRate25, kChroma411);
    const int n = l.sequences;
    const int bad[][2] = {{n, 0}, {-1, 0}, {0, 135}, {0, -1}, {n - 1, 1000}};
    for (const auto& arg : bad) {
      MacroblockPlacement p{7, 8, 9};
      EXPECT_FALSE(l.locate(arg[0], arg[1], 0, &p));
      EXPECT_EQ(p.x, 7);
      EXPECT_EQ(p.y, 8);
      EXPECT_EQ(p.edge, 9);
    }
  }
}

struct MapFormat {
  std::int32_t system, rate, chroma;
};

// Every luma pixel must belong to exactly one macroblock of the map.
void expectMapTilesPicture(const MapFormat& f) {
  SCOPED_TRACE(testing::Message() << "system " << f.system << " rate " << f.rate << " chroma "
                                  << f.chroma);
  MacroblockPlacement* map = nullptr;
  ASSERT_EQ(buildMacroblockMap(f.system, f.rate, f.chroma, &map), 0);
  ASSERT_NE(map, nullptr);
  const int height = pictureHeight(f.system);
  const int n = sequencesPerChannel(f.system);
  const int records = (f.rate == kRate25 ? n : 2 * n) * kMacroblocksPerSequence;
  std::vector<int> cover(kPictureWidth * height, 0);
  for (int r = 0; r < records; ++r) {
    const MacroblockPlacement& p = map[r];
    const bool square = f.chroma == kChroma420 || p.edge == 1;
    const int w = square || f.chroma == kChroma422 ? 16 : 32;
    const int h = square ? 16 : 8;
    EXPECT_EQ(p.edge, f.chroma == kChroma411 && p.x == 704 ? 1 : 0) << r;
    ASSERT_TRUE(p.x >= 0 && p.y >= 0 && p.x + w <= kPictureWidth && p.y + h <= height)
        << "record " << r << " at " << p.x << "," << p.y;
    for (int y = p.y; y < p.y + h; ++y) {
      for (int x = p.x; x < p.x + w; ++x) ++cover[y * kPictureWidth + x];
    }
  }
  int wrong = 0;
  for (int c : cover) wrong += c != 1;
  EXPECT_EQ(wrong, 0);
  // The records after the frame's macroblocks stay empty.
  for (int r = records; r < kMacroblockMapRecords; ++r) {
    ASSERT_TRUE(map[r].x == 0 && map[r].y == 0 && map[r].edge == 0) << r;
  }
  releaseBytes(map);
}

TEST(MacroblockMap, EachFormatTilesThePictureOnce) {
  const MapFormat formats[] = {
      {kSystem625, kRate25, kChroma420}, {kSystem625, kRate25, kChroma411},
      {kSystem525, kRate25, kChroma411}, {kSystem625, kRate50, kChroma422},
      {kSystem525, kRate50, kChroma422},
  };
  for (const MapFormat& f : formats) expectMapTilesPicture(f);
}

TEST(MacroblockMap, RecordsFollowStreamOrder) {
  MacroblockPlacement* map = nullptr;
  ASSERT_EQ(buildMacroblockMap(kSystem525, kRate50, kChroma422, &map), 0);
  const MacroblockLocator l = makeMacroblockLocator(kSystem525, kRate50, kChroma422);
  // Record 5g + p is position p of global segment g; the second channel's
  // sequences follow the first's.
  for (int r = 0; r < 20 * kMacroblocksPerSequence; ++r) {
    const int j = r / kMacroblocksPerSequence;
    const int c = j >= 10 ? 1 : 0;
    MacroblockPlacement p;
    ASSERT_TRUE(l.locate(j - 10 * c, r % kMacroblocksPerSequence, c, &p));
    ASSERT_TRUE(std::memcmp(&p, &map[r], sizeof p) == 0) << r;
  }
  releaseBytes(map);

  ASSERT_EQ(buildMacroblockMap(kSystem525, kRate25, kChroma411, &map), 0);
  MacroblockPlacement first;
  makeMacroblockLocator(kSystem525, kRate25, kChroma411).locate(0, 5, 0, &first);
  EXPECT_EQ(std::memcmp(&first, &map[5], sizeof first), 0);
  releaseBytes(map);
}

TEST(MacroblockMap, OutOfMemoryLeavesNothingAllocated) {
  const long live = liveAllocationCount();
  MacroblockPlacement* map = reinterpret_cast<MacroblockPlacement*>(&map);
  failAllocationsAfter(0);
  EXPECT_EQ(buildMacroblockMap(kSystem625, kRate25, kChroma420, &map), 1);
  clearAllocationFailure();
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(liveAllocationCount(), live);
}

// Keeps whatever maps the process-wide initialisation built out of the way.
class ProcessMaps : public testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(saved_, MacroblockMaps, sizeof saved_);
    std::memset(MacroblockMaps, 0, sizeof MacroblockMaps);
  }
  void TearDown() override {
    clearAllocationFailure();
    freeMacroblockMaps();
    std::memcpy(MacroblockMaps, saved_, sizeof saved_);
  }
  MacroblockPlacement* saved_[kMacroblockMapSlots];
};

TEST_F(ProcessMaps, BuildsTheThreeTwentyFiveMegabitMaps) {
  ASSERT_EQ(buildMacroblockMaps(), 0);
  const MapFormat slots[] = {
      {kSystem625, kRate25, kChroma420},
      {kSystem625, kRate25, kChroma411},
      {kSystem525, kRate25, kChroma411},
  };
  for (int slot = 0; slot < 3; ++slot) {
    ASSERT_NE(MacroblockMaps[slot], nullptr);
    MacroblockPlacement* expected = nullptr;
    ASSERT_EQ(
        buildMacroblockMap(slots[slot].system, slots[slot].rate, slots[slot].chroma, &expected), 0);
    EXPECT_EQ(std::memcmp(expected, MacroblockMaps[slot],
                          sizeof(MacroblockPlacement) * kMacroblockMapRecords),
              0)
        << slot;
    releaseBytes(expected);
  }
  EXPECT_EQ(MacroblockMaps[kMap625Rate50Chroma422], nullptr);
  EXPECT_EQ(MacroblockMaps[kMap525Rate50Chroma422], nullptr);

  // A second call keeps the maps it has.
  MacroblockPlacement* first = MacroblockMaps[0];
  const long live = liveAllocationCount();
  EXPECT_EQ(buildMacroblockMaps(), 0);
  EXPECT_EQ(MacroblockMaps[0], first);
  EXPECT_EQ(liveAllocationCount(), live);
}

TEST_F(ProcessMaps, OutOfMemoryFreesEveryMap) {
  const long live = liveAllocationCount();
  for (long successes = 0; successes < 3; ++successes) {
    failAllocationsAfter(successes);
    EXPECT_EQ(buildMacroblockMaps(), 1) << successes;
    clearAllocationFailure();
    for (MacroblockPlacement* map : MacroblockMaps) EXPECT_EQ(map, nullptr) << successes;
    EXPECT_EQ(liveAllocationCount(), live) << successes;
  }
  EXPECT_EQ(buildMacroblockMaps(), 0);
}

TEST(DetectFrameFormat, ReadsApplicationIdAndSignalType) {
  struct Case {
    std::int32_t system;
    std::uint8_t applicationByte;
    std::uint8_t signalByte;
    int status;
    std::int32_t rate, chroma;
  };
  const Case cases[] = {
      {kSystem625, 0x00, 0x00, 0, kRate25, kChroma420},
      {kSystem625, 0x01, 0x00, 0, kRate25, kChroma411},
      {kSystem525, 0x00, 0x00, 0, kRate25, kChroma411},
      {kSystem525, 0x01, 0x00, 0, kRate25, kChroma411},
      // Only the low three bits are the application ID.
      {kSystem625, 0xF8, 0x00, 0, kRate25, kChroma420},
      {kSystem625, 0xF9, 0xE0, 0, kRate25, kChroma411},
      // Signal type 4 (low five bits) is 50 Mbit/s, whatever byte 4 holds.
      {kSystem625, 0x00, 0x04, 0, kRate50, kChroma422},
      {kSystem525, 0x05, 0xE4, 0, kRate50, kChroma422},
      {kSystem625, 0x00, 0x24, 0, kRate50, kChroma422},
      {kSystem625, 0x00, 0x14, 0, kRate25, kChroma420},
      {kSystem625, 0x02, 0x00, -4, kRate25, 0},
      {kSystem525, 0x03, 0x00, -4, kRate25, 0},
      {kSystem625, 0x04, 0x01, -4, kRate25, 0},
      {kSystem525, 0x05, 0x00, -4, kRate25, 0},
      {kSystem625, 0x06, 0x00, -4, kRate25, 0},
      {kSystem525, 0x07, 0x00, -4, kRate25, 0},
  };
  for (const Case& c : cases) {
    // Just long enough to hold byte 451: nothing else is read.
    std::vector<std::uint8_t> frame(kSignalTypeByte + 1, 0xFF);
    frame[kApplicationIdByte] = c.applicationByte;
    frame[kSignalTypeByte] = c.signalByte;
    std::int32_t rate = -9;
    std::int32_t chroma = -9;
    EXPECT_EQ(detectFrameFormat(frame.data(), c.system, &rate, &chroma), c.status)
        << int(c.applicationByte) << " " << int(c.signalByte);
    EXPECT_EQ(rate, c.rate) << int(c.applicationByte) << " " << int(c.signalByte);
    EXPECT_EQ(chroma, c.chroma) << int(c.applicationByte) << " " << int(c.signalByte);
  }
}

}  // namespace
}  // namespace kelodv
