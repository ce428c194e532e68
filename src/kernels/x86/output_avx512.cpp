// Mirrors outputMacroblockReference (kernels/output_reference.cpp) at every size, bit for bit.
// First, so that its settings hold for every header using the intrinsics.
#include "kernels/x86/avx512_intrinsics.h"

#include <cstdint>

#include "kernels/color_setup.h"
#include "kernels/decode_order.h"
#include "kernels/idct.h"
#include "kernels/rgb_levels.h"
#include "kernels/scan_orders.h"
#include "kernels/x86/idct_butterflies.h"
#include "kernels/x86/idct_narrow.h"
#include "kernels/x86/kernels_x86.h"
#include "kernels/x86/output_avx2.h"
#include "kernels/x86/rgb_conversion.h"

namespace kelodv {
namespace {

// ---- Inverse transform of two blocks at once: lanes 0-7 block A, 8-15
// block B, each lane the reference's 32-bit arithmetic (vpmulld keeps the
// low 32 bits of each product, so out-of-range coefficients wrap alike).

struct Ops {
  static __m512i add(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
  static __m512i sub(__m512i a, __m512i b) { return _mm512_sub_epi32(a, b); }
  static __m512i mulQ15(__m512i a, std::int32_t k) {
    return _mm512_srai_epi32(
        _mm512_add_epi32(_mm512_mullo_epi32(a, _mm512_set1_epi32(k)), _mm512_set1_epi32(16384)),
        15);
  }
  static __m512i mulQ15Truncated(__m512i a, std::int32_t k) {
    return _mm512_srai_epi32(_mm512_mullo_epi32(a, _mm512_set1_epi32(k)), 15);
  }
};

// Per mode: the word of the block each butterfly slot 8 c + r (row r,
// column c) reads, as two permutes of 32 words over the block's 64, and the
// slot's multiplier (Q14, below 32768: a 16-bit multiply-add of the
// sign-extended coefficient gives the exact product).
struct ModeRoute {
  alignas(64) std::uint16_t index[64];
  alignas(64) std::int32_t prescale[64];
  alignas(64) std::int16_t prescale16[64];
};

ModeRoute buildRoute(const std::uint8_t* scan, const std::int32_t* prescale, bool twoFour) {
  ModeRoute route{};
  for (int k = 0; k < 64; ++k) {
    const int pos = scan[k] & 63;
    const int slot = 8 * butterflyColumn(pos) + butterflyRow(pos, twoFour);
    route.index[slot] = static_cast<std::uint16_t>(k);
    route.prescale[slot] = prescale[pos];
    route.prescale16[slot] = static_cast<std::int16_t>(prescale[pos]);
  }
  return route;
}

inline __m512i load512(const void* p) {
  return _mm512_loadu_si512(p);
}

// The 64 coefficients of a block in slot order, columns 0-3 then 4-7.
inline void routeBlock(const std::int16_t* block, const ModeRoute& route, __m512i* low,
                       __m512i* high) {
  const __m512i a = load512(block), b = load512(block + 32);
  *low = _mm512_permutex2var_epi16(a, load512(route.index), b);
  *high = _mm512_permutex2var_epi16(a, load512(route.index + 32), b);
}

// Eight 8x8 transposes of 32-bit values, one per 256-bit half.
inline void transposeHalves(__m512i v[8]) {
  __m512i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm512_unpacklo_epi32(v[i], v[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(v[i], v[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  const __m512i lowLanes = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i highLanes = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  for (int i = 0; i < 4; ++i) {
    v[i] = _mm512_permutex2var_epi64(u[i], lowLanes, u[i + 4]);
    v[i + 4] = _mm512_permutex2var_epi64(u[i], highLanes, u[i + 4]);
  }
}

// Per pair of modes: each butterfly column's multipliers, block A's in lanes
// 0-7 and block B's in 8-15.
struct PairPrescale {
  alignas(64) std::int32_t column[8][16];
};
struct PairPrescales {
  PairPrescale modes[2][2];
  const PairPrescale* operator[](int modeA) const { return modes[modeA]; }
};
PairPrescales buildPairPrescales(const ModeRoute* routes) {
  PairPrescales p{};
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 8; ++c)
        for (int r = 0; r < 8; ++r) {
          p.modes[a][b].column[c][r] = routes[a].prescale[8 * c + r];
          p.modes[a][b].column[c][8 + r] = routes[b].prescale[8 * c + r];
        }
  return p;
}
// Built on first use, by a processor that runs this file's code: tables
// built at start-up, as namespace-scope ones are, would run AVX-512
// instructions on any processor. The prescale tables they read are
// constant-initialised.
struct Tables {
  ModeRoute routes[2];
  PairPrescales pairs;
};
Tables buildTables() {
  Tables t{};
  t.routes[0] = buildRoute(Zigzag88, IdctPrescale88, false);
  t.routes[1] = buildRoute(Scan248, IdctPrescale248, true);
  t.pairs = buildPairPrescales(t.routes);
  return t;
}
const Tables& tables() {
  static const Tables t = buildTables();
  return t;
}

// Blocks a and b with modes modeA and modeB (1 = 2-4-8).
void inverseTransformPair(const std::int16_t* a, const std::int16_t* b, int modeA, int modeB,
                          std::int32_t offset, BlockSamples* outA, BlockSamples* outB) {
  const Tables& t = tables();
  const ModeRoute& routeA = t.routes[modeA];
  const ModeRoute& routeB = t.routes[modeB];
  __m512i aLow, aHigh, bLow, bHigh;
  routeBlock(a, routeA, &aLow, &aHigh);
  routeBlock(b, routeB, &bLow, &bHigh);
  const __m512i round = _mm512_set1_epi32(16384);
  __m512i in[8];
  for (int c = 0; c < 8; ++c) {
    // Column c: words 8c..8c+7 of each block's slot order.
    const __m512i pa = c < 4 ? aLow : aHigh, pb = c < 4 ? bLow : bHigh;
    const int q = c & 3;  // the column's 128-bit lane in its vector
    // Block A's column, then block B's, widened to 32 bits.
    const __m512i pick = _mm512_setr_epi64(2 * q, 2 * q + 1, 8 + 2 * q, 9 + 2 * q, 0, 0, 0, 0);
    const __m256i both = _mm512_castsi512_si256(_mm512_permutex2var_epi64(pa, pick, pb));
    const __m512i v = _mm512_cvtepi16_epi32(both);
    const __m512i m = _mm512_load_si512(t.pairs[modeA][modeB].column[c]);
    in[c] = _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(v, m), round), 15);
  }
  // Row pass on the eight rows of both blocks: x[n] holds sample n of every
  // row. The 7pi/16 product rounds in the 2-4-8 block's lanes only.
  __m512i x[8];
  if (modeA == modeB) {
    modeA ? x86::lee8<Ops, true>(in, x) : x86::lee8<Ops, false>(in, x);
  } else {
    __m512i rounded[8];
    x86::lee8<Ops, false>(in, x);
    x86::lee8<Ops, true>(in, rounded);
    const __mmask16 roundLanes = modeA ? 0x00FF : 0xFF00;
    for (int n = 0; n < 8; ++n) x[n] = _mm512_mask_blend_epi32(roundLanes, x[n], rounded[n]);
  }
  transposeHalves(x);
  x[0] = Ops::add(x[0], _mm512_set1_epi32(offset));
  __m512i samples[8];
  if (modeA == modeB) {
    modeA ? x86::columnPass<Ops, true>(x, samples) : x86::columnPass<Ops, false>(x, samples);
  } else {
    __m512i twoFour[8];
    x86::columnPass<Ops, false>(x, samples);
    x86::columnPass<Ops, true>(x, twoFour);
    const __mmask16 twoFourLanes = modeA ? 0x00FF : 0xFF00;
    for (int y = 0; y < 8; ++y)
      samples[y] = _mm512_mask_blend_epi32(twoFourLanes, samples[y], twoFour[y]);
  }
  for (int y = 0; y < 8; ++y) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(outA->s[y]), _mm512_castsi512_si256(samples[y]));
    _mm256_store_si256(reinterpret_cast<__m256i*>(outB->s[y]),
                       _mm512_extracti64x4_epi64(samples[y], 1));
  }
}

// ---- Four blocks in 16-bit lanes (kernels/x86/idct_narrow.h), block i in
// 128-bit lane i.

struct NarrowOps : x86::NarrowProducts<NarrowOps> {
  static __m512i add(__m512i a, __m512i b) { return _mm512_add_epi16(a, b); }
  static __m512i sub(__m512i a, __m512i b) { return _mm512_sub_epi16(a, b); }
  static __m512i bitAnd(__m512i a, __m512i b) { return _mm512_and_si512(a, b); }
  static __m512i abs(__m512i a) { return _mm512_abs_epi16(a); }
  static __m512i addSat(__m512i a, __m512i b) { return _mm512_adds_epu16(a, b); }
  static __m512i mulRounded(__m512i a, std::int16_t m) {
    return _mm512_mulhrs_epi16(a, _mm512_set1_epi16(m));
  }
  static __m512i mulLow(__m512i a, std::int16_t m) {
    return _mm512_mullo_epi16(a, _mm512_set1_epi16(m));
  }
  static __m512i bit14(__m512i v) { return _mm512_srli_epi16(_mm512_slli_epi16(v, 1), 15); }
  static __m512i unpackLo16(__m512i a, __m512i b) { return _mm512_unpacklo_epi16(a, b); }
  static __m512i unpackHi16(__m512i a, __m512i b) { return _mm512_unpackhi_epi16(a, b); }
  static __m512i unpackLo32(__m512i a, __m512i b) { return _mm512_unpacklo_epi32(a, b); }
  static __m512i unpackHi32(__m512i a, __m512i b) { return _mm512_unpackhi_epi32(a, b); }
  static __m512i unpackLo64(__m512i a, __m512i b) { return _mm512_unpacklo_epi64(a, b); }
  static __m512i unpackHi64(__m512i a, __m512i b) { return _mm512_unpackhi_epi64(a, b); }
};

inline bool narrowFits(const __m512i in[8]) {
  return _mm512_cmpgt_epu16_mask(x86::narrowWeight<NarrowOps>(in),
                                 _mm512_set1_epi16(x86::kNarrowLimit)) == 0;
}

// Lanes 0-3 of a, b, c and d as vectors of lane i of each.
inline void transposeLanes4(__m512i a, __m512i b, __m512i c, __m512i d, __m512i out[4]) {
  const __m512i ab01 = _mm512_shuffle_i64x2(a, b, 0x44), ab23 = _mm512_shuffle_i64x2(a, b, 0xEE);
  const __m512i cd01 = _mm512_shuffle_i64x2(c, d, 0x44), cd23 = _mm512_shuffle_i64x2(c, d, 0xEE);
  out[0] = _mm512_shuffle_i64x2(ab01, cd01, 0x88);
  out[1] = _mm512_shuffle_i64x2(ab01, cd01, 0xDD);
  out[2] = _mm512_shuffle_i64x2(ab23, cd23, 0x88);
  out[3] = _mm512_shuffle_i64x2(ab23, cd23, 0xDD);
}

// Count (2 or 4) blocks, bit i of modes for block i: samples[y] holds row y
// of block i in 128-bit lane i (lanes past Count zero). Blocks 2 and 3 start
// `secondPair` words after block 0 (two macroblocks' chroma pairs), 128 when
// the blocks follow each other. False, leaving the samples undefined, when
// they need 32 bits.
template <int Count>
bool narrowSamples(const std::int16_t* blocks, std::uint32_t modes, std::int32_t offset,
                   __m512i samples[8], std::ptrdiff_t secondPair = 128) {
  const Tables& t = tables();
  __m512i low[4], high[4];
  for (int i = 0; i < 4; ++i) {
    if (i >= Count) {
      low[i] = high[i] = _mm512_setzero_si512();
      continue;
    }
    const ModeRoute& route = t.routes[(modes >> i) & 1];
    routeBlock(blocks + (i < 2 ? 64 * i : secondPair + 64 * (i - 2)), route, &low[i], &high[i]);
    // (c x prescale + 16384) >> 15 exactly, in 16 bits.
    low[i] = _mm512_mulhrs_epi16(low[i], load512(route.prescale16));
    high[i] = _mm512_mulhrs_epi16(high[i], load512(route.prescale16 + 32));
  }
  __m512i in[8];
  transposeLanes4(low[0], low[1], low[2], low[3], in);
  transposeLanes4(high[0], high[1], high[2], high[3], in + 4);
  if (!narrowFits(in)) return false;
  // Eight words per block: the 8-8 blocks' and the 2-4-8 blocks'.
  std::uint32_t twoFourLanes = 0;
  for (int i = 0; i < Count; ++i)
    if ((modes >> i) & 1) twoFourLanes |= 0xFFu << (8 * i);
  __m512i x[8];
  x86::lee8Narrow<NarrowOps>(in, x, _mm512_maskz_set1_epi16(~twoFourLanes, 1));
  x86::transposeLanes<NarrowOps>(x);
  x[0] = _mm512_adds_epi16(x[0], _mm512_set1_epi16(static_cast<short>(offset)));
  if (!narrowFits(x)) return false;
  const std::uint32_t all = Count == 4 ? 0xFFFFFFFFu : 0xFFFFu;
  if (twoFourLanes == 0) {
    x86::columnPass<NarrowOps, false>(x, samples);
  } else if (twoFourLanes == all) {
    x86::columnPass<NarrowOps, true>(x, samples);
  } else {
    __m512i twoFour[8];
    x86::columnPass<NarrowOps, false>(x, samples);
    x86::columnPass<NarrowOps, true>(x, twoFour);
    for (int y = 0; y < 8; ++y)
      samples[y] = _mm512_mask_blend_epi16(twoFourLanes, samples[y], twoFour[y]);
  }
  return true;
}

template <int Count>
bool inverseTransformsNarrow(const std::int16_t* blocks, std::uint32_t modes, std::int32_t offset,
                             BlockSamples* out) {
  __m512i samples[8];
  if (!narrowSamples<Count>(blocks, modes, offset, samples)) return false;
  for (int y = 0; y < 8; ++y) {
    for (int h = 0; h < Count / 2; ++h) {
      const __m512i rows = _mm512_cvtepi16_epi32(h ? _mm512_extracti64x4_epi64(samples[y], 1)
                                                   : _mm512_castsi512_si256(samples[y]));
      _mm256_store_si256(reinterpret_cast<__m256i*>(out[2 * h].s[y]), _mm512_castsi512_si256(rows));
      _mm256_store_si256(reinterpret_cast<__m256i*>(out[2 * h + 1].s[y]),
                         _mm512_extracti64x4_epi64(rows, 1));
    }
  }
  return true;
}

void transformAll(const std::int16_t* blocks, std::uint32_t blockModes, std::int32_t offset,
                  BlockSamples samples[6]) {
  const auto pairs = [&](int first, int last) {
    // Values beyond 16 bits: two blocks per pass in 32-bit lanes.
    for (int b = first; b < last; b += 2)
      inverseTransformPair(blocks + 64 * b, blocks + 64 * (b + 1), (blockModes >> b) & 1,
                           (blockModes >> (b + 1)) & 1, offset, &samples[b], &samples[b + 1]);
  };
  if (!inverseTransformsNarrow<4>(blocks, blockModes & 15, offset, samples)) pairs(0, 4);
  if (!inverseTransformsNarrow<2>(blocks + 256, (blockModes >> 4) & 3, offset, samples + 4))
    pairs(4, 6);
}

// ---- 4-byte pixels at full size, 32 per pass: two groups of sixteen in
// the AVX2 travel order (kernels/x86/output_avx2.h), one per 256-bit half,
// converted at once; every step is within 128-bit lanes as there.

struct RgbStore {
  bool alphaFirst;
  bool fullRange;
  __m512i alpha;  // 16-bit, for the byte pack
  // Channel offsets; for full range 16 levels less, so that the packs give
  // x = v - 16 as the expansion takes it (kernels/rgb_levels.h).
  __m512i blue, green, red;
};

RgbStore rgbStoreOf(const ColorSetup& cs) {
  const bool full = cs.decodeRgbOutput == kRgbOutputFull;
  const std::int32_t less = full ? 16 << x86::kRgbShift : 0;
  return {cs.decodeByteOrder != 0,
          full,
          _mm512_set1_epi16(cs.decodeRgbOutput != kRgbOutputComponent ? 255 : 0),
          _mm512_set1_epi32(x86::kBlueOffset - less),
          _mm512_set1_epi32(x86::kGreenOffset - less),
          _mm512_set1_epi32(x86::kRedOffset - less)};
}

inline __m512i both(__m256i a, __m256i b) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
}

// Groups a and b in the halves of y, cb and cr: 64 bytes to outA and outB.
// keepVideo: the pixels that stay at video levels in full range.
inline void storeTwoGroups(__m512i y, __m512i cb, __m512i cr, const RgbStore& store,
                           __mmask32 keepVideo, std::uint8_t* outA, std::uint8_t* outB) {
  const __m512i yb0 = _mm512_unpacklo_epi16(y, cb), yb1 = _mm512_unpackhi_epi16(y, cb);
  const __m512i yr0 = _mm512_unpacklo_epi16(y, cr), yr1 = _mm512_unpackhi_epi16(y, cr);
  const __m512i mB = _mm512_set1_epi32(x86::kBlueWeights);
  const __m512i mG = _mm512_set1_epi32(x86::kGreenWeights);
  const __m512i mGr = _mm512_set1_epi32(x86::kGreenCrWeights);
  const __m512i mR = _mm512_set1_epi32(x86::kRedWeights);
  const auto level = [](__m512i sum0, __m512i sum1, __m512i k) {
    return _mm512_packs_epi32(_mm512_srai_epi32(_mm512_add_epi32(sum0, k), x86::kRgbShift),
                              _mm512_srai_epi32(_mm512_add_epi32(sum1, k), x86::kRgbShift));
  };
  __m512i b = level(_mm512_madd_epi16(yb0, mB), _mm512_madd_epi16(yb1, mB), store.blue);
  __m512i r = level(_mm512_madd_epi16(yr0, mR), _mm512_madd_epi16(yr1, mR), store.red);
  __m512i g =
      level(_mm512_add_epi32(_mm512_madd_epi16(yb0, mG), _mm512_madd_epi16(yr0, mGr)),
            _mm512_add_epi32(_mm512_madd_epi16(yb1, mG), _mm512_madd_epi16(yr1, mGr)), store.green);
  if (store.fullRange) {
    const __m512i half = _mm512_set1_epi16(kFullRangeHalfStep);
    const __m512i sixteen = _mm512_set1_epi16(16);
    const auto expand = [&](__m512i x) {
      const __m512i full = _mm512_mulhrs_epi16(_mm512_adds_epi16(x, x), half);
      return keepVideo ? _mm512_mask_adds_epi16(full, keepVideo, x, sixteen) : full;
    };
    b = expand(b);
    g = expand(g);
    r = expand(r);
  }
  // Per lane, two channels of eight pixels each; interleaved twice, pixels
  // 0-3 and 4-7.
  __m512i t0, t1;
  if (store.alphaFirst) {
    const __m512i ar = _mm512_packus_epi16(store.alpha, r), gb = _mm512_packus_epi16(g, b);
    t0 = _mm512_unpacklo_epi8(ar, gb);
    t1 = _mm512_unpackhi_epi8(ar, gb);
  } else {
    const __m512i bg = _mm512_packus_epi16(b, g), ra = _mm512_packus_epi16(r, store.alpha);
    t0 = _mm512_unpacklo_epi8(bg, ra);
    t1 = _mm512_unpackhi_epi8(bg, ra);
  }
  const __m512i lo = _mm512_unpacklo_epi8(t0, t1), hi = _mm512_unpackhi_epi8(t0, t1);
  // lo: pixels 0-7 of a, then of b; hi: pixels 8-15.
  _mm512_storeu_si512(outA, _mm512_shuffle_i64x2(lo, hi, 0x44));
  _mm512_storeu_si512(outB, _mm512_shuffle_i64x2(lo, hi, 0xEE));
}

// Per-pixel chroma of 32 pairs (16-bit, eight in order per 128-bit lane)
// given each pair's next; where `last` marks a line's last pair, its second
// pixel keeps the pair's value. Out: the sixteen pixels of lanes 0 and 1,
// and of lanes 2 and 3, in travel order, a lane's in each half as
// storeTwoGroups takes them.
inline void pixelsOfPairs(__m512i c, __m512i next, __mmask32 last, __m512i* lanes01,
                          __m512i* lanes23) {
  // secondPixelChroma (kernels/x86/rgb_conversion.h).
  const __m512i sign = _mm512_set1_epi16(-32768);
  const __m512i up = _mm512_xor_si512(
      _mm512_avg_epu16(_mm512_xor_si512(c, sign), _mm512_xor_si512(next, sign)), sign);
  const __mmask32 negative = _mm512_cmpgt_epi16_mask(_mm512_set1_epi16(8192), up);
  const __m512i even = _mm512_andnot_si512(_mm512_xor_si512(c, next), _mm512_set1_epi16(1));
  const __m512i second =
      _mm512_mask_blend_epi16(last, _mm512_mask_add_epi16(up, negative, up, even), c);
  const __m512i first8 = _mm512_unpacklo_epi16(c, second), last8 = _mm512_unpackhi_epi16(c, second);
  // Per lane: quads 0 then 1 of its sixteen pixels.
  const __m512i low = _mm512_unpacklo_epi64(first8, last8),
                high = _mm512_unpackhi_epi64(first8, last8);
  *lanes01 = _mm512_permutex2var_epi64(low, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), high);
  *lanes23 = _mm512_permutex2var_epi64(low, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), high);
}

