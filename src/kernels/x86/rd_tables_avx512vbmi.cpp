// The AVX2 tables routine with the pair bits of all 64 values at once: the
// scalar pass over the nonzero values is a chain of loads whose exit
// mispredicts at every shift.
#include "kernels/rd_block_code.h"
#include "kernels/x86/avx512_intrinsics.h"
#include "kernels/x86/kernels_x86.h"

namespace kelodv {

namespace {

// Code lengths past these depend on one side of the pair only: amplitudes
// above it on the run alone, runs above it on the amplitude alone.
constexpr int kTabledAmplitude = 25;
constexpr int kTabledRuns = 16;

struct alignas(64) ByteLanes {
  std::uint8_t v[64];
};

constexpr ByteLanes makeIota() {
  ByteLanes l{};
  for (int k = 0; k < 64; ++k) l.v[k] = static_cast<std::uint8_t>(k);
  return l;
}

constexpr ByteLanes makeAreaFirst() {
  ByteLanes l{};
  for (int area = 0; area < 4; ++area) {
    for (int k = rd::kAreaFirst[area]; k < rd::kAreaFirst[area + 1]; ++k)
      l.v[k] = static_cast<std::uint8_t>(rd::kAreaFirst[area]);
  }
  return l;
}

constexpr std::uint64_t makeEvenAreas() {
  std::uint64_t m = 0;
  for (int area = 0; area < 4; area += 2) {
    for (int k = rd::kAreaFirst[area]; k < rd::kAreaFirst[area + 1]; ++k)
      m |= std::uint64_t{1} << k;
  }
  return m;
}

constexpr ByteLanes makeEvenBytes() {
  ByteLanes l{};
  for (int k = 0; k < 64; ++k) l.v[k] = static_cast<std::uint8_t>(2 * k);
  return l;
}

constexpr ByteLanes kIota = makeIota();
// The low bytes of two registers of words.
constexpr ByteLanes kEvenBytes = makeEvenBytes();
constexpr ByteLanes kAreaFirstLanes = makeAreaFirst();
// Areas 0 and 2 share no eight-value group, nor do 1 and 3, so that each
// pair of areas sums in one pass of byte sums over the groups.
constexpr std::uint64_t kEvenAreas = makeEvenAreas();
static_assert(rd::kAreaFirst[1] == 6 && rd::kAreaFirst[2] == 21 && rd::kAreaFirst[3] == 43,
              "the sums below take areas by their groups");

// The code lengths of runs 0..15 at amplitudes 0..25 (rows of 32 bytes, four
// runs to a pair of registers) and of the longer runs.
struct PairLengths {
  __m512i rows[8];
  __m512i longRuns;

