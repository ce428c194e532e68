#include "kernels/fdct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "common/test_support.h"
#include "decode_picture.h"
#include "kernels/idct.h"
#include "segment/decode/quant_tables.h"

namespace kelodv {
namespace {

using Block = std::int16_t[64];

constexpr double kFineBound = 0.25;

// The DV weighting and DCT normalisation, shared with the inverse transform tests.
using decode_test::weightFactor;
double dvWeight(int k) {
  return weightFactor(k);
}
double normal(int k) {
  return decode_test::normaliser(k);
}
double level(const Block s, int row, int col) {
  return s[8 * row + col] / 16.0;
}

// Exact weighted coefficient at position 8v + h of an 8-8 block.
double exact88(const Block s, int v, int h) {
  double sum = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      sum += (level(s, y, x) - 128) * std::cos((2 * x + 1) * h * M_PI / 16) *
             std::cos((2 * y + 1) * v * M_PI / 16);
  const double w = (h == 0 && v == 0) ? 0.25 : dvWeight(h) * dvWeight(v) / 2;
  return w * normal(h) * normal(v) / 4 * sum;
}

// Exact weighted coefficient at position 32 half + 8v + h of a 2-4-8 block.
double exact248(const Block s, int half, int v, int h) {
  double sum = 0;
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 8; ++x) {
      const double a = level(s, 2 * j, x) - 128, b = level(s, 2 * j + 1, x) - 128;
      sum += (half == 0 ? a + b : a - b) * std::cos((2 * x + 1) * h * M_PI / 16) *
             std::cos((2 * j + 1) * v * M_PI / 8);
    }
  const double w = (half == 0 && h == 0 && v == 0) ? 0.25 : dvWeight(h) * dvWeight(2 * v) / 2;
  return w * normal(h) * normal(v) / 4 * sum;
}

// Random blocks of several kinds: uniform noise, extremes only, smooth ramps,
// and field-alternating content, all within the input's 16..4064 range.
void randomBlock(test::Rng& rng, Block s) {
  const int kind = rng.range(0, 3);
  const int base = rng.range(16, 4064), dx = rng.range(-300, 300), dy = rng.range(-300, 300);
  const int other = rng.range(16, 4064);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      int v = 0;
      switch (kind) {
        case 0:
          v = rng.range(16, 4064);
          break;
        case 1:
          v = (rng.next() & 1) ? 16 : 4064;
          break;
        case 2:
          v = base + dx * c + dy * r;
          break;
        default:
          v = (r & 1) ? other : base + rng.range(-64, 64);
          break;
      }
      s[8 * r + c] = static_cast<std::int16_t>(v < 16 ? 16 : (v > 4064 ? 4064 : v));
    }
}

// Whole coefficients within one unit of the exact ones; in quarters (the
// rate-distortion search's input) the same whole values and a fraction
// that brings them within a quarter of a unit.
TEST(ForwardTransform, MatchesExactWeightedDctInBothModes) {
  test::Rng rng(7);
  double worst88 = 0, worst248 = 0, worstFine = 0;
  for (int n = 0; n < 4000; ++n) {
    Block s, out88, out248, fine88, fine248;
    randomBlock(rng, s);
    forwardTransform88(s, out88);
    forwardTransform248(s, out248);
    forwardTransform88(s, fine88, kFineFractionBits);
    forwardTransform248(s, fine248, kFineFractionBits);
    for (int k = 0; k < 64; ++k) {
      const int p88 = Zigzag88[k], p248 = Scan248[k];
      const double x88 = exact88(s, p88 / 8, p88 % 8);
      const double x248 = exact248(s, p248 / 32, p248 / 8 % 4, p248 % 8);
      const double e88 = std::fabs(out88[k] - x88), e248 = std::fabs(out248[k] - x248);
      worst88 = std::max(worst88, e88);
      worst248 = std::max(worst248, e248);
      ASSERT_LE(e88, 1.0) << "8-8 block " << n << " scan index " << k;
      ASSERT_LE(e248, 1.0) << "2-4-8 block " << n << " scan index " << k;
      ASSERT_EQ(wholeCoefficient(fine88[k]), out88[k]) << "8-8 block " << n << " index " << k;
      ASSERT_EQ(wholeCoefficient(fine248[k]), out248[k]) << "2-4-8 block " << n << " index " << k;
      // A quarter rounded down stands for the middle of its interval.
      const double f88 = std::fabs((fine88[k] + 0.5) / 4 - x88);
      const double f248 = std::fabs((fine248[k] + 0.5) / 4 - x248);
      worstFine = std::max(worstFine, std::max(f88, f248));
      ASSERT_LE(std::max(f88, f248), kFineBound) << "block " << n << " scan index " << k;
    }
  }
  std::printf("largest error: 8-8 %.3f, 2-4-8 %.3f, in quarters %.3f\n", worst88, worst248,
              worstFine);
  RecordProperty("worst88", std::to_string(worst88));
  RecordProperty("worst248", std::to_string(worst248));
}

// The decoder's inverse takes the coefficients back at its scale (64 x the
// weighted coefficient; QNO 15 class 0 shifts nothing). Rounding the weighted
// coefficients to integers alone moves noise-like blocks by more than a level
// (an exact forward transform does the same), so the blocks here are a few
// low frequencies, with a field difference for the 2-4-8 mode.
TEST(ForwardTransform, InverseTransformRestoresTheSamples) {
  test::Rng rng(11);
  double worst = 0;
  for (int n = 0; n < 2000; ++n) {
    const bool field = n & 1;
    const int base = rng.range(500, 3500), fx = rng.range(0, 2), fy = rng.range(0, 2);
    const double ax = rng.range(-150, 150), ay = rng.range(-150, 150);
    const double split = field ? rng.range(-150, 150) : 0, fs = rng.range(0, 1);
    Block s, coefficients, scaled;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        s[8 * r + c] = static_cast<std::int16_t>(
            std::lround(base + ax * std::cos((2 * c + 1) * fx * M_PI / 16) +
                        ay * std::cos((2 * r + 1) * fy * M_PI / 16) +
                        (r & 1 ? -split : split) * std::cos((2 * c + 1) * fs * M_PI / 16)));
    (field ? forwardTransform248 : forwardTransform88)(s, coefficients, 0);
    for (int k = 0; k < 64; ++k) scaled[k] = static_cast<std::int16_t>(coefficients[k] * 64);
    std::int32_t out[8][8];
    (field ? inverseTransform248 : inverseTransform88)(scaled, 8192, out);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        const double error = std::fabs(out[r][c] / 64.0 - level(s, r, c));
        worst = std::max(worst, error);
        ASSERT_LE(error, 1.0) << (field ? "2-4-8" : "8-8") << " block " << n << " at " << r << ","
                              << c;
      }
  }
  std::printf("largest round-trip error: %.3f levels\n", worst);
}

TEST(ForwardTransform, FlatBlockGivesOnlyTheDc) {
  for (int m : {1, 16, 128, 200, 254}) {
    Block s, out88, out248;
    for (auto& v : s) v = static_cast<std::int16_t>(16 * m);
    forwardTransform88(s, out88);
    forwardTransform248(s, out248);
    EXPECT_EQ(out88[0], 2 * (m - 128));
    EXPECT_EQ(out248[0], 2 * (m - 128));
    for (int k = 1; k < 64; ++k) {
      EXPECT_EQ(out88[k], 0) << m << " " << k;
      EXPECT_EQ(out248[k], 0) << m << " " << k;
    }
  }
}

}  // namespace
}  // namespace kelodv