// Two lines' eight pairs of both components, a line of a component per
// lane (Cr of both lines, then Cb).
inline void pixelsOfTwoLinesPairs(__m512i c, __m512i* cr, __m512i* cb) {
  pixelsOfPairs(c, _mm512_bsrli_epi128(c, 2), 0x80808080, cr, cb);
}

// Word indices of two-vector permutes (0-31 the first vector's words).
struct WordOrder {
  alignas(64) std::int16_t w[32];
};
inline constexpr WordOrder kPackOrder{{0,  2,  4,  6,  32, 34, 36, 38, 8,  10, 12,
                                       14, 40, 42, 44, 46, 16, 18, 20, 22, 48, 50,
                                       52, 54, 24, 26, 28, 30, 56, 58, 60, 62}};
inline constexpr WordOrder kLowWords{{0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20,
                                      22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42,
                                      44, 46, 48, 50, 52, 54, 56, 58, 60, 62}};
// The edge shape's pairs (halves: pairs 0-3, then 4-7, of both lines, a
// lane each) in order, a line of a component per lane.
inline constexpr WordOrder kEdgeChromaOrder{{0,  2,  4,  6,  16, 18, 20, 22, 8,  10, 12,
                                             14, 24, 26, 28, 30, 32, 34, 36, 38, 48, 50,
                                             52, 54, 40, 42, 44, 46, 56, 58, 60, 62}};

