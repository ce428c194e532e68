// Mirrors inputMacroblockReference (kernels/input_reference.cpp) as the SSE2 routine does,
// coefficient for coefficient.
#include <immintrin.h>

#include <cstdint>

#include "kernels/x86/fdct_pair_avx2.h"
#include "kernels/x86/kernels_x86.h"

namespace kelodv {
namespace {

template <bool kField>
void transformPairOf(const std::int16_t* rowsA, const std::int16_t* rowsB, std::int16_t* outA,
                     std::int16_t* outB, std::int32_t counts[2]) {
  __m256i v[8];
  transformPairToTransposed<kField>(rowsA, rowsB, v, counts);
  alignas(32) std::int16_t transposed[2][64];
  for (int h = 0; h < 8; ++h) {
    _mm_store_si128(reinterpret_cast<__m128i*>(transposed[0] + 8 * h),
                    _mm256_castsi256_si128(v[h]));
    _mm_store_si128(reinterpret_cast<__m128i*>(transposed[1] + 8 * h),
                    _mm256_extracti128_si256(v[h], 1));
  }
  const std::uint8_t* order = kField ? kScan248Transposed.data() : kZigzag88Transposed.data();
  std::int16_t* outs[2] = {outA, outB};
  for (int lane = 0; lane < 2; ++lane)
    for (int k = 0; k < 64; ++k) outs[lane][k] = transposed[lane][order[k]];
}

}  // namespace

void inputMacroblockAvx2(const std::uint8_t* src, ColorSetup* cs, std::int32_t edge,
                         std::int16_t* blocks, std::int32_t* dctModes,
                         LargeCoefficientCount* largeCoefficientCounts,
                         std::int32_t* blockActivities) {
  inputMacroblockWithSse2(transformPairOfMode<transformPairOf<false>, transformPairOf<true>>, src,
                          cs, edge, blocks, dctModes, largeCoefficientCounts, blockActivities);
}

}  // namespace kelodv
