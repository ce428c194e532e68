// Mirrors inputMacroblockReference (kernels/input_reference.cpp) as the SSE2 routine does,
// coefficient for coefficient.
#include <immintrin.h>

#include <cstdint>

#include "kernels/color_setup.h"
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

// Samples are the SSE2 reader's: levels less 128, in 1/16 level.
constexpr int kShift = 2048;

// Sixteen bytes, clamped, as the shifted samples of two blocks' rows.
inline __m256i rowPair(__m128i bytes, __m128i low, __m128i high) {
  const __m128i clamped = _mm_min_epu8(_mm_max_epu8(bytes, low), high);
  return _mm256_sub_epi16(_mm256_slli_epi16(_mm256_cvtepu8_epi16(clamped), 4),
                          _mm256_set1_epi16(kShift));
}
inline __m128i load64(const std::uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// The SSE2 routine's mode decision in each 128-bit lane: the same sums in
// the same lanes, so activity and mode are its own.
void decideModes(const __m256i v[8], std::int32_t forced, std::int32_t force248,
                 std::int32_t* modes, std::int32_t* activities) {
  const __m256i eight = _mm256_set1_epi16(8);
  __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
  __m256i squares = _mm256_setzero_si256();
  for (int r = 0; r < 8; ++r) {
    const __m256i x = _mm256_srai_epi16(_mm256_add_epi16(v[r], eight), 4);
    squares = _mm256_add_epi32(squares, _mm256_madd_epi16(x, x));
    if (r & 1)
      odd = _mm256_add_epi16(odd, x);
    else
      even = _mm256_add_epi16(even, x);
  }
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i e4 = _mm256_madd_epi16(even, ones), o4 = _mm256_madd_epi16(odd, ones);
  __m256i eo = _mm256_add_epi32(_mm256_unpacklo_epi32(e4, o4), _mm256_unpackhi_epi32(e4, o4));
  eo = _mm256_add_epi32(eo, _mm256_unpackhi_epi64(eo, eo));
  squares = _mm256_add_epi32(squares, _mm256_shuffle_epi32(squares, _MM_SHUFFLE(1, 0, 3, 2)));
  squares = _mm256_add_epi32(squares, _mm256_shuffle_epi32(squares, _MM_SHUFFLE(2, 3, 0, 1)));
  alignas(32) std::int32_t sums[8], q[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums), eo);
  _mm256_store_si256(reinterpret_cast<__m256i*>(q), squares);
  for (int h = 0; h < 2; ++h) {
    const std::int32_t e = sums[4 * h], o = sums[4 * h + 1];
    const std::int32_t total = e + o, diff = e - o;
    const std::int32_t activity = q[4 * h] - total * total / 64;
    activities[h] = activity;
    int mode = activity != 0 && 20 * (diff * diff / 64) >= activity ? 1 : 0;
    if (forced) mode = force248 ? 1 : 0;
    modes[h] = mode;
  }
}

inline void storePair(const __m256i v[8], std::int16_t* first, std::int16_t* second) {
  for (int r = 0; r < 8; ++r) {
    _mm_store_si128(reinterpret_cast<__m128i*>(first + 8 * r), _mm256_castsi256_si128(v[r]));
    _mm_store_si128(reinterpret_cast<__m128i*>(second + 8 * r), _mm256_extracti128_si256(v[r], 1));
  }
}

constexpr TransformPairFn kTransformPair =
    transformPairOfMode<transformPairOf<false, false>, transformPairOf<true, false>,
                        transformPairOf<false, true>, transformPairOf<true, true>>;

// The planar reader's rows, modes and activities two blocks at a time;
// false where the blocks' rows do not lie side by side (a 4:1:1 edge, fewer
// blocks, chroma at another spacing than the picture's).
bool readPlanarMacroblockAvx2(const PlanarRows* rows, std::int32_t pairsPerChroma,
                              const ColorSetup* cs, std::int32_t edge, std::int16_t (*out)[64],
                              std::int32_t* dctModes, std::int32_t* blockActivities) {
  const bool square = cs->encode420 != 0;
  // Blocks 0 and 1, 2 and 3 side by side on one line, each chroma row eight
  // samples in a row.
  if ((!square && edge != 0) || cs->encodeLastBlock < 5 || pairsPerChroma != (square ? 1 : 2))
    return false;
  const bool fullRange = cs->encodeFullRangeInput != 0;
  const __m128i low = _mm_set1_epi8(static_cast<char>(fullRange ? 0 : 1));
  const __m128i high = _mm_set1_epi8(static_cast<char>(fullRange ? 255 : 254));
  for (int p = 0; p < 3; ++p) {
    __m256i v[8];
    for (int r = 0; r < 8; ++r) {
      if (p < 2) {
        const std::uint8_t* y = square ? rows->y[8 * p + r] : rows->y[r] + 16 * p;
        v[r] = rowPair(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), low, high);
      } else {
        // Cr, then Cb: on each field's lines 0, 2, 4, 6 and 1, 3, 5, 7 in 4:2:0.
        const int line = square ? 4 * (r >> 1) + (r & 1) : r;
        const __m128i cr = load64(rows->cr[line]), cb = load64(rows->cb[square ? line + 2 : line]);
        v[r] = rowPair(_mm_unpacklo_epi64(cr, cb), low, high);
      }
    }
    decideModes(v, cs->encodeForcedMode, cs->encodeForceDct248, dctModes + 2 * p,
                blockActivities + 2 * p);
    storePair(v, out[2 * p], out[2 * p + 1]);
  }
  return true;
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

void inputPlanarMacroblockWithAvx2(TransformPairFn transformPair, const PlanarRows* rows,
                                   std::int32_t pairsPerChroma, ColorSetup* cs, std::int32_t edge,
                                   std::int16_t* blocks, std::int32_t* dctModes,
                                   LargeCoefficientCount* largeCoefficientCounts,
                                   std::int32_t* blockActivities) {
  alignas(32) std::int16_t read[6][64];
  if (readPlanarMacroblockAvx2(rows, pairsPerChroma, cs, edge, read, dctModes, blockActivities)) {
    finishMacroblockSse2(transformPair, read, cs, blocks, dctModes, largeCoefficientCounts,
                         blockActivities);
    return;
  }
  inputPlanarMacroblockWithSse2(transformPair, rows, pairsPerChroma, cs, edge, blocks, dctModes,
                                largeCoefficientCounts, blockActivities);
}

void inputPlanarMacroblockAvx2(const PlanarRows* rows, std::int32_t, std::int32_t,
                               std::int32_t pairsPerChroma, std::uint8_t*, std::ptrdiff_t,
                               ColorSetup* cs, std::int32_t edge, std::int16_t* blocks,
                               std::int32_t* dctModes,
                               LargeCoefficientCount* largeCoefficientCounts,
                               std::int32_t* blockActivities) {
  inputPlanarMacroblockWithAvx2(kTransformPair, rows, pairsPerChroma, cs, edge, blocks, dctModes,
                                largeCoefficientCounts, blockActivities);
}

}  // namespace kelodv