// 4:1:1 pairs of rows r and r + 1 of a chroma block from its samples s and
// the means m of each with the next (32-bit, a row per 256-bit half): each
// row's sixteen pairs s0 m0 s1 m1 ... in two lanes; and each pair's next.
inline constexpr WordOrder kPairs411{{0,  32, 2,  34, 4,  36, 6,  38, 8,  40, 10,
                                      42, 12, 44, 14, 46, 16, 48, 18, 50, 20, 52,
                                      22, 54, 24, 56, 26, 58, 28, 60, 30, 62}};
inline constexpr WordOrder kNextPairs411{{32, 2,  34, 4,  36, 6,  38, 8,  40, 10, 42,
                                          12, 44, 14, 46, 14, 48, 18, 50, 20, 52, 22,
                                          54, 24, 56, 26, 58, 28, 60, 30, 62, 30}};

// Rows r and r + 1 of a block, one per 256-bit half.
inline __m512i loadTwoRows(const BlockSamples& b, int r) {
  return _mm512_load_si512(b.s[r]);
}

// The low 16 bits of the 32-bit lanes of a and b, as packing them would
// order them (per 128-bit lane four of a, then four of b).
inline __m512i wrap16(__m512i a, __m512i b) {
  return _mm512_permutex2var_epi16(a, load512(kPackOrder.w), b);
}