  // The lengths at runs (0..62) and amplitudes (0..25) in byte lanes.
  __m512i of(__m512i run, __m512i amplitude) const {
    // Amplitude in bits 0..4, run & 3 in bits 5..6; the run's fours pick the
    // pair of registers. Amplitude 0 costs nothing in every row.
    const __m512i at = _mm512_ternarylogic_epi32(amplitude, _mm512_slli_epi16(run, 5),
                                                 _mm512_set1_epi8(0x60), 0xF8);  // a | (b & c)
    __m512i length = _mm512_permutex2var_epi8(rows[0], at, rows[1]);
    for (int j = 1; j < 4; ++j) {
      const __mmask64 here =
          _mm512_cmpge_epu8_mask(run, _mm512_set1_epi8(static_cast<char>(4 * j)));
      length = _mm512_mask_mov_epi8(length, here,
                                    _mm512_permutex2var_epi8(rows[2 * j], at, rows[2 * j + 1]));
    }
    return _mm512_mask_mov_epi8(length, _mm512_cmpge_epu8_mask(run, _mm512_set1_epi8(kTabledRuns)),
                                _mm512_permutexvar_epi8(amplitude, longRuns));
  }
};

inline PairLengths loadPairLengths(const RdTableSetup* setup) {
  PairLengths p;
  for (int j = 0; j < 8; ++j) {
    const auto row = [&](int run) {
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(setup->pairBits[run]));
    };
    p.rows[j] = _mm512_inserti64x4(_mm512_castsi256_si512(row(2 * j)), row(2 * j + 1), 1);
  }
  p.longRuns = _mm512_loadu_si512(setup->pairBits[kTabledRuns]);
  return p;
}

// areaCodes with every value's run and code length in one register.
inline void vectorAreaCodes(const PairLengths& lengths, const std::uint8_t* mag,
                            std::uint64_t nonzero, const RdTableSetup* setup, int s,
                            rd::AreaCodes* code) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i iota = _mm512_load_si512(kIota.v);
  // after[k]: one past the last nonzero value before k (the DC counts as
  // one), a running maximum of k over the values that have k - 1 nonzero.
  __m512i after = _mm512_maskz_mov_epi8((nonzero | 1) << 1, iota);
  after = _mm512_max_epu8(after, _mm512_slli_epi64(after, 8));
  after = _mm512_max_epu8(after, _mm512_slli_epi64(after, 16));
  after = _mm512_max_epu8(after, _mm512_slli_epi64(after, 32));
  // Each group's last byte over the group, then carried to the groups after.
  const __m512i top =
      _mm512_shuffle_epi8(after, _mm512_set4_epi32(0x0F0F0F0F, 0x0F0F0F0F, 0x07070707, 0x07070707));
  __m512i carry = _mm512_alignr_epi64(top, zero, 7);
  carry = _mm512_max_epu8(carry, _mm512_alignr_epi64(carry, zero, 7));
  carry = _mm512_max_epu8(carry, _mm512_alignr_epi64(carry, zero, 6));
  carry = _mm512_max_epu8(carry, _mm512_alignr_epi64(carry, zero, 4));
  after = _mm512_max_epu8(after, carry);
  const __m512i run = _mm512_sub_epi8(iota, after);
  const __m512i amplitude =
      _mm512_min_epu8(_mm512_load_si512(mag), _mm512_set1_epi8(kTabledAmplitude));
  const __m512i length = lengths.of(run, amplitude);
  // An area's first value has no earlier value in the area; its pair is
  // priced with the sets' runs.
  const __mmask64 first = _mm512_cmple_epu8_mask(after, _mm512_load_si512(kAreaFirstLanes.v));
  const __mmask64 inner = nonzero & ~first;
  const __m512i even = _mm512_sad_epu8(_mm512_maskz_mov_epi8(inner & kEvenAreas, length), zero);
  const __m512i odd = _mm512_sad_epu8(_mm512_maskz_mov_epi8(inner & ~kEvenAreas, length), zero);
  // Each area's groups added side by side, areas in lanes 0..3: group g's
  // sum is dword 2g of `even` (areas 0 and 2), 16 + 2g of the pair with
  // `odd` (areas 1 and 3).
  const auto pick = [&](__mmask16 lanes, int a0, int a1, int a2, int a3) {
    return _mm512_maskz_permutex2var_epi32(
        lanes, even, _mm512_setr_epi32(a0, a1, a2, a3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), odd);
  };
  const __m512i sums =
      _mm512_add_epi32(_mm512_add_epi32(pick(0xF, 0, 16, 4, 26), pick(0xE, 0, 18, 6, 28)),
                       _mm512_add_epi32(pick(0xE, 0, 20, 8, 30), pick(0x4, 0, 0, 10, 0)));
  alignas(16) std::int32_t inner4[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(inner4), _mm512_castsi512_si128(sums));
  // areaBounds without a branch on each area's emptiness, which the
  // blocks' content makes unpredictable.
  for (int area = 0; area < 4; ++area) {
    const std::uint64_t inArea = nonzero & setup->areaMask[area];
    const int filled = -static_cast<int>(inArea != 0);
    // Bit 63 moves no filled area's first value, bit 0 (the DC) no last
    // one; an empty area gets first 63, masked to -1, and last 0.
    const int first = std::countr_zero(inArea | std::uint64_t{1} << 63);
    code->first[area][s] = first | ~filled;
    code->firstMagnitude[area][s] = mag[first] & filled;
    code->last[area][s] = 63 - std::countl_zero(inArea | 1);
    code->innerBits[area][s] = inner4[area];
  }
}

// The step sets' rates, all sixteen sets at once, the first pairs' lengths
// from the same tables (runs and amplitudes in the low bytes of dwords).
inline void permutedRates(const PairLengths& lengths, const RdTableSetup* setup,
                          const rd::AreaCodes& codes, RdBlockTables* t) {
  const __m512i one = _mm512_set1_epi32(1), byte = _mm512_set1_epi32(0xFF);
  __m512i bits = _mm512_set1_epi32(rd::kEndOfBlockBits), previous = _mm512_setzero_si512();
  for (int area = 0; area < 4; ++area) {
    const __m512i shift = _mm512_loadu_si512(setup->setShiftLanes[area]);
    const auto pick = [&](const std::int32_t* lanes) {
      return _mm512_permutexvar_epi32(
          shift,
          _mm512_zextsi256_si512(_mm256_load_si256(reinterpret_cast<const __m256i*>(lanes))));
    };
    const __m512i first = pick(codes.first[area]);
    const __mmask16 filled = _mm512_cmpge_epi32_mask(first, _mm512_setzero_si512());
    const __m512i run = _mm512_maskz_sub_epi32(filled, _mm512_sub_epi32(first, previous), one);
    const __m512i amplitude =
        _mm512_min_epu32(pick(codes.firstMagnitude[area]), _mm512_set1_epi32(kTabledAmplitude));
    const __m512i length = _mm512_and_si512(lengths.of(run, amplitude), byte);
    bits = _mm512_add_epi32(bits, _mm512_add_epi32(length, pick(codes.innerBits[area])));
    previous = _mm512_mask_mov_epi32(previous, filled, pick(codes.last[area]));
  }
  _mm512_mask_storeu_epi32(t->rate, static_cast<__mmask16>((1u << setup->setCount) - 1), bits);
}

}  // namespace

