// Mirrors rdLeastCostsReference (segment/encode/rd_tables.cpp). As in the
// AVX2 routine the costs are turned to one row per step set with the blocks
// side by side, so that a class's costs for a QNO are three loads of two
// blocks; two QNOs' least costs are then turned to QNO lanes and summed in
// block order, as the reference sums.
#include <emmintrin.h>

#include <bit>

#include "kernels/rd_block_code.h"
#include "kernels/x86/kernels_x86.h"

namespace kelodv {

namespace {

// x where mask, else y (mask lanes all ones or all zeros).
inline __m128d select(__m128d mask, __m128d x, __m128d y) {
  return _mm_or_pd(_mm_and_pd(mask, x), _mm_andnot_pd(mask, y));
}
inline __m128i select(__m128i mask, __m128i x, __m128i y) {
  return _mm_or_si128(_mm_and_si128(mask, x), _mm_andnot_si128(mask, y));
}

// Row s of bySet: set s of blocks 0..5 (sets 0..15).
inline void storeBySet(const double (*cost)[kRdMaxSets], double* bySet) {
  for (int pair = 0; pair < 3; ++pair) {
    for (int s = 0; s < 16; s += 2) {
      const __m128d a = _mm_loadu_pd(cost[2 * pair] + s), b = _mm_loadu_pd(cost[2 * pair + 1] + s);
      _mm_store_pd(bySet + 8 * s + 2 * pair, _mm_unpacklo_pd(a, b));
      _mm_store_pd(bySet + 8 * (s + 1) + 2 * pair, _mm_unpackhi_pd(a, b));
    }
  }
}

// kPicks: each block's class per QNO as well.
template <bool kPicks>
void leastCosts(const RdTableSetup* setup, const double (*cost)[kRdMaxSets], double total[16],
                std::uint8_t (*blockClass)[16], RdQnoSums* sums, RdLeastChoice* least) {
  const auto& sets = setup->classSets;
  alignas(16) double bySet[16 * 8];
  storeBySet(cost, bySet);
  // Lane j of classes[pair][k]: block 2 pair + j's classes of QNOs
  // 8k..8k+7, a byte each.
  __m128i classes[3][2] = {};
  alignas(16) double totals[16];
  for (int qno = 0; qno < 16; qno += 2) {
    __m128d lowest[2][3];
    for (int q = 0; q < 2; ++q) {
      const int at = qno + q;
      for (int pair = 0; pair < 3; ++pair) {
        __m128d low = _mm_load_pd(bySet + 8 * sets[0][at] + 2 * pair);
        __m128i cls = _mm_setzero_si128();
        for (int c = 1; c < 4; ++c) {
          const __m128d x = _mm_load_pd(bySet + 8 * sets[c][at] + 2 * pair);
          if constexpr (kPicks) {
            // Strictly less: ties keep the lower class.
            const __m128d lower = _mm_cmplt_pd(x, low);
            low = select(lower, x, low);
            cls = select(_mm_castpd_si128(lower), _mm_set1_epi64x(std::int64_t{c} << 8 * (at & 7)),
                         cls);
          } else {
            // x < low ? x : low, as the reference keeps it.
            low = _mm_min_pd(x, low);
          }
        }
        lowest[q][pair] = low;
        if constexpr (kPicks) classes[pair][at >> 3] = _mm_or_si128(classes[pair][at >> 3], cls);
      }
    }
    __m128d sum = _mm_setzero_pd();
    for (int pair = 0; pair < 3; ++pair) {
      sum = _mm_add_pd(sum, _mm_unpacklo_pd(lowest[0][pair], lowest[1][pair]));
      sum = _mm_add_pd(sum, _mm_unpackhi_pd(lowest[0][pair], lowest[1][pair]));
    }
    _mm_store_pd(totals + qno, sum);
  }
  if (total != nullptr) {
    for (int qno = 0; qno < 16; ++qno) total[qno] = totals[qno];
  }
  alignas(16) std::uint8_t own[6][16];
  if constexpr (kPicks) {
    if (blockClass == nullptr) blockClass = own;
    for (int pair = 0; pair < 3; ++pair) {
      const __m128i first = _mm_unpacklo_epi64(classes[pair][0], classes[pair][1]);
      const __m128i second = _mm_unpackhi_epi64(classes[pair][0], classes[pair][1]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(blockClass[2 * pair]), first);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(blockClass[2 * pair + 1]), second);
    }
  }
  if (least != nullptr) {
    // The least total in both lanes, then the first QNO whose total equals
    // it (totals are never NaN; should one be, QNO 0 keeps the index in
    // range).
    __m128d lowest = _mm_load_pd(totals);
    for (int qno = 2; qno < 16; qno += 2) lowest = _mm_min_pd(lowest, _mm_load_pd(totals + qno));
    lowest = _mm_min_pd(lowest, _mm_unpackhi_pd(lowest, lowest));
    lowest = _mm_unpacklo_pd(lowest, lowest);
    unsigned equal = 0;
    for (int qno = 0; qno < 16; qno += 2) {
      equal |= unsigned(_mm_movemask_pd(_mm_cmpeq_pd(_mm_load_pd(totals + qno), lowest))) << qno;
    }
    const int best = std::countr_zero(equal) & 15;
    least->qno = best;
    for (int b = 0; b < 6; ++b) {
      least->blockClass[b] = static_cast<std::uint8_t>(
          kPicks ? blockClass[b][best] : rd::cheapestClass(cost[b], sets, best));
    }
  }
  if (sums == nullptr) return;
  for (int qno = 0; qno < 16; ++qno) {
    std::int64_t rate = 0, loss = 0;
    for (int b = 0; b < 6; ++b) {
      const int set = sets[blockClass[b][qno]][qno];
      rate += sums->rate[b][set];
      loss += sums->loss[b][set];
    }
    sums->rateSum[qno] = rate;
    sums->lossSum[qno] = loss;
  }
}

}  // namespace

void rdLeastCostsSse2(const RdTableSetup* setup, const double (*cost)[kRdMaxSets], double total[16],
                      std::uint8_t (*blockClass)[16], RdQnoSums* sums, RdLeastChoice* least) {
  if (blockClass != nullptr || sums != nullptr) {
    leastCosts<true>(setup, cost, total, blockClass, sums, least);
  } else {
    leastCosts<false>(setup, cost, total, nullptr, nullptr, least);
  }
}

}  // namespace kelodv