// The low 16 bits of the 32-bit lanes of a, then of b.
inline __m512i narrow16(__m512i a, __m512i b) {
  return _mm512_permutex2var_epi16(a, load512(kLowWords.w), b);
}

// 4:2:0 chroma rows of a line pair (y, y + 1): rows r and r + 1 of the same
// pair of rows, r even, so one aligned load gives both lines' rows.
constexpr bool chromaRowsPair(const std::uint8_t (*rows)[2]) {
  for (int y = 0; y < 16; y += 2)
    for (int k = 0; k < 2; ++k)
      if (rows[y][k] % 2 != 0 || rows[y + 1][k] != rows[y][k] + 1) return false;
  return true;
}
static_assert(chromaRowsPair(kCrRows420) && chromaRowsPair(kCbRows420));

// The 16 x 16 shapes (4:2:0, and 4:1:1 at the right edge) two lines per
// pass; 4:1:1's 32 x 8 macroblocks one line (two groups of the AVX2 line
// building) per pass.
void storeFourByteFull(const BlockSamples* b, const ColorSetup& cs, std::int32_t edge,
                       std::uint8_t* dst) {
  const RgbStore store = rgbStoreOf(cs);
  const bool defer = cs.decodeDeferSeamPixels != 0;
  if (cs.decode420 || edge != 0) {
    // Deferred pixels: 4:2:0 lines 0, 1, 14 and 15 (whole line pairs); the
    // edge shape's column 0.
    const __mmask32 column0 = defer ? 0x00010001 : 0;
    for (int y = 0; y < 16; y += 2) {
      const int top = (y >> 3) * 2, row = y & 7;
      const __m512i luma = wrap16(loadTwoRows(b[top], row), loadTwoRows(b[top + 1], row));
      __m512i cr, cb;
      __mmask32 keep;
      if (cs.decode420) {
        const auto mean = [&](const BlockSamples& c, const std::uint8_t(*rows)[2]) {
          return _mm512_srai_epi32(
              _mm512_add_epi32(loadTwoRows(c, rows[y][0]), loadTwoRows(c, rows[y][1])), 1);
        };
        pixelsOfTwoLinesPairs(narrow16(mean(b[4], kCrRows420), mean(b[5], kCbRows420)), &cr, &cb);
        keep = defer && deferredSeamPixel(true, y, 0) ? 0xFFFFFFFF : 0;
      } else {
        const auto chroma = [&](const BlockSamples& c) {
          const int at = 4 * (y >> 3);
          const __m256i s = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(c.s[row + 1] + at),
                                                reinterpret_cast<const __m128i*>(c.s[row] + at));
          const __m256i next = _mm256_shuffle_epi32(s, _MM_SHUFFLE(3, 3, 2, 1));
          const __m256i mean = _mm256_srai_epi32(_mm256_add_epi32(s, next), 1);
          return both(_mm256_unpacklo_epi32(s, mean), _mm256_unpackhi_epi32(s, mean));
        };
        pixelsOfTwoLinesPairs(
            _mm512_permutex2var_epi16(chroma(b[4]), load512(kEdgeChromaOrder.w), chroma(b[5])), &cr,
            &cb);
        keep = column0;
      }
      storeTwoGroups(luma, cb, cr, store, keep, dst + cs.rowOffsets[y], dst + cs.rowOffsets[y + 1]);
    }
    return;
  }
  // 32 x 8: two lines per pass, each line's two groups in the halves.
  // Deferred pixels: columns 0 and 29-31 (lanes 13-15 of the second group).
  const __mmask32 seamColumns = defer ? 0xE0000001 : 0;
  for (int y = 0; y < 8; y += 2) {
    // Luma groups of both lines from blocks 0 and 1, and from 2 and 3.
    const __m512i left = wrap16(loadTwoRows(b[0], y), loadTwoRows(b[1], y));
    const __m512i right = wrap16(loadTwoRows(b[2], y), loadTwoRows(b[3], y));
    __m512i cr[2], cb[2];
    const auto chroma = [&](const BlockSamples& c, __m512i* out) {
      const __m512i s = loadTwoRows(c, y);
      const __m512i next = _mm512_permutexvar_epi32(
          _mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7, 9, 10, 11, 12, 13, 14, 15, 15), s);
      const __m512i mean = _mm512_srai_epi32(_mm512_add_epi32(s, next), 1);
      pixelsOfPairs(_mm512_permutex2var_epi16(s, load512(kPairs411.w), mean),
                    _mm512_permutex2var_epi16(s, load512(kNextPairs411.w), mean), 0x80008000,
                    &out[0], &out[1]);
    };
    chroma(b[4], cr);
    chroma(b[5], cb);
    for (int line = 0; line < 2; ++line) {
      const __m512i luma =
          line ? _mm512_shuffle_i64x2(left, right, 0xEE) : _mm512_shuffle_i64x2(left, right, 0x44);
      std::uint8_t* out = dst + cs.rowOffsets[y + line];
      storeTwoGroups(luma, cb[line], cr[line], store, seamColumns, out, out + 64);
    }
  }
}

