// Mirrors rdLeastCostsReference (segment/encode/rd_tables.cpp): eight QNOs
// per register, each class's costs picked from a block's sixteen by one
// two-register permute.
#include <immintrin.h>

#include <bit>

#include "kernels/x86/kernels_x86.h"

namespace kelodv {

namespace {

// kPicks: the classes and the sums of their rates and losses too.
template <bool kPicks>
void leastCosts(const RdTableSetup* setup, const double (*cost)[kRdMaxSets], double total[16],
                std::uint8_t (*blockClass)[16], RdQnoSums* sums, RdLeastChoice* least) {
  alignas(16) std::uint8_t own[6][16];
  if (kPicks && blockClass == nullptr && least != nullptr) blockClass = own;
  __m512i index[4][2];
  for (int c = 0; c < 4; ++c) {
    for (int h = 0; h < 2; ++h) {
      index[c][h] = _mm512_maskz_cvtepu8_epi64(
          0xFF, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(setup->classSets[c] + 8 * h)));
    }
  }
  __m512d sum[2] = {_mm512_setzero_pd(), _mm512_setzero_pd()};
  __m512i rateSum[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
  __m512i lossSum[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
  for (int b = 0; b < 6; ++b) {
    const __m512d low = _mm512_loadu_pd(cost[b]), high = _mm512_loadu_pd(cost[b] + 8);
    // Read only where they were loaded; set so that no build warns of it.
    __m512i rate[2] = {}, loss[2] = {};
    if (kPicks && sums != nullptr) {
      for (int h = 0; h < 2; ++h) {
        rate[h] = _mm512_maskz_cvtepi32_epi64(
            0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums->rate[b] + 8 * h)));
      }
      loss[0] = _mm512_loadu_si512(sums->loss[b]);
      loss[1] = _mm512_loadu_si512(sums->loss[b] + 8);
    }
    for (int h = 0; h < 2; ++h) {
      __m512d least = _mm512_permutex2var_pd(low, index[0][h], high);
      __m512i cls = _mm512_setzero_si512(), set = index[0][h];
      for (int c = 1; c < 4; ++c) {
        const __m512d x = _mm512_permutex2var_pd(low, index[c][h], high);
        // Strictly less: ties keep the lower class.
        const __mmask8 lower = _mm512_cmp_pd_mask(x, least, _CMP_LT_OQ);
        least = _mm512_mask_mov_pd(least, lower, x);
        if (kPicks) {
          cls = _mm512_mask_mov_epi64(cls, lower, _mm512_set1_epi64(c));
          set = _mm512_mask_mov_epi64(set, lower, index[c][h]);
        }
      }
      sum[h] = _mm512_add_pd(sum[h], least);
      if (kPicks && blockClass != nullptr) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(blockClass[b] + 8 * h),
                         _mm512_maskz_cvtepi64_epi8(0xFF, cls));
      }
      if (kPicks && sums != nullptr) {
        rateSum[h] = _mm512_add_epi64(rateSum[h], _mm512_permutex2var_epi64(rate[0], set, rate[1]));
        lossSum[h] = _mm512_add_epi64(lossSum[h], _mm512_permutex2var_epi64(loss[0], set, loss[1]));
      }
    }
  }
  if (total != nullptr) {
    _mm512_storeu_pd(total, sum[0]);
    _mm512_storeu_pd(total + 8, sum[1]);
  }
  if (kPicks && least != nullptr) {
    // The least total in every lane (minima by compare and move, partners
    // by permutes), then the first QNO whose total equals it.
    const auto smaller = [](__m512d a, __m512d b) {
      return _mm512_mask_mov_pd(a, _mm512_cmp_pd_mask(b, a, _CMP_LT_OQ), b);
    };
    __m512d lowest = smaller(sum[0], sum[1]);
    for (int apart = 4; apart != 0; apart /= 2) {
      const __m512i partner =
          _mm512_xor_si512(_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7), _mm512_set1_epi64(apart));
      lowest = smaller(lowest, _mm512_permutex2var_pd(lowest, partner, lowest));
    }
    const unsigned equal = _mm512_cmp_pd_mask(sum[0], lowest, _CMP_EQ_OQ) |
                           unsigned{_mm512_cmp_pd_mask(sum[1], lowest, _CMP_EQ_OQ)} << 8;
    const int qno = std::countr_zero(equal);
    least->qno = qno;
    for (int b = 0; b < 6; ++b) least->blockClass[b] = blockClass[b][qno];
  }
  if (kPicks && sums != nullptr) {
    for (int h = 0; h < 2; ++h) {
      _mm512_storeu_si512(sums->rateSum + 8 * h, rateSum[h]);
      _mm512_storeu_si512(sums->lossSum + 8 * h, lossSum[h]);
    }
  }
}

}  // namespace

void rdLeastCostsAvx512(const RdTableSetup* setup, const double (*cost)[kRdMaxSets],
                        double total[16], std::uint8_t (*blockClass)[16], RdQnoSums* sums,
                        RdLeastChoice* least) {
  if (blockClass != nullptr || sums != nullptr || least != nullptr) {
    leastCosts<true>(setup, cost, total, blockClass, sums, least);
  } else {
    leastCosts<false>(setup, cost, total, nullptr, nullptr, nullptr);
  }
}

}  // namespace kelodv
