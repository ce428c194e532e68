// The AVX2 forward transform of two blocks per pass, up to the weighted
// results in transposed order, for the encode input routines built on it
// (input_avx2.cpp, input_avx512.cpp): the same coefficients at both, and
// only the placement into scan order differs. Internal linkage only, so
// that files of different instruction sets can include it.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "kernels/fdct_weights.h"
#include "kernels/scan_orders.h"
#include "kernels/x86/fdct_butterflies.h"

#define KELODV_INLINE inline __attribute__((always_inline))

namespace kelodv {
namespace {

// ---- Forward transform of two blocks of one mode: the SSE2 routine's
// 16-bit arithmetic, block A in the low 128-bit lane, block B in the high
// one. Every operation here stays within its lane.

// (a x k + 2^14) >> 15, exact, for -2^14 <= k < 2^14: with 2k as the
// multiplier the rounding bit is the top bit of the product's low word. Any
// other multiplier adds its whole multiples of 2^15 (exact, since a x 2^15
// carries no fraction).
struct Ops {
  static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
  template <int kK>
  static KELODV_INLINE __m256i mulQ15(__m256i a) {
    constexpr int kWhole = (kK + 16384) >> 15;
    static_assert(kWhole >= 0 && kWhole <= 3);
    const __m256i k2 = _mm256_set1_epi16(static_cast<std::int16_t>(2 * (kK - 32768 * kWhole)));
    __m256i r = _mm256_add_epi16(_mm256_mulhi_epi16(a, k2),
                                 _mm256_srli_epi16(_mm256_mullo_epi16(a, k2), 15));
    for (int i = 0; i < kWhole; ++i) r = _mm256_add_epi16(r, a);
    return r;
  }
};

// Both lanes' 8x8 blocks transposed at once (the unpacks work per lane).
KELODV_INLINE void transpose8(__m256i v[8]) {
  __m256i a[8], b[8];
  for (int i = 0; i < 8; i += 2) {
    a[i] = _mm256_unpacklo_epi16(v[i], v[i + 1]);
    a[i + 1] = _mm256_unpackhi_epi16(v[i], v[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    b[i] = _mm256_unpacklo_epi32(a[i], a[i + 2]);
    b[i + 1] = _mm256_unpackhi_epi32(a[i], a[i + 2]);
    b[i + 2] = _mm256_unpacklo_epi32(a[i + 1], a[i + 3]);
    b[i + 3] = _mm256_unpackhi_epi32(a[i + 1], a[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    v[2 * i] = _mm256_unpacklo_epi64(b[i], b[i + 4]);
    v[2 * i + 1] = _mm256_unpackhi_epi64(b[i], b[i + 4]);
  }
}

// The reference's weights as 16-bit lanes in the order of the horizontal
// pass's results (entry 8h + i belongs to position 8i + h), both lanes.
struct LaneWeights {
  alignas(32) std::int16_t w[128];
};
constexpr LaneWeights laneWeights(const std::int32_t (&weights)[64]) {
  LaneWeights t{};
  const auto transposed = transposedWeights(weights);
  for (int h = 0; h < 8; ++h)
    for (int i = 0; i < 8; ++i)
      t.w[16 * h + i] = t.w[16 * h + 8 + i] = static_cast<std::int16_t>(transposed[8 * h + i]);
  return t;
}
constexpr LaneWeights kWeight88T = laneWeights(kForwardWeight88);
constexpr LaneWeights kWeight248T = laneWeights(kForwardWeight248);

// (v x w + 2^(s-1)) >> s for s = 16 + kExtra: the rounding term is whole
// in the product's high word, so its low word never matters. Fine: rounded
// down to quarters, which wholeCoefficient turns into the same result.
template <int kExtra, bool kFine>
KELODV_INLINE void weigh(__m256i v[8], const std::int16_t* weights) {
  const __m256i round = _mm256_set1_epi16(1 << (kExtra - 1));
  for (int h = 0; h < 8; ++h) {
    const __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i*>(weights + 16 * h));
    if constexpr (kFine)
      v[h] = _mm256_srai_epi16(_mm256_mulhi_epi16(v[h], w), kExtra - kFineFractionBits);
    else
      v[h] = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(v[h], w), round), kExtra);
  }
}

constexpr auto kZigzag88Transposed = x86::fdctTransposedScan(Zigzag88);
constexpr auto kScan248Transposed = x86::fdctTransposedScan(Scan248);

// AC magnitudes above 255 among each lane's weighted results (DC at the
// lane's first word of v[0]), whole or fine.
template <bool kFine>
KELODV_INLINE void countLarge(const __m256i v[8], std::int32_t counts[2]) {
  // Most blocks have none: one range test over the lane-wise extremes.
  __m256i high = v[0], low = v[0];
  for (int h = 1; h < 8; ++h) {
    high = _mm256_max_epi16(high, v[h]);
    low = _mm256_min_epi16(low, v[h]);
  }
  constexpr std::int16_t kAbove = x86::kLargeAbove<kFine>, kBelow = x86::kLargeBelow<kFine>;
  const __m256i above = _mm256_set1_epi16(kAbove), below = _mm256_set1_epi16(kBelow);
  const __m256i outside =
      _mm256_or_si256(_mm256_cmpgt_epi16(high, above), _mm256_cmpgt_epi16(below, low));
  const std::uint32_t lanes = static_cast<std::uint32_t>(_mm256_movemask_epi8(outside));
  counts[0] = counts[1] = 0;
  if (lanes == 0) return;
  __m256i large = _mm256_setzero_si256();
  for (int h = 0; h < 8; ++h)
    large = _mm256_sub_epi16(
        large, _mm256_or_si256(_mm256_cmpgt_epi16(v[h], above), _mm256_cmpgt_epi16(below, v[h])));
  alignas(32) std::int16_t tally[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(tally), large);
  alignas(32) std::int16_t first[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(first), v[0]);
  for (int lane = 0; lane < 2; ++lane) {
    std::int32_t n = 0;
    for (int i = 0; i < 8; ++i) n += tally[8 * lane + i];
    const std::int32_t dc = first[8 * lane];
    counts[lane] = n - ((dc > kAbove || dc < kBelow) ? 1 : 0);
  }
}

inline __m256i loadPair(const std::int16_t* a, const std::int16_t* b) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(a))),
      _mm_load_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

// Rows of blocks A and B (one mode) to their weighted results, lane word i
// of v[h] at position 8i + h, whole or fine; the counts of AC magnitudes
// above 255.
template <bool kField, bool kFine>
KELODV_INLINE void transformPairToTransposed(const std::int16_t* rowsA, const std::int16_t* rowsB,
                                             __m256i v[8], std::int32_t counts[2]) {
  for (int r = 0; r < 8; ++r) v[r] = loadPair(rowsA + 8 * r, rowsB + 8 * r);
  x86::fdctVertical<Ops, kField>(v);
  const __m256i two = _mm256_set1_epi16(2);
  for (int r = 0; r < 8; ++r) v[r] = _mm256_srai_epi16(_mm256_add_epi16(v[r], two), 2);
  // Horizontal pass on the transposed blocks.
  transpose8(v);
  x86::fdctLee8<Ops, true>(v);
  if constexpr (kField)
    weigh<4, kFine>(v, kWeight248T.w);
  else
    weigh<3, kFine>(v, kWeight88T.w);
  countLarge<kFine>(v, counts);
}

// A TransformPairFn from the routine of each mode, whole and fine.
using TransformPairOfFn = void (*)(const std::int16_t* rowsA, const std::int16_t* rowsB,
                                   std::int16_t* outA, std::int16_t* outB, std::int32_t counts[2]);
template <TransformPairOfFn kFrame, TransformPairOfFn kField, TransformPairOfFn kFineFrame,
          TransformPairOfFn kFineField>
void transformPairOfMode(const std::int16_t* rowsA, const std::int16_t* rowsB, bool field,
                         bool fine, std::int16_t* outA, std::int16_t* outB,
                         std::int32_t counts[2]) {
  if (fine)
    (field ? kFineField : kFineFrame)(rowsA, rowsB, outA, outB, counts);
  else
    (field ? kField : kFrame)(rowsA, rowsB, outA, outB, counts);
}

}  // namespace
}  // namespace kelodv

#undef KELODV_INLINE
