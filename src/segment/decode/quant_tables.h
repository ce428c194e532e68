// Scan orders, coefficient areas and quantisation shift tables.
#pragma once

#include <cstdint>

#include "kernels/scan_orders.h"

namespace kelodv {

// Area 0..3 of each coefficient position (-1 for the DC) in the two DCT modes.
extern const std::int8_t PositionArea88[64];
extern const std::int8_t PositionArea248[64];
// Area 0..3 of each scan index (-1 for the DC), identical in both scan orders.
extern const std::int8_t ScanArea[64];
// First scan index of areas 0..3 and one past the last area.
inline constexpr int kAreaFirstScan[5] = {1, 6, 21, 43, 64};

inline constexpr int kQuantTables = 36;
// Byte shifts (encoder) and 16-bit shifts + 6 (decoder), 64 entries each in
// scan order, table t = 9 * group + row.
extern std::uint8_t* QuantShiftTable[kQuantTables];
extern std::int16_t* DequantShiftTable[kQuantTables];
// [QNO][4 * mode + class] -> table number t (mode 1 = 2-4-8).
extern std::int32_t QuantTableIndex[16][8];

// Block areas of a compressed macroblock: first byte counted from byte 3 of
// the DIF block, and size in bits.
extern const std::int32_t BlockAreaStarts25[6];
extern const std::int32_t BlockAreaSizes25[6];
extern const std::int32_t BlockAreaStarts50[6];
extern const std::int32_t BlockAreaSizes50[6];

// 0, or -1 when memory runs out (nothing stays allocated).
int buildQuantTables();
void freeQuantTables();

}  // namespace kelodv
