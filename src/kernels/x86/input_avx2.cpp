// Mirrors inputMacroblockReference (kernels/input_reference.cpp) as the SSE2 routine does,
// coefficient for coefficient.
#include <immintrin.h>

#include <cstdint>

#include "kernels/x86/fdct_pair_avx2.h"
#include "kernels/x86/kernels_x86.h"

namespace kelodv {
namespace {

// Scan order by byte shuffles within each 128-bit lane, so both blocks at
// once: group g of eight scan indices gathers word i of v[h] into word j
// through shuffle[g][h], for the rows h that group reads from (rows[g]).
struct ScanShuffles {
  alignas(32) std::int8_t shuffle[8][8][32];
  std::uint8_t rows[8];
};
constexpr ScanShuffles scanShuffles(const std::array<std::uint8_t, 64>& transposed) {
  ScanShuffles t{};
  for (int g = 0; g < 8; ++g) {
    for (int h = 0; h < 8; ++h)
      for (int b = 0; b < 32; ++b) t.shuffle[g][h][b] = -128;  // a zero byte
    for (int j = 0; j < 8; ++j) {
      const int h = transposed[8 * g + j] >> 3, i = transposed[8 * g + j] & 7;
      t.rows[g] = static_cast<std::uint8_t>(t.rows[g] | (1 << h));
      for (int lane = 0; lane < 2; ++lane) {
        t.shuffle[g][h][16 * lane + 2 * j] = static_cast<std::int8_t>(2 * i);
        t.shuffle[g][h][16 * lane + 2 * j + 1] = static_cast<std::int8_t>(2 * i + 1);
      }
    }
  }
  return t;
}
constexpr ScanShuffles kZigzag88Shuffles = scanShuffles(kZigzag88Transposed);
constexpr ScanShuffles kScan248Shuffles = scanShuffles(kScan248Transposed);

template <bool kField, bool kFine>
void transformPairOf(const std::int16_t* rowsA, const std::int16_t* rowsB, std::int16_t* outA,
                     std::int16_t* outB, std::int32_t counts[2]) {
  __m256i v[8];
  transformPairToTransposed<kField, kFine>(rowsA, rowsB, v, counts);
  const ScanShuffles& scan = kField ? kScan248Shuffles : kZigzag88Shuffles;
  // Unrolled whole, so that the rows each group reads are known when
  // compiling and the skipped ones cost no branch.
#pragma GCC unroll 8
  for (int g = 0; g < 8; ++g) {
    __m256i words = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int h = 0; h < 8; ++h) {
      if (!((scan.rows[g] >> h) & 1)) continue;
      const __m256i pick = _mm256_load_si256(reinterpret_cast<const __m256i*>(scan.shuffle[g][h]));
      words = _mm256_or_si256(words, _mm256_shuffle_epi8(v[h], pick));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outA + 8 * g), _mm256_castsi256_si128(words));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outB + 8 * g), _mm256_extracti128_si256(words, 1));
  }
}

}  // namespace

void inputMacroblockAvx2(const std::uint8_t* src, ColorSetup* cs, std::int32_t edge,
                         std::int16_t* blocks, std::int32_t* dctModes,
                         LargeCoefficientCount* largeCoefficientCounts,
                         std::int32_t* blockActivities) {
  inputMacroblockWithSse2(
      transformPairOfMode<transformPairOf<false, false>, transformPairOf<true, false>,
                          transformPairOf<false, true>, transformPairOf<true, true>>,
      src, cs, edge, blocks, dctModes, largeCoefficientCounts, blockActivities);
}

void inputPlanarMacroblockAvx2(const PlanarRows* rows, std::int32_t, std::int32_t,
                               std::int32_t pairsPerChroma, std::uint8_t*, std::ptrdiff_t,
                               ColorSetup* cs, std::int32_t edge, std::int16_t* blocks,
                               std::int32_t* dctModes,
                               LargeCoefficientCount* largeCoefficientCounts,
                               std::int32_t* blockActivities) {
  inputPlanarMacroblockWithSse2(
      transformPairOfMode<transformPairOf<false, false>, transformPairOf<true, false>,
                          transformPairOf<false, true>, transformPairOf<true, true>>,
      rows, pairsPerChroma, cs, edge, blocks, dctModes, largeCoefficientCounts, blockActivities);
}

}  // namespace kelodv
