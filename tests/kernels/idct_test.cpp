#include "kernels/idct.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "common/test_support.h"
#include "decode_picture.h"
#include "segment/decode/quant_tables.h"

namespace kelodv {
namespace {

using Samples = std::int32_t[8][8];

int scanIndexOf(const std::uint8_t* scan, int position) {
  for (int k = 0; k < 64; ++k)
    if (scan[k] == position) return k;
  ADD_FAILURE() << "position " << position << " missing from the scan";
  return 0;
}

void transform(bool twoFour, const std::int16_t* block, std::int32_t offset, Samples out) {
  if (twoFour)
    inverseTransform248(block, offset, out);
  else
    inverseTransform88(block, offset, out);
}

TEST(IdctPrescale, MatchesTheWeightingRule) {
  const std::int32_t row0[8] = {16384, 11812, 12540, 12873, 9362, 13623, 15137, 16069};
  const std::int32_t row4[8] = {9362, 13500, 14331, 14712, 10700, 15569, 17299, 18365};
  for (int h = 0; h < 8; ++h) {
    EXPECT_EQ(IdctPrescale88[h], row0[h]) << "h " << h;
    EXPECT_EQ(IdctPrescale88[32 + h], row4[h]) << "h " << h;
  }
  EXPECT_EQ(IdctPrescale88[8 * 1 + 1], 17032);
  EXPECT_EQ(IdctPrescale88[8 * 7 + 7], 31521);

  // 2-4-8 rows are the even 8-8 rows, for both halves, with the difference
  // DC at half the sum DC.
  for (int half = 0; half < 2; ++half)
    for (int v = 0; v < 4; ++v)
      for (int h = 0; h < 8; ++h) {
        const int p = 32 * half + 8 * v + h;
        const std::int32_t expected = (p == 32) ? 8192 : IdctPrescale88[16 * v + h];
        EXPECT_EQ(IdctPrescale248[p], expected) << "position " << p;
      }
}

TEST(InverseTransform, FlatBlockGivesItsLevelWithEitherOffset) {
  for (bool twoFour : {false, true}) {
    for (int level : {0, 16, 100, 128, 235, 255}) {
      std::int16_t block[64] = {};
      block[0] = static_cast<std::int16_t>(128 * (level - 128));
      Samples rounded, kept;
      transform(twoFour, block, 8224, rounded);
      transform(twoFour, block, 8192, kept);
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
          ASSERT_EQ(rounded[r][x], 64 * level + 32) << "2-4-8 " << twoFour << " level " << level;
          ASSERT_EQ(kept[r][x], 64 * level) << "2-4-8 " << twoFour << " level " << level;
        }
    }
  }
}

TEST(InverseTransform, HorizontalFrequencyFourAlternatesInPairs) {
  std::int16_t block[64] = {};
  block[scanIndexOf(Zigzag88, 4)] = 2048;  // v = 0, h = 4
  Samples out;
  inverseTransform88(block, 0, out);
  const int sign[8] = {1, -1, -1, 1, 1, -1, -1, 1};
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x) {
      EXPECT_GT(out[r][x] * sign[x], 0) << "row " << r << " x " << x;
      EXPECT_EQ(out[r][x], out[0][x]) << "rows must not differ";
    }
}

TEST(InverseTransform, DifferencePartDcSeparatesTheFields) {
  const std::int16_t c = 4096;
  std::int16_t sumBlock[64] = {};
  std::int16_t differenceBlock[64] = {};
  sumBlock[scanIndexOf(Scan248, 0)] = c;
  differenceBlock[scanIndexOf(Scan248, 32)] = c;
  Samples sum, difference;
  inverseTransform248(sumBlock, 0, sum);
  inverseTransform248(differenceBlock, 0, difference);
  const std::int32_t d = sum[0][0] / 2;
  ASSERT_GT(d, 0);
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(sum[r][x], 2 * d);
      EXPECT_EQ(difference[r][x], (r & 1) ? -d : d) << "row " << r << " x " << x;
    }
}

TEST(InverseTransform, EightEightTruncatesTheSevenSixteenthsProduct) {
  // A block with only v = 0 coefficients goes through the same arithmetic in
  // both modes, except for the rounding of the 7pi/16 product in the row
  // pass: it may only lower sample 3 and raise sample 4 of the 8-8 rows.
  test::Rng rng(7);
  int truncated = 0;
  for (int trial = 0; trial < 500; ++trial) {
    std::int16_t block88[64] = {}, block248[64] = {};
    for (int h = 0; h < 8; ++h) {
      const auto c = static_cast<std::int16_t>(rng.range(-4000, 4000));
      block88[scanIndexOf(Zigzag88, h)] = c;
      block248[scanIndexOf(Scan248, h)] = c;
    }
    Samples out88, out248;
    inverseTransform88(block88, 8224, out88);
    inverseTransform248(block248, 8224, out248);
    for (int r = 0; r < 8; ++r) {
      for (int x : {0, 1, 2, 5, 6, 7}) ASSERT_EQ(out88[r][x], out248[r][x]);
      const int lowered = out248[r][3] - out88[r][3];
      ASSERT_TRUE(lowered == 0 || lowered == 1);
      ASSERT_EQ(out88[r][4] - out248[r][4], lowered);
      truncated += lowered;
    }
  }
  EXPECT_GT(truncated, 0);
}

TEST(InverseTransform, StaysCloseToTheExactInverse) {
  test::Rng rng(20261224);
  for (bool twoFour : {false, true}) {
    double largest = 0;
    for (int trial = 0; trial < 4000; ++trial) {
      std::int16_t block[64] = {};
      block[0] = static_cast<std::int16_t>(128 * rng.range(-100, 100));
      const int count = rng.range(1, 12);
      for (int i = 0; i < count; ++i) {
        // AC values as the segment decoder produces them: amplitude << (6 + shift).
        const int amplitude = rng.range(-60, 60);
        block[rng.range(1, 63)] = static_cast<std::int16_t>(amplitude * (64 << rng.range(0, 2)));
      }
      const std::int32_t offset = trial & 1 ? 8224 : 8192;
      Samples out;
      double exact[8][8];
      transform(twoFour, block, offset, out);
      decode_test::exactInverse(twoFour, block, offset, exact);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const double error = std::abs(out[y][x] - exact[y][x]);
          if (error > largest) largest = error;
          ASSERT_LT(error, 16.0) << "2-4-8 " << twoFour << " trial " << trial << " (" << y << ", "
                                 << x << ")";
        }
    }
    std::printf("largest error of the %s transform: %.2f / 64 level\n", twoFour ? "2-4-8" : "8-8",
                largest);
  }
}

TEST(InverseTransform, ExtremeCoefficientsDoNotOverflow) {
  // A damaged stream can deliver any 16-bit values; the result is garbage
  // but defined (the sanitizer build checks for overflow).
  for (bool twoFour : {false, true}) {
    for (std::int16_t value : {std::int16_t{32767}, std::int16_t{-32768}}) {
      std::int16_t block[64];
      for (int k = 0; k < 64; ++k)
        block[k] = (k & 1) ? value : static_cast<std::int16_t>(-value - 1);
      Samples out;
      transform(twoFour, block, 8224, out);
      for (int k = 0; k < 64; ++k) block[k] = value;
      transform(twoFour, block, 8224, out);
    }
  }
  SUCCEED();
}

}  // namespace
}  // namespace kelodv
