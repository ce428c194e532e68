// Mirrors inputMacroblockAvx2 coefficient for coefficient: its transform,
// with each block put into scan order by two word permutes instead of one
// move per coefficient.
#include <immintrin.h>

#include <cstdint>

#include "kernels/x86/fdct_pair_avx2.h"
#include "kernels/x86/kernels_x86.h"

namespace kelodv {
namespace {

// Permute indices of the scan: entry k is the transposed place of scan
// index k (bit 5 picks the upper half of the block).
struct ScanIndices {
  alignas(64) std::int16_t index[64];
};
constexpr ScanIndices scanIndices(const std::array<std::uint8_t, 64>& transposed) {
  ScanIndices t{};
  for (int k = 0; k < 64; ++k) t.index[k] = transposed[k];
  return t;
}
constexpr ScanIndices kZigzag88Indices = scanIndices(kZigzag88Transposed);
constexpr ScanIndices kScan248Indices = scanIndices(kScan248Transposed);

// The block of 128-bit lane kLane (0 for A, 1 for B) as two 32-word halves,
// then in scan order.
template <int kLane>
inline __attribute__((always_inline)) void storeInScanOrder(const __m256i v[8],
                                                            const ScanIndices& scan,
                                                            std::int16_t* out) {
  constexpr int kSelect = kLane == 0 ? 0x20 : 0x31;
  const auto half = [&](int h) {
    const __m256i first = _mm256_permute2x128_si256(v[h], v[h + 1], kSelect);
    const __m256i second = _mm256_permute2x128_si256(v[h + 2], v[h + 3], kSelect);
    // 128-bit lanes 0, 1 of first, then 0, 1 of second (the all-ones mask
    // form, whose pass-through operand is defined, keeps GCC from warning).
    const __m512i a = _mm512_castsi256_si512(first), b = _mm512_castsi256_si512(second);
    return _mm512_mask_shuffle_i64x2(a, 0xFF, a, b, 0x44);
  };
  const __m512i low = half(0), high = half(4);
  const __m512i* index = reinterpret_cast<const __m512i*>(scan.index);
  _mm512_storeu_si512(out, _mm512_permutex2var_epi16(low, _mm512_load_si512(index), high));
  _mm512_storeu_si512(out + 32, _mm512_permutex2var_epi16(low, _mm512_load_si512(index + 1), high));
}

template <bool kField, bool kFine>
void transformPairOf(const std::int16_t* rowsA, const std::int16_t* rowsB, std::int16_t* outA,
                     std::int16_t* outB, std::int32_t counts[2]) {
  __m256i v[8];
  transformPairToTransposed<kField, kFine>(rowsA, rowsB, v, counts);
  const ScanIndices& scan = kField ? kScan248Indices : kZigzag88Indices;
  storeInScanOrder<0>(v, scan, outA);
  storeInScanOrder<1>(v, scan, outB);
}

}  // namespace

void inputMacroblockAvx512(const std::uint8_t* src, ColorSetup* cs, std::int32_t edge,
                           std::int16_t* blocks, std::int32_t* dctModes,
                           LargeCoefficientCount* largeCoefficientCounts,
                           std::int32_t* blockActivities) {
  inputMacroblockWithSse2(
      transformPairOfMode<transformPairOf<false, false>, transformPairOf<true, false>,
                          transformPairOf<false, true>, transformPairOf<true, true>>,
      src, cs, edge, blocks, dctModes, largeCoefficientCounts, blockActivities);
}

void inputPlanarMacroblockAvx512(const PlanarRows* rows, std::int32_t, std::int32_t,
                                 std::int32_t pairsPerChroma, std::uint8_t*, std::ptrdiff_t,
                                 ColorSetup* cs, std::int32_t edge, std::int16_t* blocks,
                                 std::int32_t* dctModes,
                                 LargeCoefficientCount* largeCoefficientCounts,
                                 std::int32_t* blockActivities) {
  inputPlanarMacroblockWithAvx2(
      transformPairOfMode<transformPairOf<false, false>, transformPairOf<true, false>,
                          transformPairOf<false, true>, transformPairOf<true, true>>,
      rows, pairsPerChroma, cs, edge, blocks, dctModes, largeCoefficientCounts, blockActivities);
}

}  // namespace kelodv