// ---- 2-byte pixels at full size straight from the 16-bit samples, which
// equal the reference's 32-bit ones wherever narrowSamples succeeds: no
// sample buffer between the transform and the picture.

// Floor of (a + b) / 2 without leaving 16 bits, as the reference's 32-bit
// (a + b) >> 1.
inline __m512i floorMean(__m512i a, __m512i b) {
  return _mm512_add_epi16(_mm512_and_si512(a, b), _mm512_srai_epi16(_mm512_xor_si512(a, b), 1));
}

// Each sample's floor mean with the next in its row of eight (the last
// sample repeated): the 4:1:1 chroma pairs' in-between values.
inline __m512i meanWithNext(__m512i s) {
  const __m512i nextWord =
      _mm512_set_epi16(31, 31, 30, 29, 28, 27, 26, 25, 23, 23, 22, 21, 20, 19, 18, 17, 15, 15, 14,
                       13, 12, 11, 10, 9, 7, 7, 6, 5, 4, 3, 2, 1);
  return floorMean(s, _mm512_permutexvar_epi16(nextWord, s));
}

// Word permutes of (luma, chroma) whose results a and b give 64 output
// bytes in order once packed: a's lane k the bytes 16 k .. 16 k + 7, b's the
// next eight. Output byte n is pixel pair n / 4's byte n % 4 of a 32-byte
// line (4:2:0, two lines) or of one 64-byte line (4:1:1).
struct TwoByteOrder {
  WordOrder a, b;
};
// luma(line, pixel) and cr/cb(line, pair): the source word indices.
template <class Luma, class Cr, class Cb>
constexpr TwoByteOrder twoByteOrder(int lineBytes, bool chromaFirst, Luma luma, Cr cr, Cb cb) {
  TwoByteOrder order{};
  for (int n = 0; n < 64; ++n) {
    const int line = n / lineBytes, q = n % lineBytes / 4, pos = n % 4;
    const int lumaAt = chromaFirst ? pos & 1 : (pos & 1) == 0;
    const int word = lumaAt       ? luma(line, 2 * q + (pos >> 1))
                     : (pos >> 1) ? cr(line, q)
                                  : cb(line, q);
    std::int16_t* to = (n & 8) ? order.b.w : order.a.w;
    to[8 * (n / 16) + (n & 7)] = static_cast<std::int16_t>(word);
  }
  return order;
}
// 4:2:0: lines y and y + 1, luma [y 0-7, y 8-15, y+1 0-7, y+1 8-15],
// chroma [Cr y, Cb y, Cr y+1, Cb y+1] (eight pairs each).
template <bool ChromaFirst>
constexpr TwoByteOrder kTwoByte420 = twoByteOrder(
    32, ChromaFirst, [](int line, int p) { return 16 * line + p; },
    [](int line, int q) { return 32 + 16 * line + q; },
    [](int line, int q) { return 40 + 16 * line + q; });
