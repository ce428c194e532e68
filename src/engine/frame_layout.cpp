#include "engine/frame_layout.h"

#include "common/allocation.h"

namespace kelodv {

std::int32_t SegmentOffsetTable[kSegmentOffsetEntries];
MacroblockPlacement* MacroblockMaps[kMacroblockMapSlots];

namespace {

// Video blocks of a sequence: after each audio block come 15 video blocks,
// three segments of five.
constexpr int segmentFirstBlock(int s) {
  return 7 + 16 * (s / 3) + 5 * (s % 3);
}

// The shuffle spreads the five macroblocks of a segment over five superblock
// rows and columns, so that a damaged segment costs scattered macroblocks.
constexpr int kRowOffset[kMacroblocksPerSegment] = {2, 6, 8, 0, 4};
constexpr int kSuperblockColumn[kMacroblocksPerSegment] = {2, 1, 3, 0, 4};

constexpr int kColumnLeft411[5] = {0, 128, 288, 416, 576};
constexpr int kColumnLeft420[5] = {0, 144, 288, 432, 576};  // also 4:2:2

struct MapSlotFormat {
  std::int32_t system;
  std::int32_t rate;
  std::int32_t chroma;
};
// Slot order of MacroblockMaps; only the 25 Mbit/s slots are ever built.
constexpr MapSlotFormat kSlotFormats[3] = {
    {kSystem625, kRate25, kChroma420},
    {kSystem625, kRate25, kChroma411},
    {kSystem525, kRate25, kChroma411},
};

}  // namespace

void fillSegmentOffsetTable() {
  for (int g = 0; g < kSegmentOffsetEntries; ++g) {
    SegmentOffsetTable[g] = kDifSequenceBytes * (g / kSegmentsPerSequence) +
                            kDifBlockBytes * segmentFirstBlock(g % kSegmentsPerSequence);
  }
}

MacroblockLocator makeMacroblockLocator(std::int32_t system, std::int32_t rate,
                                        std::int32_t chroma) {
  MacroblockLocator locator;
  locator.system = system == kSystem625 ? kSystem625 : kSystem525;
  locator.rate = rate == kRate50 ? kRate50 : kRate25;
  locator.chroma = chroma == kChroma422   ? kChroma422
                   : chroma == kChroma420 ? kChroma420
                                          : kChroma411;
  locator.sequences = sequencesPerChannel(locator.system);
  return locator;
}

bool MacroblockLocator::locate(int i, int b, int c, MacroblockPlacement* out) const {
  if (i < 0 || i >= sequences || b < 0 || b >= kMacroblocksPerSequence) return false;
  const int k = b / kMacroblocksPerSegment;
  const int p = b % kMacroblocksPerSegment;
  const int column = kSuperblockColumn[p];
  int row = (i + kRowOffset[p]) % sequences;
  if (rate == kRate50) row = 2 * row + c;

  int l;
  int m;
  int edge = 0;
  if (chroma != kChroma411) {
    // Columns of three macroblocks, read down and up in turn.
    l = k / 3;
    m = k % 3;
    if (l & 1) m = 2 - m;
    const int x = kColumnLeft420[column] + 16 * l;
    *out = chroma == kChroma420 ? MacroblockPlacement{x, 48 * row + 16 * m, 0}
                                : MacroblockPlacement{x, 24 * row + 8 * m, 0};
    return true;
  }
  if (column == 1 || column == 3) {
    // These columns start in the lower half of the macroblock column they
    // share with their left neighbour.
    if (k < 3) {
      l = 0;
      m = k + 3;
    } else {
      l = (k + 3) / 6;
      m = (k + 3) % 6;
      if (l & 1) m = 5 - m;
    }
  } else if (column == 4 && k >= 24) {
    // The picture is 720 wide: the last three macroblocks are 16 x 16.
    edge = 1;
    l = 4;
    m = 2 * (k - 24);
  } else {
    l = k / 6;
    m = k % 6;
    if (l & 1) m = 5 - m;
  }
  *out = MacroblockPlacement{kColumnLeft411[column] + 32 * l, 48 * row + 8 * m, edge};
  return true;
}

int buildMacroblockMap(std::int32_t system, std::int32_t rate, std::int32_t chroma,
                       MacroblockPlacement** map) {
  *map = nullptr;
  auto* records = static_cast<MacroblockPlacement*>(
      allocateZeroed(sizeof(MacroblockPlacement) * kMacroblockMapRecords));
  if (records == nullptr) return 1;

  const MacroblockLocator locator = makeMacroblockLocator(system, rate, chroma);
  const int n = locator.sequences;
  const int sequences = locator.rate == kRate25 ? n : 2 * n;
  MacroblockPlacement* next = records;
  int c = 0;
  for (int j = 0; j < sequences; ++j) {
    if (j >= n) c = 1;
    for (int b = 0; b < kMacroblocksPerSequence; ++b) locator.locate(j - n * c, b, c, next++);
  }
  *map = records;
  return 0;
}

int buildMacroblockMaps() {
  for (int slot = 0; slot < 3; ++slot) {
    if (MacroblockMaps[slot] != nullptr) continue;
    const MapSlotFormat& f = kSlotFormats[slot];
    if (buildMacroblockMap(f.system, f.rate, f.chroma, &MacroblockMaps[slot]) != 0) {
      freeMacroblockMaps();
      return 1;
    }
  }
  return 0;
}

void freeMacroblockMaps() {
  for (MacroblockPlacement*& map : MacroblockMaps) {
    releaseBytes(map);
    map = nullptr;
  }
}

int detectFrameFormat(const std::uint8_t* frame, std::int32_t system, std::int32_t* rate,
                      std::int32_t* chroma) {
  if ((frame[kSignalTypeByte] & 0x1F) == 4) {
    *rate = kRate50;
    *chroma = kChroma422;
    return kStatusOk;
  }
  *rate = kRate25;
  switch (frame[kApplicationIdByte] & 7) {
    case 0:
      *chroma = system == kSystem625 ? kChroma420 : kChroma411;
      return kStatusOk;
    case 1:
      *chroma = kChroma411;
      return kStatusOk;
    default:
      *chroma = 0;
      return kStatusBadApplicationId;
  }
}

}  // namespace kelodv
