#include "segment/decode/quant_tables.h"

#include "common/allocation.h"

namespace kelodv {

// Area of each coefficient position (-1 for the DC), as DV defines it for
// the two DCT modes.
const std::int8_t PositionArea88[64] = {
    -1, 0, 0, 1, 1, 1, 2, 2,  //
    0,  0, 1, 1, 1, 2, 2, 2,  //
    0,  1, 1, 1, 2, 2, 2, 3,  //
    1,  1, 1, 2, 2, 2, 3, 3,  //
    1,  1, 2, 2, 2, 3, 3, 3,  //
    1,  2, 2, 2, 3, 3, 3, 3,  //
    2,  2, 2, 3, 3, 3, 3, 3,  //
    2,  2, 3, 3, 3, 3, 3, 3,  //
};
const std::int8_t PositionArea248[64] = {
    -1, 0, 1, 1, 1, 2, 2, 3,  // sum field
    0,  1, 1, 2, 2, 2, 3, 3,  //
    1,  1, 2, 2, 2, 3, 3, 3,  //
    1,  2, 2, 2, 3, 3, 3, 3,  //
    0,  0, 1, 1, 2, 2, 2, 3,  // difference field
    0,  1, 1, 2, 2, 2, 3, 3,  //
    1,  1, 2, 2, 2, 3, 3, 3,  //
    1,  2, 2, 3, 3, 3, 3, 3,  //
};

const std::int8_t ScanArea[64] = {
    -1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2,  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
};

// 25 Mbit/s: four 14-byte luminance areas, then two 10-byte colour areas.
const std::int32_t BlockAreaStarts25[6] = {1, 15, 29, 43, 57, 67};
const std::int32_t BlockAreaSizes25[6] = {112, 112, 112, 112, 80, 80};
// 50 Mbit/s: four block areas, the last two areas hold only overflow bits.
const std::int32_t BlockAreaStarts50[6] = {1, 29, 57, 67, 17, 45};
const std::int32_t BlockAreaSizes50[6] = {112, 112, 80, 80, 96, 96};

std::uint8_t* QuantShiftTable[kQuantTables];
std::int16_t* DequantShiftTable[kQuantTables];
std::int32_t QuantTableIndex[16][8];

namespace {

constexpr int kShiftRows = 9;
// log2 of the quantisation step of areas 0..3.
constexpr std::uint8_t kShiftRow[kShiftRows][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 2}, {1, 1, 2, 2},
    {1, 2, 2, 3}, {2, 2, 3, 3}, {2, 3, 3, 4}, {3, 3, 4, 4},
};
constexpr int kRowByStep[16] = {8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 0};
constexpr int kClassOffset[4] = {6, 3, 0, 1};

// The decoder delivers 64 times the dequantised value.
constexpr int kDequantExtraShift = 6;
// 36 tables of 64 16-bit entries, rounded up to a 16-byte start.
constexpr std::size_t kTableBufferBytes = kQuantTables * 64 * sizeof(std::int16_t);
constexpr std::size_t kTableAlignment = 16;

void* quantBuffer = nullptr;
void* dequantBuffer = nullptr;

int shiftRow(int qno, int blockClass) {
  const int step = qno + kClassOffset[blockClass];
  return kRowByStep[step < 15 ? step : 15];
}

}  // namespace

int buildQuantTables() {
  if (quantBuffer != nullptr) return 0;
  auto* bytes =
      static_cast<std::uint8_t*>(allocateAligned(kTableBufferBytes, kTableAlignment, &quantBuffer));
  if (bytes == nullptr) return -1;
  auto* words = static_cast<std::int16_t*>(
      allocateAligned(kTableBufferBytes, kTableAlignment, &dequantBuffer));
  if (words == nullptr) {
    releaseBytes(quantBuffer);
    quantBuffer = nullptr;
    return -1;
  }

  for (int t = 0; t < kQuantTables; ++t) {
    QuantShiftTable[t] = bytes + 64 * t;
    DequantShiftTable[t] = words + 64 * t;
  }
  // Groups: 0 = 2-4-8, 1 = 8-8, 2 and 3 the same with every step doubled.
  for (int row = 0; row < kShiftRows; ++row) {
    for (int group = 0; group < 4; ++group) {
      const int t = 9 * group + row;
      const std::uint8_t* scan = (group & 1) ? Zigzag88 : Scan248;
      const std::int8_t* area = (group & 1) ? PositionArea88 : PositionArea248;
      const int extra = group >= 2 ? 1 : 0;
      QuantShiftTable[t][0] = 0;
      for (int k = 1; k < 64; ++k) {
        QuantShiftTable[t][k] = static_cast<std::uint8_t>(kShiftRow[row][area[scan[k]]] + extra);
      }
    }
  }
  for (int t = 0; t < kQuantTables; ++t) {
    for (int k = 0; k < 64; ++k) {
      DequantShiftTable[t][k] =
          static_cast<std::int16_t>(QuantShiftTable[t][k] + kDequantExtraShift);
    }
  }
  for (int qno = 0; qno < 16; ++qno) {
    for (int mode = 0; mode < 2; ++mode) {
      for (int blockClass = 0; blockClass < 4; ++blockClass) {
        QuantTableIndex[qno][4 * mode + blockClass] =
            9 * (mode == 1 ? 0 : 1) + 18 * (blockClass == 3 ? 1 : 0) + shiftRow(qno, blockClass);
      }
    }
  }
  return 0;
}

void freeQuantTables() {
  releaseBytes(quantBuffer);
  releaseBytes(dequantBuffer);
  quantBuffer = nullptr;
  dequantBuffer = nullptr;
  for (int t = 0; t < kQuantTables; ++t) {
    QuantShiftTable[t] = nullptr;
    DequantShiftTable[t] = nullptr;
  }
}

}  // namespace kelodv
