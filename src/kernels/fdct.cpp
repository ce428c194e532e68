#include "kernels/fdct.h"

#include "kernels/fdct_weights.h"

#include "kernels/scan_orders.h"

namespace kelodv {
namespace {

// Lee factorisation multipliers in Q15: cos(pi/4), 1/(2cos(pi/8)),
// 1/(2cos(3pi/8)) and 1/(2cos((2k+1)pi/16)) for k = 0..3.
constexpr std::int32_t kC4 = 23170;
constexpr std::int32_t kHalfSec1of8 = 17734;
constexpr std::int32_t kHalfSec3of8 = 42814;
constexpr std::int32_t kHalfSecOdd16[4] = {16704, 19704, 29490, 83980};

// 64-bit product: the column pass feeds sums of eight row results into the
// larger multipliers, which would overflow 32 bits.
inline std::int32_t mul(std::int32_t a, std::int32_t k) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(a) * k + 16384) >> 15);
}

// Unnormalised 4-point DCT-II, X(k) = sum y(n) cos((2n + 1) k pi / 8), read and
// written with a stride.
inline void lee4(std::int32_t* d, int stride) {
  const std::int32_t y0 = d[0], y1 = d[stride], y2 = d[2 * stride], y3 = d[3 * stride];
  const std::int32_t a0 = y0 + y3, a1 = y1 + y2;
  const std::int32_t h0 = mul(y0 - y3, kHalfSec1of8), h1 = mul(y1 - y2, kHalfSec3of8);
  const std::int32_t odd = mul(h0 - h1, kC4);
  d[0] = a0 + a1;
  d[stride] = h0 + h1 + odd;
  d[2 * stride] = mul(a0 - a1, kC4);
  d[3 * stride] = odd;
}

// Unnormalised 8-point DCT-II by Lee's recursion: the even outputs are the
// 4-point DCT of the folded sums, the odd outputs pairwise sums of the 4-point
// DCT of the secant-weighted differences.
inline void lee8(std::int32_t* d, int stride) {
  std::int32_t even[4], odd[4];
  for (int k = 0; k < 4; ++k) {
    const std::int32_t a = d[k * stride], b = d[(7 - k) * stride];
    even[k] = a + b;
    odd[k] = mul(a - b, kHalfSecOdd16[k]);
  }
  lee4(even, 1);
  lee4(odd, 1);
  for (int k = 0; k < 4; ++k) d[2 * k * stride] = even[k];
  d[1 * stride] = odd[0] + odd[1];
  d[3 * stride] = odd[1] + odd[2];
  d[5 * stride] = odd[2] + odd[3];
  d[7 * stride] = odd[3];
}

// Rows through the 8-point transform, with the level shift of 128.
inline void rowPass(const std::int16_t* samples, std::int32_t* t) {
  for (int i = 0; i < 64; ++i) t[i] = samples[i] - 2048;
  for (int r = 0; r < 8; ++r) lee8(t + 8 * r, 1);
}

// The column results are the unnormalised sums in 1/16 levels; a quarter of
// them fits 16 bits for the weighting multiply. With fraction bits the
// product is rounded down to quarters instead of to the nearest whole, so
// that wholeCoefficient gives back the whole result exactly.
inline std::int16_t weigh(std::int32_t sum, std::int32_t weight, int shift, int fractionBits) {
  const std::int32_t value = (sum + 2) >> 2;
  if (fractionBits != 0)
    return static_cast<std::int16_t>((value * weight) >> (shift - fractionBits));
  return static_cast<std::int16_t>((value * weight + (1 << (shift - 1))) >> shift);
}

}  // namespace

void forwardTransform88(const std::int16_t* samples, std::int16_t* coefficients, int fractionBits) {
  std::int32_t t[64];
  rowPass(samples, t);
  for (int c = 0; c < 8; ++c) lee8(t + c, 8);
  for (int k = 0; k < 64; ++k) {
    const int p = Zigzag88[k];
    coefficients[k] = weigh(t[p], kForwardWeight88[p], 19, fractionBits);
  }
}

void forwardTransform248(const std::int16_t* samples, std::int16_t* coefficients,
                         int fractionBits) {
  std::int32_t t[64];
  rowPass(samples, t);
  // Sum part in rows 0..3, difference part in rows 4..7: positions 8v + h and
  // 32 + 8v + h, the scan table's layout.
  std::int32_t f[64];
  for (int j = 0; j < 4; ++j) {
    for (int c = 0; c < 8; ++c) {
      const std::int32_t a = t[16 * j + c], b = t[16 * j + 8 + c];
      f[8 * j + c] = a + b;
      f[32 + 8 * j + c] = a - b;
    }
  }
  for (int c = 0; c < 8; ++c) {
    lee4(f + c, 8);
    lee4(f + 32 + c, 8);
  }
  for (int k = 0; k < 64; ++k) {
    const int p = Scan248[k];
    coefficients[k] = weigh(f[p], kForwardWeight248[p], 20, fractionBits);
  }
}

}  // namespace kelodv