// 4:1:1: one line, luma pixels 0-31, chroma [Cr, Cb samples, Cr, Cb means]
// of eight each: pair q is sample q / 2, or for odd q its mean with the next.
constexpr int pair411(int q) {
  return (q & 1) ? 16 + q / 2 : q / 2;
}
template <bool ChromaFirst>
constexpr TwoByteOrder kTwoByte411 = twoByteOrder(
    64, ChromaFirst, [](int, int p) { return p; }, [](int, int q) { return 32 + pair411(q); },
    [](int, int q) { return 40 + pair411(q); });

// 4:2:0's chroma of line pair i, Cr in lanes 0 and 2, Cb in 1 and 3: rows
// (r, r') of the even line (the odd line's are r + 1, r' + 1), either a row
// pair's samples (r' = r) or its means with the pair two rows down.
struct ChromaRows {
  int cr, crNext, cb, cbNext;
};
constexpr ChromaRows kChroma420[8] = {{0, 0, 0, 0}, {0, 2, 0, 0}, {2, 2, 0, 2}, {2, 4, 2, 2},
                                      {4, 4, 2, 4}, {4, 6, 4, 4}, {6, 6, 4, 6}, {6, 6, 6, 6}};
constexpr bool chroma420Matches() {
  for (int i = 0; i < 8; ++i)
    for (int odd = 0; odd < 2; ++odd) {
      const std::uint8_t* cr = kCrRows420[2 * i + odd];
      const std::uint8_t* cb = kCbRows420[2 * i + odd];
      const ChromaRows& c = kChroma420[i];
      if (cr[0] != c.cr + odd || cr[1] != c.crNext + odd || cb[0] != c.cb + odd ||
          cb[1] != c.cbNext + odd)
        return false;
    }
  return true;
}
static_assert(chroma420Matches());

inline __m512i twoBytePixels(__m512i luma, __m512i chroma, const TwoByteOrder& order,
                             __m512i limit) {
  const __m512i a = _mm512_permutex2var_epi16(luma, load512(order.a.w), chroma);
  const __m512i b = _mm512_permutex2var_epi16(luma, load512(order.b.w), chroma);
  return _mm512_min_epu8(_mm512_packus_epi16(a, b), limit);
}

// Both chroma blocks' rows of two rows' vectors, side by side: lanes 0 and
// 1 of each (lanes 2 and 3 for High).
template <bool High>
inline __m512i chromaSideBySide(__m512i a, __m512i b) {
  return _mm512_shuffle_i64x2(a, b, High ? 0xEE : 0x44);
}