void rdBlockTablesAvx512Vbmi(const std::int16_t* coefficients, std::int32_t mode,
                             std::int32_t fractionBits, const std::uint16_t offset[kRdShifts],
                             const RdTableSetup* setup, RdBlockTables* t) {
  const PairLengths lengths = loadPairLengths(setup);
  const bool quarters = fractionBits != 0;
  alignas(64) std::uint16_t magnitude[64];
  __m512i m[2];
  for (int g = 0; g < 2; ++g) {
    const __m512i c = _mm512_loadu_si512(coefficients + 32 * g);
    // Quarters round their magnitudes down: max(c, ~c) = c or -c - 1.
    m[g] = quarters ? _mm512_max_epi16(c, _mm512_xor_si512(c, _mm512_set1_epi16(-1)))
                    : _mm512_abs_epi16(c);
  }
  // The DC is no AC coefficient: as a zero it drops out of everything.
  m[0] = _mm512_maskz_mov_epi16(~__mmask32{1}, m[0]);
  for (int g = 0; g < 2; ++g) _mm512_store_si512(magnitude + 32 * g, m[g]);
  const __m256i peak256 =
      _mm256_max_epu16(_mm512_castsi512_si256(_mm512_max_epu16(m[0], m[1])),
                       _mm512_extracti64x4_epi64(_mm512_max_epu16(m[0], m[1]), 1));
  __m128i p = _mm_max_epu16(_mm256_castsi256_si128(peak256), _mm256_extracti128_si256(peak256, 1));
  p = _mm_max_epu16(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 3, 2)));
  p = _mm_max_epu16(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 3, 0, 1)));
  p = _mm_max_epu16(p, _mm_srli_epi32(p, 16));
  const unsigned peakValue = static_cast<unsigned>(_mm_cvtsi128_si32(p)) & 0xFFFFu;
  // aw[2 * area + g]: area's weights of group g.
  const auto* aw = reinterpret_cast<const __m512i*>(setup->areaWeight[mode]);
  const auto unclamped = [&](unsigned s, unsigned add, std::uint8_t* mag, std::int64_t* loss) {
    // Errors are below 2^7, squares below 2^14; amplitudes below 2^8.
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(s));
    const __m512i vadd = _mm512_set1_epi16(static_cast<short>(add));
    // e (e + 1) from quarters, e e from whole coefficients.
    const __m512i half = _mm512_set1_epi16(quarters ? 1 : 0);
    __m512i sq[2], a[2];
    for (int g = 0; g < 2; ++g) {
      a[g] = _mm512_srl_epi16(_mm512_add_epi16(m[g], vadd), shift);
      const __m512i e = _mm512_sub_epi16(m[g], _mm512_sll_epi16(a[g], shift));
      sq[g] = _mm512_mullo_epi16(e, _mm512_add_epi16(e, half));
    }
    _mm512_store_si512(mag, _mm512_permutex2var_epi8(a[0], _mm512_load_si512(kEvenBytes.v), a[1]));
    const auto madd = [&](int area, int g) { return _mm512_madd_epi16(sq[g], aw[2 * area + g]); };
    // Areas start at scan 1, 6, 21 and 43: groups 0 | 0 | 0..1 | 1.
    const __m512i l0 = madd(0, 0), l1 = madd(1, 0);
    const __m512i l2 = _mm512_add_epi32(madd(2, 0), madd(2, 1)), l3 = madd(3, 1);
    // Lanes 0..3 of each quarter: the four areas' partial totals.
    const __m512i s01 =
        _mm512_add_epi32(_mm512_unpacklo_epi32(l0, l1), _mm512_unpackhi_epi32(l0, l1));
    const __m512i s23 =
        _mm512_add_epi32(_mm512_unpacklo_epi32(l2, l3), _mm512_unpackhi_epi32(l2, l3));
    const __m512i s4 =
        _mm512_add_epi32(_mm512_unpacklo_epi64(s01, s23), _mm512_unpackhi_epi64(s01, s23));
    const __m256i s2 =
        _mm256_add_epi32(_mm512_castsi512_si256(s4), _mm512_extracti64x4_epi64(s4, 1));
    const __m128i s1 = _mm_add_epi32(_mm256_castsi256_si128(s2), _mm256_extracti128_si256(s2, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(loss), _mm256_cvtepi32_epi64(s1));
  };
  const auto nonzeroOf = [](const std::uint8_t* mag) {
    const __m512i bytes = _mm512_load_si512(mag);
    return static_cast<std::uint64_t>(_mm512_test_epi8_mask(bytes, bytes));
  };
  const auto combine = [&](const rd::AreaCodes& codes, const std::int64_t(*areaLoss)[4]) {
    permutedRates(lengths, setup, codes, t);
    rd::combineLosses(setup, areaLoss, t);
  };
  rd::tablesOverShifts(
      magnitude, peakValue, mode, fractionBits, offset, setup, t, unclamped, nonzeroOf, combine,
      [&](const std::uint8_t* mag, std::uint64_t nonzero, int s, rd::AreaCodes* code) {
        vectorAreaCodes(lengths, mag, nonzero, setup, s, code);
      });
}

}  // namespace kelodv
