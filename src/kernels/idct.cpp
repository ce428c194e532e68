#include "kernels/idct.h"

#include <array>

#include "kernels/decode_order.h"
#include "kernels/kernel_table.h"
#include "kernels/scan_orders.h"

namespace kelodv {
namespace {

// The prescale tables are constant-initialised, so code that runs during
// static initialisation elsewhere can read them; that rules out <cmath>.
constexpr double kPi = 3.14159265358979323846;

constexpr double cosine(double x) {  // |x| <= pi/2 here
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n < 30; ++n) {
    term *= -x * x / ((2.0 * n - 1.0) * (2.0 * n));
    sum += term;
  }
  return sum;
}

constexpr double squareRoot(double v) {
  double r = v;
  for (int i = 0; i < 60; ++i) r = 0.5 * (r + v / r);
  return r;
}

constexpr double cs(int k) {
  return cosine(k * kPi / 16.0);
}

// Per-frequency factor of the DV weighting.
constexpr double weightFactor(int k) {
  switch (k) {
    case 0:
      return 1.0;
    case 1:
      return cs(4) / (4.0 * cs(7) * cs(2));
    case 2:
      return cs(4) / (2.0 * cs(6));
    case 3:
      return 1.0 / (2.0 * cs(5));
    case 4:
      return 7.0 / 8.0;
    case 5:
      return cs(4) / cs(3);
    case 6:
      return cs(4) / cs(2);
    default:
      return cs(4) / cs(1);
  }
}

// Normalisation the Lee butterflies leave to the prescale.
constexpr double butterflyScale(int k) {
  return (k == 0 || k == 4) ? 0.5 : 1.0 / squareRoot(2.0);
}

constexpr std::int32_t roundQ14(double v) {
  return static_cast<std::int32_t>(v * 16384.0 + 0.5);
}

constexpr std::array<std::int32_t, 64> buildPrescale88() {
  std::array<std::int32_t, 64> t{};
  for (int v = 0; v < 8; ++v) {
    for (int h = 0; h < 8; ++h) {
      const double w = (v == 0 && h == 0) ? 0.25 : weightFactor(h) * weightFactor(v) / 2.0;
      t[8 * v + h] = roundQ14(butterflyScale(h) * butterflyScale(v) / w);
    }
  }
  return t;
}

constexpr std::array<std::int32_t, 64> kPrescale88 = buildPrescale88();

constexpr std::array<std::int32_t, 64> buildPrescale248() {
  std::array<std::int32_t, 64> t{};
  for (int half = 0; half < 2; ++half)
    for (int v = 0; v < 4; ++v)
      for (int h = 0; h < 8; ++h) t[32 * half + 8 * v + h] = kPrescale88[16 * v + h];
  // The difference part's DC carries the AC weight 1/2, not the DC weight 1/4.
  t[32] = roundQ14(0.25 / 0.5);
  return t;
}

constexpr std::array<std::int32_t, 64> kPrescale248 = buildPrescale248();

}  // namespace

#define KELODV_ROW(t, r)                                                                        \
  t[8 * r], t[8 * r + 1], t[8 * r + 2], t[8 * r + 3], t[8 * r + 4], t[8 * r + 5], t[8 * r + 6], \
      t[8 * r + 7]
#define KELODV_TABLE(t)                                                                     \
  KELODV_ROW(t, 0), KELODV_ROW(t, 1), KELODV_ROW(t, 2), KELODV_ROW(t, 3), KELODV_ROW(t, 4), \
      KELODV_ROW(t, 5), KELODV_ROW(t, 6), KELODV_ROW(t, 7)

const std::int32_t IdctPrescale88[64] = {KELODV_TABLE(kPrescale88)};
const std::int32_t IdctPrescale248[64] = {KELODV_TABLE(kPrescale248)};

#undef KELODV_TABLE
#undef KELODV_ROW

namespace {

// Q15 product, rounded, on the low 32 bits of the product as the 32-bit
// machine computes it: out-of-range coefficients from a damaged stream wrap
// instead of being undefined.
inline std::int32_t mulQ15(std::int32_t a, std::int32_t k) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(k) +
                                   16384u) >>
         15;
}

inline std::int32_t mulQ15Truncated(std::int32_t a, std::int32_t k) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(k)) >>
         15;
}

constexpr std::int32_t kC4 = 23170;  // cos(pi/4)
constexpr std::int32_t kE1 = 17734;  // 1 / (2 cos(pi/8))
constexpr std::int32_t kE3 = 42814;  // 1 / (2 cos(3pi/8))
constexpr std::int32_t kO1 = 16704;  // 1 / (2 cos(pi/16))
constexpr std::int32_t kO3 = 19704;  // 1 / (2 cos(3pi/16))
constexpr std::int32_t kO5 = 29490;  // 1 / (2 cos(5pi/16))
constexpr std::int32_t kO7 = 83980;  // 1 / (2 cos(7pi/16))

// 4-point inverse butterfly. in[] holds X0, X2, X1, X3 (bit-reversed order).
inline void lee4(const std::int32_t* in, int inStride, std::int32_t out[4]) {
  const std::int32_t x0 = in[0], x2 = in[inStride], x1 = in[2 * inStride], x3 = in[3 * inStride];
  const std::int32_t a = x0 + x2;
  const std::int32_t b = x0 - x2;
  const std::int32_t t = mulQ15(x1 + x3, kC4);
  const std::int32_t u1 = mulQ15(x1 + t, kE1);
  const std::int32_t u2 = mulQ15(x1 - t, kE3);
  out[0] = a + u1;
  out[1] = b + u2;
  out[2] = b - u2;
  out[3] = a - u1;
}