// Luma samples (blocks 0-3 in the lanes) and chroma samples (Cr, Cb in
// lanes 0 and 1, or 2 and 3 for ChromaHigh) of a 4:2:0 or 32 x 8 4:1:1
// macroblock.
template <bool ChromaFirst, bool ChromaHigh>
void storeTwoByteNarrow(const __m512i luma[8], const __m512i chroma[8], const ColorSetup& cs,
                        std::uint8_t* dst) {
  const __m512i limit = _mm512_set1_epi8(static_cast<char>(cs.narrowClamp ? 254 : 255));
  const auto level = [](__m512i s) { return _mm512_srai_epi16(s, 6); };
  if (cs.decode420) {
    // Row pairs (r, r + 1) side by side, and their means with (r + 2, r + 3).
    __m512i rows[4], means[3];
    for (int r = 0; r < 4; ++r)
      rows[r] = chromaSideBySide<ChromaHigh>(chroma[2 * r], chroma[2 * r + 1]);
    for (int r = 0; r < 3; ++r) means[r] = level(floorMean(rows[r], rows[r + 1]));
    for (int r = 0; r < 4; ++r) rows[r] = level(rows[r]);
    const auto source = [&](int row, int next) {
      return row == next ? rows[row / 2] : means[row / 2];
    };
    for (int i = 0; i < 8; ++i) {
      const ChromaRows& c = kChroma420[i];
      const __m512i pairs =
          _mm512_mask_blend_epi64(0xCC, source(c.cr, c.crNext), source(c.cb, c.cbNext));
      const int y = 2 * i, row = y & 7;
      const __m512i lines = level(y < 8 ? _mm512_shuffle_i64x2(luma[row], luma[row + 1], 0x44)
                                        : _mm512_shuffle_i64x2(luma[row], luma[row + 1], 0xEE));
      const __m512i out = twoBytePixels(lines, pairs, kTwoByte420<ChromaFirst>, limit);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + cs.rowOffsets[y]),
                          _mm512_castsi512_si256(out));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + cs.rowOffsets[y + 1]),
                          _mm512_extracti64x4_epi64(out, 1));
    }
    return;
  }
  for (int y = 0; y < 8; y += 2) {
    const __m512i s = chromaSideBySide<ChromaHigh>(chroma[y], chroma[y + 1]);
    const __m512i m = meanWithNext(s);
    for (int line = 0; line < 2; ++line) {
      const __m512i pairs =
          level(line ? _mm512_shuffle_i64x2(s, m, 0xEE) : _mm512_shuffle_i64x2(s, m, 0x44));
      _mm512_storeu_si512(
          dst + cs.rowOffsets[y + line],
          twoBytePixels(level(luma[y + line]), pairs, kTwoByte411<ChromaFirst>, limit));
    }
  }
}

// ---- 4-byte pixels at full size from the 16-bit samples, as
// storeFourByteFull places and converts them.

// Word w of sixteen pixels in travel order holds pixel travel(w).
constexpr int travel(int w) {
  return (w & 3) | ((w & 4) << 1) | ((w & 8) >> 1);
}
template <class Source>
constexpr WordOrder wordOrder(Source source) {
  WordOrder order{};
  for (int w = 0; w < 32; ++w) order.w[w] = static_cast<std::int16_t>(source(w));
  return order;
}
// 4:2:0 lines y and y + 1 (blocks' rows in two vectors' words 0-15, or
// 16-31 for the lower blocks), one line per half.
template <int Lower>
constexpr WordOrder kTravel420 = wordOrder([](int w) {
  return 32 * (w / 16) + 16 * Lower + travel(w % 16);
});
// 4:1:1's 32-pixel line: its two groups, one per half.
constexpr WordOrder kTravel411 = wordOrder([](int w) { return 16 * (w / 16) + travel(w % 16); });
// 4:1:1 pairs of two rows of a component (samples s, the means with the next
// m: rows (y, y + 1) of Cr, then of Cb, eight words each) and each pair's
// next: row w / 16's pairs s0 m0 s1 m1 ... (Component 1 for Cb).
template <int Component>
constexpr WordOrder kPairs411Narrow = wordOrder([](int w) {
  const int row = 8 * (w / 16) + 16 * Component, p = w % 16;
  return (p & 1) ? 32 + row + p / 2 : row + p / 2;
});
template <int Component>
constexpr WordOrder kNextPairs411Narrow = wordOrder([](int w) {
  const int row = 8 * (w / 16) + 16 * Component, p = w % 16;
  return (p & 1) ? row + (p / 2 < 7 ? p / 2 + 1 : 7) : 32 + row + p / 2;
});

// Rows r and r' of both chroma blocks (lanes 0 and 1, or 2 and 3 for
// High) as [Cr r, Cr r', Cb r, Cb r'].
template <bool High>
inline __m512i chromaRowsOf(__m512i r, __m512i rNext) {
  return _mm512_permutex2var_epi64(r,
                                   High ? _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15)
                                        : _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11),
                                   rNext);
}

template <bool ChromaHigh>
void storeFourByteNarrow(const __m512i luma[8], const __m512i chroma[8], const ColorSetup& cs,
                         std::uint8_t* dst) {
  const RgbStore store = rgbStoreOf(cs);
  const bool defer = cs.decodeDeferSeamPixels != 0;
  if (cs.decode420) {
    __m512i rows[4], means[3];
    for (int r = 0; r < 4; ++r)
      rows[r] = chromaRowsOf<ChromaHigh>(chroma[2 * r], chroma[2 * r + 1]);
    for (int r = 0; r < 3; ++r) means[r] = floorMean(rows[r], rows[r + 1]);
    const auto source = [&](int row, int next) {
      return row == next ? rows[row / 2] : means[row / 2];
    };
    for (int i = 0; i < 8; ++i) {
      const ChromaRows& c = kChroma420[i];
      __m512i cr, cb;
      pixelsOfTwoLinesPairs(
          _mm512_mask_blend_epi64(0xF0, source(c.cr, c.crNext), source(c.cb, c.cbNext)), &cr, &cb);
      const int y = 2 * i, row = y & 7;
      const __m512i lines = _mm512_permutex2var_epi16(
          luma[row], load512(y < 8 ? kTravel420<0>.w : kTravel420<1>.w), luma[row + 1]);
      const __mmask32 keep = defer && deferredSeamPixel(true, y, 0) ? 0xFFFFFFFF : 0;
      storeTwoGroups(lines, cb, cr, store, keep, dst + cs.rowOffsets[y],
                     dst + cs.rowOffsets[y + 1]);
    }
    return;
  }
  // Deferred pixels: columns 0 and 29-31 (lanes 13-15 of the second group).
  const __mmask32 seamColumns = defer ? 0xE0000001 : 0;
  for (int y = 0; y < 8; y += 2) {
    const __m512i s = chromaRowsOf<ChromaHigh>(chroma[y], chroma[y + 1]);
    const __m512i m = meanWithNext(s);
    __m512i cr[2], cb[2];
    pixelsOfPairs(_mm512_permutex2var_epi16(s, load512(kPairs411Narrow<0>.w), m),
                  _mm512_permutex2var_epi16(s, load512(kNextPairs411Narrow<0>.w), m), 0x80008000,
                  &cr[0], &cr[1]);
    pixelsOfPairs(_mm512_permutex2var_epi16(s, load512(kPairs411Narrow<1>.w), m),
                  _mm512_permutex2var_epi16(s, load512(kNextPairs411Narrow<1>.w), m), 0x80008000,
                  &cb[0], &cb[1]);
    for (int line = 0; line < 2; ++line) {
      std::uint8_t* out = dst + cs.rowOffsets[y + line];
      storeTwoGroups(_mm512_permutexvar_epi16(load512(kTravel411.w), luma[y + line]), cb[line],
                     cr[line], store, seamColumns, out, out + 64);
    }
  }
}

}  // namespace

