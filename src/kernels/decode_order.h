// Data orders shared by the reference and accelerated decode kernels.
#pragma once

#include <cstdint>

namespace kelodv {

// The Lee butterflies read their inputs in bit-reversed order.
constexpr int bitReverse3(int i) {
  return ((i & 1) << 2) | (i & 2) | ((i >> 2) & 1);
}
constexpr int bitReverse2(int i) {
  return ((i & 1) << 1) | ((i >> 1) & 1);
}

// Butterfly input row and column of coefficient position p (8v + h, or
// 32 half + 8v + h in 2-4-8 mode): 8-8 rows bit-reversed; 2-4-8 rows 0-3 the
// sum part and 4-7 the difference part, each in 2-bit reversed order.
constexpr int butterflyRow(int p, bool twoFour) {
  return twoFour ? 4 * (p >> 5) + bitReverse2((p >> 3) & 3) : bitReverse3((p >> 3) & 7);
}
constexpr int butterflyColumn(int p) {
  return bitReverse3(p & 7);
}

// Chroma rows (i, j) of each line of a 4:2:0 macroblock, taken as
// (S(i) + S(j)) >> 1: within a field Cr stands on lines 0, 2, 4, 6 and Cb on
// 1, 3, 5, 7, with midpoints between and the last sample repeated.
inline constexpr std::uint8_t kCrRows420[16][2] = {{0, 0}, {1, 1}, {0, 2}, {1, 3}, {2, 2}, {3, 3},
                                                   {2, 4}, {3, 5}, {4, 4}, {5, 5}, {4, 6}, {5, 7},
                                                   {6, 6}, {7, 7}, {6, 6}, {7, 7}};
inline constexpr std::uint8_t kCbRows420[16][2] = {{0, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 2}, {1, 3},
                                                   {2, 2}, {3, 3}, {2, 4}, {3, 5}, {4, 4}, {5, 5},
                                                   {4, 6}, {5, 7}, {6, 6}, {7, 7}};

}  // namespace kelodv
