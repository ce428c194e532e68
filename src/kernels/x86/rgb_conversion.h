// The 4-byte output's fixed colour conversion (storePixel in
// kernels/output_reference.cpp) as the vector kernels compute it: 32-bit
// lanes of a 16-bit multiply-add of (y, cb) or (y, cr) pairs, chroma staged
// plus 8192, then an offset and a shift of 20; and the chroma of a pair's
// second pixel at 128 bits. Shared by every width (the function has internal
// linkage, so files built for different instruction sets may include it).
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace kelodv::x86 {

// The offsets fold in the 8192 of the staged chroma.
inline constexpr std::int32_t kBlueOffset = 524288 - 28384 * 8192;
inline constexpr std::int32_t kGreenOffset = 524288 + 5512 * 8192 + 11439 * 8192;
inline constexpr std::int32_t kRedOffset = 524288 - 22458 * 8192;
// Multipliers of (y, cb) for blue and green, (y, cr) for red, and (y, cr)
// for green's Cr term (the pairs red takes, luma weighing nothing).
inline constexpr std::int32_t kBlueWeights = (28384 << 16) | 16384;
inline constexpr std::int32_t kGreenWeights =
    static_cast<std::int32_t>((0xFFFFu & -5512) << 16) | 16384;
inline constexpr std::int32_t kGreenCrWeights = static_cast<std::int32_t>((0xFFFFu & -11439) << 16);
inline constexpr std::int32_t kRedWeights = (22458 << 16) | 16384;
inline constexpr int kRgbShift = 20;

namespace {

// Chroma of the second pixel of each pair, plus 8192: (c + next - 16383) / 2
// truncated toward zero; last pair of the line: its own value. With
// u = c + next that is (u + 1) >> 1, which the unsigned average gives on
// sign-flipped values without widening, plus one where the quotient is
// negative and odd (u even).
inline __m128i secondPixelChroma(__m128i c, __m128i next) {
  const __m128i sign = _mm_set1_epi16(-32768);
  const __m128i up =
      _mm_xor_si128(_mm_avg_epu16(_mm_xor_si128(c, sign), _mm_xor_si128(next, sign)), sign);
  const __m128i negative = _mm_cmpgt_epi16(_mm_set1_epi16(8192), up);
  const __m128i even = _mm_andnot_si128(_mm_xor_si128(c, next), _mm_set1_epi16(1));
  return _mm_add_epi16(up, _mm_and_si128(negative, even));
}

}  // namespace

}  // namespace kelodv::x86