void outputMacroblock2Avx512(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dst,
                             std::uint32_t blockModes, std::int32_t edge) {
  // The 4:1:1 edge shape, reduced sizes, and samples beyond 16 bits go
  // through the sample buffer.
  __m512i luma[8], chroma[8];
  if (cs->decodeTwoByte && x86::narrowShape(*cs, edge) &&
      narrowSamples<4>(blocks, blockModes & 15, 8224, luma) &&
      narrowSamples<2>(blocks + 256, (blockModes >> 4) & 3, 8224, chroma)) {
    cs->decodeByteOrder != 0 ? storeTwoByteNarrow<true, false>(luma, chroma, *cs, dst)
                             : storeTwoByteNarrow<false, false>(luma, chroma, *cs, dst);
    return;
  }
  outputMacroblock2WithAvx2(transformAll, blocks, cs, dst, blockModes, edge);
}

void outputMacroblock4Avx512(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dst,
                             std::uint32_t blockModes, std::int32_t edge) {
  // Reduced sizes keep the SSE2 placement; the rest goes where the SSE2
  // routine sends it.
  if (!cs->decodeFull || cs->decode422 || cs->lastBlock != 5 || cs->decodeTwoByte) {
    outputMacroblock4WithSse2(transformAll, blocks, cs, dst, blockModes, edge);
    return;
  }
  __m512i luma[8], chroma[8];
  if (x86::narrowShape(*cs, edge) && narrowSamples<4>(blocks, blockModes & 15, 8192, luma) &&
      narrowSamples<2>(blocks + 256, (blockModes >> 4) & 3, 8192, chroma)) {
    storeFourByteNarrow<false>(luma, chroma, *cs, dst);
    return;
  }
  // The 4:1:1 edge shape, and samples beyond 16 bits.
  BlockSamples samples[6];
  transformAll(blocks, blockModes, 8192, samples);
  storeFourByteFull(samples, *cs, edge, dst);
}

namespace {

// Both macroblocks at full size without the edge shape, and every group
// within 16 bits: the luma of each, and the two chroma pairs in one pass.
bool narrowPair(const std::int16_t* blocks, const ColorSetup& cs, std::uint32_t modes,
                std::int32_t edgeA, std::int32_t edgeB, std::int32_t offset, __m512i lumaA[8],
                __m512i lumaB[8], __m512i chroma[8]) {
  return x86::narrowShape(cs, edgeA) && x86::narrowShape(cs, edgeB) &&
         narrowSamples<4>(blocks, modes & 15, offset, lumaA) &&
         narrowSamples<4>(blocks + 384, (modes >> 6) & 15, offset, lumaB) &&
         narrowSamples<4>(blocks + 256, ((modes >> 4) & 3) | ((modes >> 8) & 12), offset, chroma,
                          384);
}

}  // namespace

void outputMacroblockPair2Avx512(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dstA,
                                 std::uint8_t* dstB, std::uint32_t blockModes, std::int32_t edgeA,
                                 std::int32_t edgeB) {
  __m512i lumaA[8], lumaB[8], chroma[8];
  if (cs->decodeTwoByte &&
      narrowPair(blocks, *cs, blockModes, edgeA, edgeB, 8224, lumaA, lumaB, chroma)) {
    if (cs->decodeByteOrder != 0) {
      storeTwoByteNarrow<true, false>(lumaA, chroma, *cs, dstA);
      storeTwoByteNarrow<true, true>(lumaB, chroma, *cs, dstB);
    } else {
      storeTwoByteNarrow<false, false>(lumaA, chroma, *cs, dstA);
      storeTwoByteNarrow<false, true>(lumaB, chroma, *cs, dstB);
    }
    return;
  }
  outputMacroblock2Avx512(blocks, cs, dstA, blockModes, edgeA);
  outputMacroblock2Avx512(blocks + 384, cs, dstB, blockModes >> 6, edgeB);
}

void outputMacroblockPair4Avx512(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dstA,
                                 std::uint8_t* dstB, std::uint32_t blockModes, std::int32_t edgeA,
                                 std::int32_t edgeB) {
  __m512i lumaA[8], lumaB[8], chroma[8];
  if (!cs->decodeTwoByte &&
      narrowPair(blocks, *cs, blockModes, edgeA, edgeB, 8192, lumaA, lumaB, chroma)) {
    storeFourByteNarrow<false>(lumaA, chroma, *cs, dstA);
    storeFourByteNarrow<true>(lumaB, chroma, *cs, dstB);
    return;
  }
  outputMacroblock4Avx512(blocks, cs, dstA, blockModes, edgeA);
  outputMacroblock4Avx512(blocks + 384, cs, dstB, blockModes >> 6, edgeB);
}

void inverseTransformsAvx512(const std::int16_t* blocks, std::uint32_t blockModes,
                             std::int32_t offset, BlockSamples samples[6]) {
  transformAll(blocks, blockModes, offset, samples);
}

}  // namespace kelodv
