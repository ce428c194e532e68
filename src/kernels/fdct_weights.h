// The last step of the forward transform: one multiplier per coefficient
// position that folds the DCT normalisation and the DV weighting together.
#pragma once

#include <array>
#include <cstdint>

namespace kelodv {

// Per-position multiplier W(h, v) C(h) C(v) / 16 in Q19 (8-8) or Q20 (2-4-8):
// the DCT normalisation and the DV weighting in one product. Positions as in
// the scan tables: 8v + h, and 32 half + 8v + h.
inline constexpr std::int32_t kForwardWeight88[64] = {
    4096,  11363, 10703, 10426, 10137, 9852,  8867,  8352,  11363, 15760, 14846, 14462, 14061,
    13666, 12299, 11585, 10703, 14846, 13985, 13623, 13245, 12873, 11585, 10913, 10426, 14462,
    13623, 13270, 12902, 12540, 11285, 10631, 10137, 14061, 13245, 12902, 12544, 12192, 10972,
    10336, 9852,  13666, 12873, 12540, 12192, 11849, 10664, 10045, 8867,  12299, 11585, 11285,
    10972, 10664, 9598,  9041,  8352,  11585, 10913, 10631, 10336, 10045, 9041,  8516,
};
inline constexpr std::int32_t kForwardWeight248[64] = {
    8192,  22725, 21407, 20853, 20274, 19705, 17734, 16705, 21407, 29692, 27969, 27246, 26489,
    25746, 23170, 21826, 20274, 28121, 26489, 25804, 25088, 24384, 21945, 20671, 17734, 24598,
    23170, 22571, 21945, 21328, 19195, 18081, 16384, 22725, 21407, 20853, 20274, 19705, 17734,
    16705, 21407, 29692, 27969, 27246, 26489, 25746, 23170, 21826, 20274, 28121, 26489, 25804,
    25088, 24384, 21945, 20671, 17734, 24598, 23170, 22571, 21945, 21328, 19195, 18081,
};

// The same table with rows and columns exchanged: entry 8h + i belongs to
// position 8i + h.
constexpr std::array<std::int32_t, 64> transposedWeights(const std::int32_t (&w)[64]) {
  std::array<std::int32_t, 64> t{};
  for (int i = 0; i < 64; ++i) t[8 * (i % 8) + i / 8] = w[i];
  return t;
}

}  // namespace kelodv