// 8-point inverse butterfly. in[] holds F0, F4, F2, F6, F1, F5, F3, F7.
// The 8-8 transform truncates the 7pi/16 product; the 2-4-8 rows round it.
template <bool RoundO7>
inline void lee8(const std::int32_t* in, int inStride, std::int32_t* out, int outStride) {
  const std::int32_t f0 = in[0], f4 = in[inStride], f2 = in[2 * inStride], f6 = in[3 * inStride];
  const std::int32_t f1 = in[4 * inStride], f5 = in[5 * inStride], f3 = in[6 * inStride],
                     f7 = in[7 * inStride];
  const std::int32_t a = f0 + f4;
  const std::int32_t b = f0 - f4;
  const std::int32_t t = mulQ15(f2 + f6, kC4);
  const std::int32_t u1 = mulQ15(f2 + t, kE1);
  const std::int32_t u2 = mulQ15(f2 - t, kE3);
  const std::int32_t e0 = a + u1, e1 = b + u2, e2 = b - u2, e3 = a - u1;

  const std::int32_t t1 = mulQ15(f3 + f5, kC4);
  const std::int32_t p = f1 + t1;
  const std::int32_t q = f1 - t1;
  const std::int32_t t3 = mulQ15(f1 + f3 + f5 + f7, kC4);
  const std::int32_t g1 = mulQ15(f1 + f3 + t3, kE1);
  const std::int32_t g2 = mulQ15(f1 + f3 - t3, kE3);
  const std::int32_t o0 = mulQ15(p + g1, kO1);
  const std::int32_t o1 = mulQ15(q + g2, kO3);
  const std::int32_t o2 = mulQ15(q - g2, kO5);
  const std::int32_t o3 = RoundO7 ? mulQ15(p - g1, kO7) : mulQ15Truncated(p - g1, kO7);

  out[0] = e0 + o0;
  out[outStride] = e1 + o1;
  out[2 * outStride] = e2 + o2;
  out[3 * outStride] = e3 + o3;
  out[4 * outStride] = e3 - o3;
  out[5 * outStride] = e2 - o2;
  out[6 * outStride] = e1 - o1;
  out[7 * outStride] = e0 - o0;
}

// For each scan index: the multiplier and the slot of the butterflies' input
// array (rows of 8 in bit-reversed column order; 8-8 rows in bit-reversed
// order, 2-4-8 rows as sum part then difference part, each bit-reversed).
struct ScanRoute {
  std::int32_t prescale[64];
  std::uint8_t slot[64];
};

ScanRoute buildRoute(const std::uint8_t* scan, const std::int32_t* prescale, bool twoFour) {
  ScanRoute route{};
  for (int k = 0; k < 64; ++k) {
    const int pos = scan[k] & 63;
    route.prescale[k] = prescale[pos];
    route.slot[k] =
        static_cast<std::uint8_t>(8 * butterflyRow(pos, twoFour) + butterflyColumn(pos));
  }
  return route;
}

inline void prescaleInto(const std::int16_t* block, const ScanRoute& route, std::int32_t work[64]) {
  for (int k = 0; k < 64; ++k) work[route.slot[k]] = (block[k] * route.prescale[k] + 16384) >> 15;
}

}  // namespace

void inverseTransform88(const std::int16_t* block, std::int32_t offset, std::int32_t out[8][8]) {
  static const ScanRoute route = buildRoute(Zigzag88, IdctPrescale88, false);
  std::int32_t work[64];
  prescaleInto(block, route, work);
  // Rows keep their bit-reversed order, which is the order the column pass reads.
  std::int32_t rows[64];
  for (int r = 0; r < 8; ++r) lee8<false>(work + 8 * r, 1, rows + 8 * r, 1);
  for (int x = 0; x < 8; ++x) {
    rows[x] += offset;
    lee8<false>(rows + x, 8, &out[0][x], 8);
  }
}

void inverseTransform248(const std::int16_t* block, std::int32_t offset, std::int32_t out[8][8]) {
  static const ScanRoute route = buildRoute(Scan248, IdctPrescale248, true);
  std::int32_t work[64];
  prescaleInto(block, route, work);
  std::int32_t rows[64];
  for (int r = 0; r < 8; ++r) lee8<true>(work + 8 * r, 1, rows + 8 * r, 1);
  for (int x = 0; x < 8; ++x) {
    rows[x] += offset;
    std::int32_t sum[4], difference[4];
    lee4(rows + x, 8, sum);
    lee4(rows + 32 + x, 8, difference);
    for (int j = 0; j < 4; ++j) {
      out[2 * j][x] = sum[j] + difference[j];
      out[2 * j + 1][x] = sum[j] - difference[j];
    }
  }
}

void inverseTransformsReference(const std::int16_t* blocks, std::uint32_t blockModes,
                                std::int32_t offset, BlockSamples samples[6]) {
  for (int b = 0; b < 6; ++b) {
    if ((blockModes >> b) & 1)
      inverseTransform248(blocks + 64 * b, offset, samples[b].s);
    else
      inverseTransform88(blocks + 64 * b, offset, samples[b].s);
  }
}

}  // namespace kelodv
