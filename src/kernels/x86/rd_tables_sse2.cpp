// Mirrors rdBlockTablesReference (segment/encode/rd_tables.cpp): the
// quantisation at every shift, the squared errors and the area sums in
// 16-bit lanes; the codes of the areas are the shared scalar part.
#include <emmintrin.h>

#include "kernels/rd_block_code.h"
#include "kernels/x86/kernels_x86.h"

namespace kelodv {

namespace {

// max of unsigned 16-bit lanes without SSE4.1.
__m128i maxU16(__m128i a, __m128i b) {
  return _mm_add_epi16(_mm_subs_epu16(a, b), b);
}

// Lanes 0..3: the totals of v0..v3.
__m128i sum4(__m128i v0, __m128i v1, __m128i v2, __m128i v3) {
  const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(v0, v1), _mm_unpackhi_epi32(v0, v1));
  const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(v2, v3), _mm_unpackhi_epi32(v2, v3));
  return _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
}

}  // namespace

void rdBlockTablesSse2(const std::int16_t* coefficients, std::int32_t mode,
                       std::int32_t fractionBits, const std::uint16_t offset[kRdShifts],
                       const RdTableSetup* setup, RdBlockTables* t) {
  const __m128i zero = _mm_setzero_si128();
  // Quarters round their magnitudes down: max(c, ~c), whole ones max(c, -c).
  const __m128i toward = fractionBits != 0 ? _mm_set1_epi16(-1) : zero;
  alignas(16) std::uint16_t magnitude[64];
  __m128i m[8];
  __m128i peak = zero;
  for (int g = 0; g < 8; ++g) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * g));
    // max(c, -c) read as unsigned is |c|, also for -32768.
    m[g] = _mm_max_epi16(c, _mm_add_epi16(_mm_sub_epi16(zero, c), toward));
    if (g == 0) m[0] = _mm_and_si128(m[0], _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
    peak = maxU16(peak, m[g]);
    _mm_store_si128(reinterpret_cast<__m128i*>(magnitude + 8 * g), m[g]);
  }
  peak = maxU16(peak, _mm_shuffle_epi32(peak, _MM_SHUFFLE(1, 0, 3, 2)));
  peak = maxU16(peak, _mm_shuffle_epi32(peak, _MM_SHUFFLE(2, 3, 0, 1)));
  peak = maxU16(peak, _mm_srli_epi32(peak, 16));
  const unsigned peakValue = static_cast<unsigned>(_mm_cvtsi128_si32(peak)) & 0xFFFFu;
  const auto* aw = reinterpret_cast<const __m128i*>(setup->areaWeight[mode]);
  // aw[8 * area + g]: area's weights of group g.
  const auto unclamped = [&](unsigned s, unsigned add, std::uint8_t* mag, std::int64_t* loss) {
    // Errors are below 2^7, squares below 2^14.
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(s));
    const __m128i vadd = _mm_set1_epi16(static_cast<short>(add));
    // e (e + 1) from quarters, e e from whole coefficients.
    const __m128i half = _mm_set1_epi16(fractionBits != 0 ? 1 : 0);
    __m128i sq[8], a[8];
    for (int g = 0; g < 8; ++g) {
      a[g] = _mm_srl_epi16(_mm_add_epi16(m[g], vadd), shift);
      const __m128i e = _mm_sub_epi16(m[g], _mm_sll_epi16(a[g], shift));
      sq[g] = _mm_mullo_epi16(e, _mm_add_epi16(e, half));
    }
    for (int g = 0; g < 8; g += 2) {
      _mm_store_si128(reinterpret_cast<__m128i*>(mag + 8 * g), _mm_packus_epi16(a[g], a[g + 1]));
    }
    const auto madd = [&](int area, int g) { return _mm_madd_epi16(sq[g], aw[8 * area + g]); };
    // Areas start at scan 1, 6, 21 and 43: groups 0 | 0..2 | 2..5 | 5..7.
    const __m128i l0 = madd(0, 0);
    const __m128i l1 = _mm_add_epi32(_mm_add_epi32(madd(1, 0), madd(1, 1)), madd(1, 2));
    const __m128i l2 =
        _mm_add_epi32(_mm_add_epi32(madd(2, 2), madd(2, 3)), _mm_add_epi32(madd(2, 4), madd(2, 5)));
    const __m128i l3 = _mm_add_epi32(_mm_add_epi32(madd(3, 5), madd(3, 6)), madd(3, 7));
    alignas(16) std::int32_t sum[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sum), sum4(l0, l1, l2, l3));
    for (int area = 0; area < 4; ++area) loss[area] = sum[area];
  };
  const auto nonzeroOf = [&](const std::uint8_t* mag) {
    std::uint64_t isZero = 0;
    for (int g = 0; g < 4; ++g) {
      const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(mag + 16 * g));
      isZero |= static_cast<std::uint64_t>(
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))))
                << (16 * g);
    }
    return ~isZero;
  };
  const auto combine = [&](const rd::AreaCodes& codes, const std::int64_t(*areaLoss)[4]) {
    rd::combineSets(setup, codes, areaLoss, t);
  };
  rd::tablesOverShifts(magnitude, peakValue, mode, fractionBits, offset, setup, t, unclamped,
                       nonzeroOf, combine, rd::scalarAreaCodes(setup));
}

}  // namespace kelodv
