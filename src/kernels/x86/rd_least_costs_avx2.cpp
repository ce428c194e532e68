// Mirrors rdLeastCostsReference (segment/encode/rd_tables.cpp). AVX2 has no
// two-register permute to pick a class's costs for eight QNOs, so the costs
// are turned to one row per step set with the blocks side by side (blocks
// 0-3, then 4-5 and two empty lanes): a class's costs for a QNO are then one
// load. The least costs are turned back so that each QNO's total is summed in
// block order, as the reference sums.
#include <immintrin.h>

#include <bit>

#include "kernels/x86/kernels_x86.h"

namespace kelodv {

namespace {

// Rows r0..r3 of four lanes each become columns.
inline void transpose4(__m256d r0, __m256d r1, __m256d r2, __m256d r3, __m256d out[4]) {
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
  out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// rows[b] holds sets 4g..4g+3 of block b; by set, blocks side by side.
inline void storeBySet(const __m256d rows[6], double* bySet, int g) {
  const __m256d zero = _mm256_setzero_pd();
  __m256d low[4], high[4];
  transpose4(rows[0], rows[1], rows[2], rows[3], low);
  transpose4(rows[4], rows[5], zero, zero, high);
  for (int k = 0; k < 4; ++k) {
    _mm256_store_pd(bySet + 8 * (4 * g + k), low[k]);
    _mm256_store_pd(bySet + 8 * (4 * g + k) + 4, high[k]);
  }
}

inline __m256d asDouble(__m256i x) {
  return _mm256_castsi256_pd(x);
}

// The sums of four QNOs' four lanes each, QNOs side by side.
inline __m256i laneSums(const std::int64_t (*part)[4], int g) {
  const auto row = [&](int k) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(part[4 * g + k]));
  };
  const __m256i r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  const __m256i t0 = _mm256_add_epi64(_mm256_unpacklo_epi64(r0, r1), _mm256_unpackhi_epi64(r0, r1));
  const __m256i t1 = _mm256_add_epi64(_mm256_unpacklo_epi64(r2, r3), _mm256_unpackhi_epi64(r2, r3));
  return _mm256_add_epi64(_mm256_permute2x128_si256(t0, t1, 0x20),
                          _mm256_permute2x128_si256(t0, t1, 0x31));
}

// Each block's class of least cost at a QNO (the lowest on ties), from the
// costs by set.
void cheapestClasses(const double* costBySet, const RdTableSetup* setup, int qno,
                     std::uint8_t blockClass[6]) {
  alignas(32) std::int64_t cls[8];
  for (int h = 0; h < 2; ++h) {
    __m256d lowest = _mm256_load_pd(costBySet + 8 * setup->classSets[0][qno] + 4 * h);
    __m256d picked = _mm256_setzero_pd();
    for (int c = 1; c < 4; ++c) {
      const __m256d x = _mm256_load_pd(costBySet + 8 * setup->classSets[c][qno] + 4 * h);
      const __m256d lower = _mm256_cmp_pd(x, lowest, _CMP_LT_OQ);
      lowest = _mm256_blendv_pd(lowest, x, lower);
      picked = _mm256_blendv_pd(picked, asDouble(_mm256_set1_epi64x(c)), lower);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(cls + 4 * h), _mm256_castpd_si256(picked));
  }
  for (int b = 0; b < 6; ++b) blockClass[b] = static_cast<std::uint8_t>(cls[b]);
}

// kPicks: each block's class per QNO; kSums: the sums of its rates and losses.
template <bool kPicks, bool kSums>
void leastCosts(const RdTableSetup* setup, const double (*cost)[kRdMaxSets], double total[16],
                std::uint8_t (*blockClass)[16], RdQnoSums* sums, RdLeastChoice* least) {
  alignas(32) double costBySet[16 * 8];
  alignas(32) double rateBySet[kSums ? 16 * 8 : 1];
  alignas(32) double lossBySet[kSums ? 16 * 8 : 1];
  for (int g = 0; g < 4; ++g) {
    __m256d rows[6];
    for (int b = 0; b < 6; ++b) rows[b] = _mm256_loadu_pd(cost[b] + 4 * g);
    storeBySet(rows, costBySet, g);
    if constexpr (kSums) {
      for (int b = 0; b < 6; ++b) {
        rows[b] = asDouble(_mm256_cvtepi32_epi64(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums->rate[b] + 4 * g))));
      }
      storeBySet(rows, rateBySet, g);
      for (int b = 0; b < 6; ++b) {
        rows[b] =
            asDouble(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums->loss[b] + 4 * g)));
      }
      storeBySet(rows, lossBySet, g);
    }
  }
  alignas(32) std::int64_t ratePart[kSums ? 16 : 1][4], lossPart[kSums ? 16 : 1][4];
  // Lane j of classes[h][k]: block 4h+j's classes of QNOs 8k..8k+7, a byte each.
  __m256i classes[2][2] = {};
  // Each (class, QNO)'s row of the tables by set, as an index of doubles
  // (worth forming ahead only where three tables are read by it).
  alignas(32) std::int32_t at[4][16];
  for (int c = 0; c < 4 && kSums; ++c) {
    for (int k = 0; k < 2; ++k) {
      const __m128i sets =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(setup->classSets[c] + 8 * k));
      _mm256_store_si256(reinterpret_cast<__m256i*>(at[c] + 8 * k),
                         _mm256_slli_epi32(_mm256_cvtepu8_epi32(sets), 3));
    }
  }
  // Four QNOs at a time: their least costs are turned to QNO lanes while
  // still in registers.
  __m256d sum[4];
  for (int g = 0; g < 4; ++g) {
    __m256d leastOf[4][2];
    for (int k = 0; k < 4; ++k) {
      const int qno = 4 * g + k;
      const std::int32_t set0 = kSums ? at[0][qno] : 8 * setup->classSets[0][qno];
      __m256d rateOf[2], lossOf[2];
      for (int h = 0; h < 2; ++h) {
        __m256d lowest = _mm256_load_pd(costBySet + set0 + 4 * h);
        __m256d cls = _mm256_setzero_pd();
        if constexpr (kSums) {
          rateOf[h] = _mm256_load_pd(rateBySet + set0 + 4 * h);
          lossOf[h] = _mm256_load_pd(lossBySet + set0 + 4 * h);
        }
        for (int c = 1; c < 4; ++c) {
          const std::int32_t set = kSums ? at[c][qno] : 8 * setup->classSets[c][qno];
          const __m256d x = _mm256_load_pd(costBySet + set + 4 * h);
          if constexpr (kPicks) {
            // Strictly less: ties keep the lower class.
            const __m256d lower = _mm256_cmp_pd(x, lowest, _CMP_LT_OQ);
            lowest = _mm256_blendv_pd(lowest, x, lower);
            cls = _mm256_blendv_pd(
                cls, asDouble(_mm256_set1_epi64x(std::int64_t{c} << 8 * (qno & 7))), lower);
            if constexpr (kSums) {
              rateOf[h] =
                  _mm256_blendv_pd(rateOf[h], _mm256_load_pd(rateBySet + set + 4 * h), lower);
              lossOf[h] =
                  _mm256_blendv_pd(lossOf[h], _mm256_load_pd(lossBySet + set + 4 * h), lower);
            }
          } else {
            // x < lowest ? x : lowest, as the reference keeps it.
            lowest = _mm256_min_pd(x, lowest);
          }
        }
        leastOf[k][h] = lowest;
        if constexpr (kPicks) {
          classes[h][qno >> 3] = _mm256_or_si256(classes[h][qno >> 3], _mm256_castpd_si256(cls));
        }
      }
      if constexpr (kSums) {
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(ratePart[qno]),
            _mm256_add_epi64(_mm256_castpd_si256(rateOf[0]), _mm256_castpd_si256(rateOf[1])));
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(lossPart[qno]),
            _mm256_add_epi64(_mm256_castpd_si256(lossOf[0]), _mm256_castpd_si256(lossOf[1])));
      }
    }
    __m256d low[4], high[4];
    transpose4(leastOf[0][0], leastOf[1][0], leastOf[2][0], leastOf[3][0], low);
    transpose4(leastOf[0][1], leastOf[1][1], leastOf[2][1], leastOf[3][1], high);
    sum[g] = _mm256_setzero_pd();
    for (int b = 0; b < 4; ++b) sum[g] = _mm256_add_pd(sum[g], low[b]);
    sum[g] = _mm256_add_pd(_mm256_add_pd(sum[g], high[0]), high[1]);
    if (total != nullptr) _mm256_storeu_pd(total + 4 * g, sum[g]);
  }
  alignas(16) std::uint8_t own[6][16];
  if constexpr (kPicks) {
    if (blockClass == nullptr) blockClass = own;
    for (int h = 0; h < 2; ++h) {
      const __m256i even = _mm256_unpacklo_epi64(classes[h][0], classes[h][1]);
      const __m256i odd = _mm256_unpackhi_epi64(classes[h][0], classes[h][1]);
      const auto put = [&](int b, __m128i row) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blockClass[b]), row);
      };
      put(4 * h, _mm256_castsi256_si128(even));
      put(4 * h + 1, _mm256_castsi256_si128(odd));
      if (h == 0) {
        put(2, _mm256_extracti128_si256(even, 1));
        put(3, _mm256_extracti128_si256(odd, 1));
      }
    }
  }
  if (least != nullptr) {
    // The least total in every lane, then the first QNO whose total equals it.
    __m256d lowest = _mm256_min_pd(_mm256_min_pd(sum[0], sum[1]), _mm256_min_pd(sum[2], sum[3]));
    lowest = _mm256_min_pd(lowest, _mm256_permute2f128_pd(lowest, lowest, 1));
    lowest = _mm256_min_pd(lowest, _mm256_permute_pd(lowest, 0b0101));
    unsigned equal = 0;
    for (int g = 0; g < 4; ++g) {
      equal |= unsigned(_mm256_movemask_pd(_mm256_cmp_pd(sum[g], lowest, _CMP_EQ_OQ))) << 4 * g;
    }
    // Totals are never NaN; should one be, QNO 0 keeps every index in range.
    const int qno = std::countr_zero(equal) & 15;
    least->qno = qno;
    if constexpr (kPicks) {
      for (int b = 0; b < 6; ++b) least->blockClass[b] = blockClass[b][qno];
    } else {
      cheapestClasses(costBySet, setup, qno, least->blockClass);
    }
  }
  if constexpr (kSums) {
    for (int g = 0; g < 4; ++g) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums->rateSum + 4 * g), laneSums(ratePart, g));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums->lossSum + 4 * g), laneSums(lossPart, g));
    }
  }
}

}  // namespace

void rdLeastCostsAvx2(const RdTableSetup* setup, const double (*cost)[kRdMaxSets], double total[16],
                      std::uint8_t (*blockClass)[16], RdQnoSums* sums, RdLeastChoice* least) {
  if (sums != nullptr) {
    leastCosts<true, true>(setup, cost, total, blockClass, sums, least);
  } else if (blockClass != nullptr) {
    leastCosts<true, false>(setup, cost, total, blockClass, nullptr, least);
  } else {
    leastCosts<false, false>(setup, cost, total, nullptr, nullptr, least);
  }
}

}  // namespace kelodv
