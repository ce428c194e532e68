// Mirrors rdBlockTablesReference (segment/encode/rd_tables.cpp) as the SSE2
// routine does, sixteen lanes at a time.
#include <immintrin.h>

#include "kernels/rd_block_code.h"
#include "kernels/x86/kernels_x86.h"

namespace kelodv {

void rdBlockTablesAvx2(const std::int16_t* coefficients, std::int32_t mode,
                       std::int32_t fractionBits, const std::uint16_t offset[kRdShifts],
                       const RdTableSetup* setup, RdBlockTables* t) {
  const __m256i zero = _mm256_setzero_si256();
  const bool quarters = fractionBits != 0;
  alignas(32) std::uint16_t magnitude[64];
  __m256i m[4];
  __m256i peak = zero;
  for (int g = 0; g < 4; ++g) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + 16 * g));
    // Quarters round their magnitudes down: max(c, ~c) = c or -c - 1.
    m[g] = quarters ? _mm256_max_epi16(c, _mm256_xor_si256(c, _mm256_set1_epi16(-1)))
                    : _mm256_abs_epi16(c);
    if (g == 0) {
      // The DC is no AC coefficient: as a zero it drops out of everything.
      m[0] = _mm256_and_si256(
          m[0], _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    }
    peak = _mm256_max_epu16(peak, m[g]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(magnitude + 16 * g), m[g]);
  }
  __m128i p = _mm_max_epu16(_mm256_castsi256_si128(peak), _mm256_extracti128_si256(peak, 1));
  p = _mm_max_epu16(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 3, 2)));
  p = _mm_max_epu16(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 3, 0, 1)));
  p = _mm_max_epu16(p, _mm_srli_epi32(p, 16));
  const unsigned peakValue = static_cast<unsigned>(_mm_cvtsi128_si32(p)) & 0xFFFFu;
  // aw[4 * area + g]: area's weights of group g.
  const auto* aw = reinterpret_cast<const __m256i*>(setup->areaWeight[mode]);
  const auto unclamped = [&](unsigned s, unsigned add, std::uint8_t* mag, std::int64_t* loss) {
    // Errors are below 2^7, squares below 2^14.
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(s));
    const __m256i vadd = _mm256_set1_epi16(static_cast<short>(add));
    // e (e + 1) from quarters, e e from whole coefficients.
    const __m256i half = _mm256_set1_epi16(quarters ? 1 : 0);
    __m256i sq[4], a[4];
    for (int g = 0; g < 4; ++g) {
      a[g] = _mm256_srl_epi16(_mm256_add_epi16(m[g], vadd), shift);
      const __m256i e = _mm256_sub_epi16(m[g], _mm256_sll_epi16(a[g], shift));
      sq[g] = _mm256_mullo_epi16(e, _mm256_add_epi16(e, half));
    }
    for (int g = 0; g < 4; g += 2) {
      // The pack works within 128-bit halves: put the quarters back in order.
      const __m256i bytes =
          _mm256_permute4x64_epi64(_mm256_packus_epi16(a[g], a[g + 1]), _MM_SHUFFLE(3, 1, 2, 0));
      _mm256_store_si256(reinterpret_cast<__m256i*>(mag + 16 * g), bytes);
    }
    const auto madd = [&](int area, int g) { return _mm256_madd_epi16(sq[g], aw[4 * area + g]); };
    // Areas start at scan 1, 6, 21 and 43: groups 0 | 0..1 | 1..2 | 2..3.
    const __m256i l0 = madd(0, 0);
    const __m256i l1 = _mm256_add_epi32(madd(1, 0), madd(1, 1));
    const __m256i l2 = _mm256_add_epi32(madd(2, 1), madd(2, 2));
    const __m256i l3 = _mm256_add_epi32(madd(3, 2), madd(3, 3));
    // Lanes 0..3 of each half: the four areas' partial totals.
    const __m256i s01 =
        _mm256_add_epi32(_mm256_unpacklo_epi32(l0, l1), _mm256_unpackhi_epi32(l0, l1));
    const __m256i s23 =
        _mm256_add_epi32(_mm256_unpacklo_epi32(l2, l3), _mm256_unpackhi_epi32(l2, l3));
    const __m256i s4 =
        _mm256_add_epi32(_mm256_unpacklo_epi64(s01, s23), _mm256_unpackhi_epi64(s01, s23));
    alignas(16) std::int32_t sum[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sum),
                    _mm_add_epi32(_mm256_castsi256_si128(s4), _mm256_extracti128_si256(s4, 1)));
    for (int area = 0; area < 4; ++area) loss[area] = sum[area];
  };
  const auto nonzeroOf = [&](const std::uint8_t* mag) {
    const auto zeroBits = [&](int half) {
      const __m256i bytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(mag + 32 * half));
      return static_cast<std::uint64_t>(
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, zero))));
    };
    return ~(zeroBits(0) | zeroBits(1) << 32);
  };
  // Eight step sets per pass: each area's codes picked by the sets' shifts,
  // the first pairs' lengths gathered.
  const auto combine = [&](const rd::AreaCodes& codes, const std::int64_t(*areaLoss)[4]) {
    const auto* pairBits = reinterpret_cast<const int*>(setup->pairBits);
    const __m256i one = _mm256_set1_epi32(1), byte = _mm256_set1_epi32(0xFF);
    for (int half = 0; half < 2 && 8 * half < setup->setCount; ++half) {
      __m256i bits = _mm256_set1_epi32(rd::kEndOfBlockBits), previous = _mm256_setzero_si256();
      for (int area = 0; area < 4; ++area) {
        const auto pick = [&](const std::int32_t* lanes) {
          return _mm256_permutevar8x32_epi32(
              _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes)),
              _mm256_load_si256(
                  reinterpret_cast<const __m256i*>(setup->setShiftLanes[area] + 8 * half)));
        };
        const __m256i first = pick(codes.first[area]);
        const __m256i empty = _mm256_cmpgt_epi32(_mm256_setzero_si256(), first);
        const __m256i run =
            _mm256_andnot_si256(empty, _mm256_sub_epi32(_mm256_sub_epi32(first, previous), one));
        // The byte at run * 256 + amplitude: the table's last bytes are
        // followed by the rest of the setup, so the four-byte reads stay inside.
        const __m256i at =
            _mm256_add_epi32(_mm256_slli_epi32(run, 8), pick(codes.firstMagnitude[area]));
        const __m256i length = _mm256_and_si256(_mm256_i32gather_epi32(pairBits, at, 1), byte);
        bits = _mm256_add_epi32(bits, _mm256_add_epi32(length, pick(codes.innerBits[area])));
        previous = _mm256_blendv_epi8(pick(codes.last[area]), previous, empty);
      }
      const int count = setup->setCount - 8 * half;
      const __m256i keep =
          _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
      _mm256_maskstore_epi32(t->rate + 8 * half, keep, bits);
    }
    rd::combineLosses(setup, areaLoss, t);
  };
  rd::tablesOverShifts(magnitude, peakValue, mode, fractionBits, offset, setup, t, unclamped,
                       nonzeroOf, combine, rd::scalarAreaCodes(setup));
}

}  // namespace kelodv
