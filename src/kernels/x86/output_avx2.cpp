// Mirrors outputMacroblockReference (kernels/output_reference.cpp) at every size, bit for bit.
#include <immintrin.h>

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

// ---- Inverse transform: the reference's 32-bit arithmetic, eight lanes.
// vpmulld gives the low 32 bits of each product, as the reference computes
// them, so out-of-range coefficients wrap the same way.

struct Ops {
  static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
  static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
  static __m256i mulQ15(__m256i a, std::int32_t k) {
    return _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(k)), _mm256_set1_epi32(16384)),
        15);
  }
  static __m256i mulQ15Truncated(__m256i a, std::int32_t k) {
    return _mm256_srai_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(k)), 15);
  }
};

inline void transpose8(__m256i v[8]) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(v[i], v[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(v[i], v[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    v[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    v[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

// Slot 8 c + r of the butterfly input holds row r, column c: vector c then
// has one lane per butterfly row. The coefficients reach their slots by byte
// shuffles: each 8-word chunk of the block (scan indices 8 s .. 8 s + 7),
// copied into both 128-bit lanes, gives every slot of columns 2 j and
// 2 j + 1 that it holds through shuffle[j][s] (zero elsewhere), and the
// chunks' results are or-ed. Per slot also its multiplier (Q14, below 32768).
struct ColumnRoute {
  alignas(32) std::uint8_t shuffle[4][8][32];
  alignas(32) std::int16_t prescale[64];
};

constexpr ColumnRoute buildRoute(const std::uint8_t* scan, const std::int32_t* prescale,
                                 bool twoFour) {
  ColumnRoute route{};
  for (auto& j : route.shuffle)
    for (auto& chunk : j)
      for (auto& byte : chunk) byte = 0x80;
  for (int k = 0; k < 64; ++k) {
    const int pos = scan[k] & 63;
    const int slot = 8 * butterflyColumn(pos) + butterflyRow(pos, twoFour);
    route.prescale[slot] = static_cast<std::int16_t>(prescale[pos]);
    // Slot 16 j + w is word w of the pair of columns j.
    std::uint8_t* word = &route.shuffle[slot >> 4][k >> 3][2 * (slot & 15)];
    word[0] = static_cast<std::uint8_t>(2 * (k & 7));
    word[1] = static_cast<std::uint8_t>(2 * (k & 7) + 1);
  }
  return route;
}

// The block's prescaled coefficients in slot order, 16 bits each: columns
// 2 j and 2 j + 1 in routed[j].
inline void routeBlock(const std::int16_t* block, const ColumnRoute& route, __m256i routed[4]) {
  __m256i chunks[8];
  for (int i = 0; i < 8; ++i)
    chunks[i] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i)));
  for (int j = 0; j < 4; ++j) {
    const auto* shuffle = reinterpret_cast<const __m256i*>(route.shuffle[j]);
    __m256i v = _mm256_shuffle_epi8(chunks[0], _mm256_load_si256(shuffle));
    for (int i = 1; i < 8; ++i)
      v = _mm256_or_si256(v, _mm256_shuffle_epi8(chunks[i], _mm256_load_si256(shuffle + i)));
    // (c x prescale + 16384) >> 15 exactly, in 16 bits.
    routed[j] = _mm256_mulhrs_epi16(
        v, _mm256_load_si256(reinterpret_cast<const __m256i*>(route.prescale + 16 * j)));
  }
}

inline bool onlyDc(const std::int16_t* block) {
  const __m256i* v = reinterpret_cast<const __m256i*>(block);
  __m256i ac = _mm256_and_si256(
      _mm256_loadu_si256(v),
      _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  for (int i = 1; i < 4; ++i) ac = _mm256_or_si256(ac, _mm256_loadu_si256(v + i));
  return _mm256_testz_si256(ac, ac);
}

template <bool TwoFour>
void inverseTransform(const std::int16_t* block, const ColumnRoute& route, std::int32_t offset,
                      BlockSamples* out) {
  // Flat blocks are common, and the butterflies pass a lone DC through
  // unchanged in both modes: every sample is the prescaled DC plus offset.
  if (onlyDc(block)) {
    // Scan index 0 is position 0, slot 0, in both scans.
    const __m256i flat = _mm256_set1_epi32(((block[0] * route.prescale[0] + 16384) >> 15) + offset);
    for (int y = 0; y < 8; ++y) _mm256_store_si256(reinterpret_cast<__m256i*>(out->s[y]), flat);
    return;
  }
  __m256i routed[4];
  routeBlock(block, route, routed);
  __m256i in[8];
  for (int j = 0; j < 4; ++j) {
    in[2 * j] = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(routed[j]));
    in[2 * j + 1] = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(routed[j], 1));
  }
  // Row pass on all eight rows at once: x[n] holds sample n of every row.
  __m256i x[8];
  x86::lee8<Ops, TwoFour>(in, x);
  // Back to one butterfly row per vector for the column pass.
  transpose8(x);
  x[0] = Ops::add(x[0], _mm256_set1_epi32(offset));
  __m256i samples[8];
  x86::columnPass<Ops, TwoFour>(x, samples);
  for (int y = 0; y < 8; ++y) _mm256_store_si256(reinterpret_cast<__m256i*>(out->s[y]), samples[y]);
}

// ---- Two blocks in 16-bit lanes (kernels/x86/idct_narrow.h), block A in
// the low 128-bit lane and B in the high one.

struct NarrowOps : x86::NarrowProducts<NarrowOps> {
  static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
  static __m256i bitAnd(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
  static __m256i abs(__m256i a) { return _mm256_abs_epi16(a); }
  static __m256i addSat(__m256i a, __m256i b) { return _mm256_adds_epu16(a, b); }
  static __m256i mulRounded(__m256i a, std::int16_t m) {
    return _mm256_mulhrs_epi16(a, _mm256_set1_epi16(m));
  }
  static __m256i mulLow(__m256i a, std::int16_t m) {
    return _mm256_mullo_epi16(a, _mm256_set1_epi16(m));
  }
  static __m256i bit14(__m256i v) { return _mm256_srli_epi16(_mm256_slli_epi16(v, 1), 15); }
  static __m256i unpackLo16(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
  static __m256i unpackHi16(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
  static __m256i unpackLo32(__m256i a, __m256i b) { return _mm256_unpacklo_epi32(a, b); }
  static __m256i unpackHi32(__m256i a, __m256i b) { return _mm256_unpackhi_epi32(a, b); }
  static __m256i unpackLo64(__m256i a, __m256i b) { return _mm256_unpacklo_epi64(a, b); }
  static __m256i unpackHi64(__m256i a, __m256i b) { return _mm256_unpackhi_epi64(a, b); }
};

inline bool narrowFits(const __m256i in[8]) {
  const __m256i limit = _mm256_set1_epi16(x86::kNarrowLimit);
  const __m256i w = x86::narrowWeight<NarrowOps>(in);
  return _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(w, limit), limit)) == -1;
}

// A pair's butterfly inputs from the blocks' eight-word chunks of scan
// order (indices 8 s .. 8 s + 7): chunk s of A in the low lane and of B in
// the high one is one source register, and column c of both is the or of
// byte shuffles of the sources that hold any of the column's words. Each
// shuffle fills both blocks' lanes, and only chunks that hold a column's
// words are shuffled for it (40 shuffles for two 8-8 blocks, against 64
// when every chunk is shuffled for every pair of columns); no lane permute
// follows.

// Per mode, column and chunk: the byte shuffle moving the chunk's words of
// the column to their rows (zero elsewhere), and whether there are any.
struct ColumnChunks {
  std::uint8_t shuffle[8][8][16];
  bool holds[8][8];
};

constexpr ColumnChunks buildChunks(const std::uint8_t* scan, bool twoFour) {
  ColumnChunks chunks{};
  for (auto& column : chunks.shuffle)
    for (auto& chunk : column)
      for (auto& byte : chunk) byte = 0x80;
  for (int k = 0; k < 64; ++k) {
    const int pos = scan[k] & 63;
    const int c = butterflyColumn(pos), row = butterflyRow(pos, twoFour);
    chunks.holds[c][k >> 3] = true;
    chunks.shuffle[c][k >> 3][2 * row] = static_cast<std::uint8_t>(2 * (k & 7));
    chunks.shuffle[c][k >> 3][2 * row + 1] = static_cast<std::uint8_t>(2 * (k & 7) + 1);
  }
  return chunks;
}
constexpr ColumnChunks kColumnChunks[2] = {buildChunks(Zigzag88, false),
                                           buildChunks(Scan248, true)};

// Per pair of modes (modeA + 2 modeB), column c's chunks that either
// block's column holds.
struct PairChunks {
  std::uint8_t count[8];
  std::uint8_t chunk[8][8];
};

constexpr PairChunks buildPairChunks(int modeA, int modeB) {
  PairChunks pair{};
  for (int c = 0; c < 8; ++c)
    for (int s = 0; s < 8; ++s)
      if (kColumnChunks[modeA].holds[c][s] || kColumnChunks[modeB].holds[c][s])
        pair.chunk[c][pair.count[c]++] = static_cast<std::uint8_t>(s);
  return pair;
}
constexpr PairChunks kPairChunks[4] = {buildPairChunks(0, 0), buildPairChunks(1, 0),
                                       buildPairChunks(0, 1), buildPairChunks(1, 1)};

// The shuffles (by column and its chunk list) and prescale of one pair of
// modes: block A's in the low lane, B's in the high one.
struct PairRoute {
  alignas(32) std::uint8_t shuffle[8][8][32];
  alignas(32) std::int16_t prescale[8][16];
};

PairRoute buildPairRoute(int modeA, int modeB, const ColumnRoute& routeA,
                         const ColumnRoute& routeB) {
  PairRoute route{};
  const PairChunks& pair = kPairChunks[modeA + 2 * modeB];
  for (int c = 0; c < 8; ++c) {
    for (int w = 0; w < pair.count[c]; ++w) {
      const int s = pair.chunk[c][w];
      for (int i = 0; i < 16; ++i) {
        route.shuffle[c][w][i] = kColumnChunks[modeA].shuffle[c][s][i];
        route.shuffle[c][w][16 + i] = kColumnChunks[modeB].shuffle[c][s][i];
      }
    }
    for (int r = 0; r < 8; ++r) {
      route.prescale[c][r] = routeA.prescale[8 * c + r];
      route.prescale[c][8 + r] = routeB.prescale[8 * c + r];
    }
  }
  return route;
}

// in[c]: butterfly column c of A in the low lane and of B in the high one,
// prescaled as routeBlock does.
template <int ModeA, int ModeB>
inline void routePair(const std::int16_t* a, const std::int16_t* b, const PairRoute& route,
                      __m256i in[8]) {
  constexpr const PairChunks& pair = kPairChunks[ModeA + 2 * ModeB];
  __m256i source[8];
  for (int s = 0; s < 8; ++s)
    source[s] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * s))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * s)), 1);
    // Unrolled, so that every chunk is a register chosen at compile time.
#pragma GCC unroll 8
  for (int c = 0; c < 8; ++c) {
    __m256i v = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int w = 0; w < pair.count[c]; ++w) {
      v = _mm256_or_si256(
          v, _mm256_shuffle_epi8(
                 source[pair.chunk[c][w]],
                 _mm256_load_si256(reinterpret_cast<const __m256i*>(route.shuffle[c][w]))));
    }
    in[c] = _mm256_mulhrs_epi16(
        v, _mm256_load_si256(reinterpret_cast<const __m256i*>(route.prescale[c])));
  }
}

// samples[y]: row y of block A in the low lane, of B in the high one.
// False, leaving the samples undefined, when the blocks need 32 bits.
template <int ModeA, int ModeB>
bool narrowPairAs(const std::int16_t* a, const std::int16_t* b, const PairRoute& route,
                  std::int32_t offset, __m256i samples[8]) {
  __m256i in[8];
  routePair<ModeA, ModeB>(a, b, route, in);
  if (!narrowFits(in)) return false;
  const __m128i one = _mm_set1_epi16(1), none = _mm_setzero_si128();
  __m256i x[8];
  x86::lee8Narrow<NarrowOps>(in, x, _mm256_set_m128i(ModeB ? none : one, ModeA ? none : one));
  x86::transposeLanes<NarrowOps>(x);
  x[0] = _mm256_adds_epi16(x[0], _mm256_set1_epi16(static_cast<short>(offset)));
  if (!narrowFits(x)) return false;
  if constexpr (ModeA == ModeB) {
    x86::columnPass<NarrowOps, ModeA != 0>(x, samples);
  } else {
    __m256i twoFour[8];
    x86::columnPass<NarrowOps, false>(x, samples);
    x86::columnPass<NarrowOps, true>(x, twoFour);
    const __m128i ones = _mm_set1_epi16(-1);
    const __m256i lanes = _mm256_set_m128i(ModeB ? ones : none, ModeA ? ones : none);
    for (int y = 0; y < 8; ++y) samples[y] = _mm256_blendv_epi8(samples[y], twoFour[y], lanes);
  }
  return true;
}

// Built on first use, by a processor that runs this file's code: tables
// built at start-up, as namespace-scope ones are, would run AVX2
// instructions on any processor. The prescale tables they read are
// constant-initialised.
struct Routes {
  ColumnRoute frame, field;
  PairRoute pair[4];  // by modeA + 2 modeB
};
const Routes& routes() {
  static const Routes r = [] {
    Routes routes{buildRoute(Zigzag88, IdctPrescale88, false),
                  buildRoute(Scan248, IdctPrescale248, true),
                  {}};
    for (int m = 0; m < 4; ++m)
      routes.pair[m] = buildPairRoute(m & 1, m >> 1, (m & 1) ? routes.field : routes.frame,
                                      (m >> 1) ? routes.field : routes.frame);
    return routes;
  }();
  return r;
}

bool narrowPair(const std::int16_t* a, const std::int16_t* b, int modeA, int modeB,
                std::int32_t offset, __m256i samples[8]) {
  const PairRoute* pair = routes().pair;
  switch (modeA + 2 * modeB) {
    case 0:
      return narrowPairAs<0, 0>(a, b, pair[0], offset, samples);
    case 1:
      return narrowPairAs<1, 0>(a, b, pair[1], offset, samples);
    case 2:
      return narrowPairAs<0, 1>(a, b, pair[2], offset, samples);
    default:
      return narrowPairAs<1, 1>(a, b, pair[3], offset, samples);
  }
}

bool inverseTransformPairNarrow(const std::int16_t* a, const std::int16_t* b, int modeA, int modeB,
                                std::int32_t offset, BlockSamples* outA, BlockSamples* outB) {
  __m256i samples[8];
  if (!narrowPair(a, b, modeA, modeB, offset, samples)) return false;
  for (int y = 0; y < 8; ++y) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(outA->s[y]),
                       _mm256_cvtepi16_epi32(_mm256_castsi256_si128(samples[y])));
    _mm256_store_si256(reinterpret_cast<__m256i*>(outB->s[y]),
                       _mm256_cvtepi16_epi32(_mm256_extracti128_si256(samples[y], 1)));
  }
  return true;
}

void transformAll(const std::int16_t* blocks, std::uint32_t blockModes, std::int32_t offset,
                  BlockSamples samples[6]) {
  const Routes& r = routes();
  for (int b = 0; b < 6; b += 2) {
    const int modeA = (blockModes >> b) & 1, modeB = (blockModes >> (b + 1)) & 1;
    const std::int16_t* a = blocks + 64 * b;
    if (inverseTransformPairNarrow(a, a + 64, modeA, modeB, offset, &samples[b], &samples[b + 1]))
      continue;
    // Values beyond 16 bits: each block in 32-bit lanes.
    for (int i = 0; i < 2; ++i) {
      if ((blockModes >> (b + i)) & 1)
        inverseTransform<true>(a + 64 * i, r.field, offset, &samples[b + i]);
      else
        inverseTransform<false>(a + 64 * i, r.frame, offset, &samples[b + i]);
    }
  }
}

using x86::loadRow;

struct RgbStore {
  bool alphaFirst;
  bool fullRange;
  bool defer;
  __m256i alpha;  // 16-bit, for the byte pack
  // Channel offsets; for full range 16 levels less, so that the packs give
  // x = v - 16 as the expansion takes it (kernels/rgb_levels.h).
  __m256i blue, green, red;
};

// Sixteen pixels in travel order (y, and chroma plus 8192 as staged) to 64
// bytes; keepVideo marks the lanes left at video levels.
inline void storeSixteenPixels(__m256i y, __m256i cb, __m256i cr, const RgbStore& store,
                               __m256i keepVideo, std::uint8_t* out) {
  const __m256i yb0 = _mm256_unpacklo_epi16(y, cb), yb1 = _mm256_unpackhi_epi16(y, cb);
  const __m256i yr0 = _mm256_unpacklo_epi16(y, cr), yr1 = _mm256_unpackhi_epi16(y, cr);
  const __m256i mB = _mm256_set1_epi32(x86::kBlueWeights);
  const __m256i mG = _mm256_set1_epi32(x86::kGreenWeights);
  const __m256i mGr = _mm256_set1_epi32(x86::kGreenCrWeights);
  const __m256i mR = _mm256_set1_epi32(x86::kRedWeights);
  const auto level = [](__m256i sum0, __m256i sum1, __m256i k) {
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(sum0, k), x86::kRgbShift),
                              _mm256_srai_epi32(_mm256_add_epi32(sum1, k), x86::kRgbShift));
  };
  __m256i b = level(_mm256_madd_epi16(yb0, mB), _mm256_madd_epi16(yb1, mB), store.blue);
  __m256i r = level(_mm256_madd_epi16(yr0, mR), _mm256_madd_epi16(yr1, mR), store.red);
  __m256i g =
      level(_mm256_add_epi32(_mm256_madd_epi16(yb0, mG), _mm256_madd_epi16(yr0, mGr)),
            _mm256_add_epi32(_mm256_madd_epi16(yb1, mG), _mm256_madd_epi16(yr1, mGr)), store.green);
  if (store.fullRange) {
    const __m256i half = _mm256_set1_epi16(kFullRangeHalfStep);
    const __m256i sixteen = _mm256_set1_epi16(16);
    const auto expand = [&](__m256i x) {
      const __m256i full = _mm256_mulhrs_epi16(_mm256_adds_epi16(x, x), half);
      return store.defer ? _mm256_blendv_epi8(full, _mm256_adds_epi16(x, sixteen), keepVideo)
                         : full;
    };
    b = expand(b);
    g = expand(g);
    r = expand(r);
  }
  // Per lane, two channels of eight pixels each; interleaved twice, pixels
  // 0-3 and 4-7.
  __m256i t0, t1;
  if (store.alphaFirst) {
    const __m256i ar = _mm256_packus_epi16(store.alpha, r), gb = _mm256_packus_epi16(g, b);
    t0 = _mm256_unpacklo_epi8(ar, gb);
    t1 = _mm256_unpackhi_epi8(ar, gb);
  } else {
    const __m256i bg = _mm256_packus_epi16(b, g), ra = _mm256_packus_epi16(r, store.alpha);
    t0 = _mm256_unpacklo_epi8(bg, ra);
    t1 = _mm256_unpackhi_epi8(bg, ra);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_unpacklo_epi8(t0, t1));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_unpackhi_epi8(t0, t1));
}

RgbStore rgbStoreOf(const ColorSetup& cs) {
  const bool full = cs.decodeRgbOutput == kRgbOutputFull;
  const std::int32_t less = full ? 16 << x86::kRgbShift : 0;
  return {cs.decodeByteOrder != 0,
          full,
          cs.decodeDeferSeamPixels != 0,
          _mm256_set1_epi16(cs.decodeRgbOutput != kRgbOutputComponent ? 255 : 0),
          _mm256_set1_epi32(x86::kBlueOffset - less),
          _mm256_set1_epi32(x86::kGreenOffset - less),
          _mm256_set1_epi32(x86::kRedOffset - less)};
}

void storeFourByteFull(const BlockSamples* b, const ColorSetup& cs, std::int32_t edge,
                       std::uint8_t* dst) {
  const RgbStore store = rgbStoreOf(cs);
  x86::forEachSixteenPixels(
      b, cs, edge, dst, [&](__m256i y, __m256i cb, __m256i cr, __m256i keep, std::uint8_t* out) {
        storeSixteenPixels(y, cb, cr, store, keep, out);
      });
}

// ---- 2-byte pixels at full size, sixteen per pass.

// The 32 bytes of sixteen pixels: lane 0 the eight pixels of lumaLow with the
// four pairs of chroma lane 0, lane 1 those of lumaHigh with chroma lane 1
// (32-bit samples in, value >> 6 saturated to 0..limit out).
inline __m256i twoBytePixels(__m256i lumaLow, __m256i lumaHigh, __m256i cb, __m256i cr,
                             __m256i limit, __m256i order) {
  const __m256i luma = _mm256_permute4x64_epi64(
      _mm256_packs_epi32(_mm256_srai_epi32(lumaLow, 6), _mm256_srai_epi32(lumaHigh, 6)), 0xD8);
  const __m256i chroma = _mm256_packs_epi32(_mm256_srai_epi32(cb, 6), _mm256_srai_epi32(cr, 6));
  // Per lane: Y0-7, Cb0-3, Cr0-3, to the pixel order by one shuffle.
  return _mm256_shuffle_epi8(_mm256_min_epu8(_mm256_packus_epi16(luma, chroma), limit), order);
}

// Pairs of a 4:1:1 row segment as 32-bit values: the samples and the mean of
// each with the next (the last with itself), pairs 0-3 | 8-11 into *low and
// 4-7 | 12-15 into *high.
inline void pairs32Of411(__m256i s, __m256i* low, __m256i* high) {
  const __m256i next = _mm256_permutevar8x32_epi32(s, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7));
  const __m256i mean = _mm256_srai_epi32(_mm256_add_epi32(s, next), 1);
  *low = _mm256_unpacklo_epi32(s, mean);
  *high = _mm256_unpackhi_epi32(s, mean);
}

// The edge shape's half row of four samples: pairs 0-3 | 4-7.
inline __m256i pairs32Of411Edge(__m128i s) {
  const __m128i next = _mm_shuffle_epi32(s, _MM_SHUFFLE(3, 3, 2, 1));
  const __m128i mean = _mm_srai_epi32(_mm_add_epi32(s, next), 1);
  return _mm256_set_m128i(_mm_unpackhi_epi32(s, mean), _mm_unpacklo_epi32(s, mean));
}

// Bytes Y0 Cb Y1 Cr (or Cb Y0 Cr Y1) from Y0-7, Cb0-3, Cr0-3 per lane.
inline __m256i twoByteOrder(const ColorSetup& cs) {
  return cs.decodeByteOrder != 0 ? _mm256_broadcastsi128_si256(_mm_setr_epi8(
                                       8, 0, 12, 1, 9, 2, 13, 3, 10, 4, 14, 5, 11, 6, 15, 7))
                                 : _mm256_broadcastsi128_si256(_mm_setr_epi8(
                                       0, 8, 1, 12, 2, 9, 3, 13, 4, 10, 5, 14, 6, 11, 7, 15));
}

inline void store2x16(std::uint8_t* out, __m256i v, int secondAt) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + secondAt), _mm256_extracti128_si256(v, 1));
}

void storeTwoByteFull(const BlockSamples* b, const ColorSetup& cs, std::int32_t edge,
                      std::uint8_t* dst) {
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(cs.narrowClamp ? 254 : 255));
  const __m256i order = twoByteOrder(cs);
  if (cs.decode420 || edge != 0) {
    for (int y = 0; y < 16; ++y) {
      const int top = (y >> 3) * 2, row = y & 7;
      __m256i cb, cr;
      if (cs.decode420) {
        const auto mean = [&](const BlockSamples& c, const std::uint8_t* rows) {
          return _mm256_srai_epi32(_mm256_add_epi32(loadRow(c, rows[0]), loadRow(c, rows[1])), 1);
        };
        cr = mean(b[4], kCrRows420[y]);
        cb = mean(b[5], kCbRows420[y]);
      } else {
        const auto half = [&](const BlockSamples& c) {
          return pairs32Of411Edge(
              _mm_load_si128(reinterpret_cast<const __m128i*>(c.s[row] + 4 * (y >> 3))));
        };
        cr = half(b[4]);
        cb = half(b[5]);
      }
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(dst + cs.rowOffsets[y]),
          twoBytePixels(loadRow(b[top], row), loadRow(b[top + 1], row), cb, cr, limit, order));
    }
    return;
  }
  for (int y = 0; y < 8; ++y) {
    __m256i cbLow, cbHigh, crLow, crHigh;
    pairs32Of411(loadRow(b[5], y), &cbLow, &cbHigh);
    pairs32Of411(loadRow(b[4], y), &crLow, &crHigh);
    std::uint8_t* out = dst + cs.rowOffsets[y];
    // Pixels 0-7 and 16-23, then 8-15 and 24-31.
    store2x16(out, twoBytePixels(loadRow(b[0], y), loadRow(b[2], y), cbLow, crLow, limit, order),
              32);
    store2x16(out + 16,
              twoBytePixels(loadRow(b[1], y), loadRow(b[3], y), cbHigh, crHigh, limit, order), 32);
  }
}

// ---- 2-byte pixels at full size straight from the 16-bit samples, which
// equal the reference's 32-bit ones wherever narrowPair succeeds.

// Floor of (a + b) / 2 without leaving 16 bits, as the reference's 32-bit
// (a + b) >> 1.
inline __m256i floorMean(__m256i a, __m256i b) {
  return _mm256_add_epi16(_mm256_and_si256(a, b), _mm256_srai_epi16(_mm256_xor_si256(a, b), 1));
}

// The 4:2:0 chroma rows of line y: (rows[0], rows[1]) for Cr, then for Cb,
// each either one row (twice) or a row and the one two below.
constexpr bool chromaRowsStepTwo() {
  for (const auto* table : {kCrRows420, kCbRows420})
    for (int y = 0; y < 16; ++y)
      if (table[y][1] != table[y][0] && table[y][1] != table[y][0] + 2) return false;
  return true;
}
static_assert(chromaRowsStepTwo());

// Sixteen pixels' 32 bytes from luma (pixels 0-7 | 8-15) and chroma pairs
// (Cr 0-7 | Cb 0-7 in the lanes), as levels.
inline __m256i twoBytePixelsNarrow(__m256i luma, __m256i pairs, __m256i limit, __m256i order) {
  // Per lane: Cb of its four pairs, then Cr.
  const __m256i chroma = _mm256_permute4x64_epi64(pairs, _MM_SHUFFLE(1, 3, 0, 2));
  return _mm256_shuffle_epi8(_mm256_min_epu8(_mm256_packus_epi16(luma, chroma), limit), order);
}

// pairs[k]: blocks 2k and 2k + 1 (Y0 Y1, Y2 Y3, Cr Cb) of a 4:2:0 or
// 32 x 8 4:1:1 macroblock.
void storeTwoByteNarrow(const __m256i (*pairs)[8], const ColorSetup& cs, std::uint8_t* dst) {
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(cs.narrowClamp ? 254 : 255));
  const __m256i order = twoByteOrder(cs);
  const auto level = [](__m256i s) { return _mm256_srai_epi16(s, 6); };
  const __m256i* chroma = pairs[2];
  if (cs.decode420) {
    // Each row's samples and their means with the row two below, as levels.
    __m256i rows[8], means[6];
    for (int r = 0; r < 6; ++r) means[r] = level(floorMean(chroma[r], chroma[r + 2]));
    for (int r = 0; r < 8; ++r) rows[r] = level(chroma[r]);
    const auto source = [&](const std::uint8_t* rowPair) {
      return rowPair[0] == rowPair[1] ? rows[rowPair[0]] : means[rowPair[0]];
    };
    // Unrolled, so that each line's rows are chosen at compile time.
#pragma GCC unroll 16
    for (int y = 0; y < 16; ++y) {
      const __m256i c = _mm256_blend_epi32(source(kCrRows420[y]), source(kCbRows420[y]), 0xF0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + cs.rowOffsets[y]),
                          twoBytePixelsNarrow(level(pairs[y >> 3][y & 7]), c, limit, order));
    }
    return;
  }
  // Each sample's next in its row, the last repeated.
  const __m256i next = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 14, 15));
  for (int y = 0; y < 8; ++y) {
    const __m256i s = chroma[y];
    const __m256i m = floorMean(s, _mm256_shuffle_epi8(s, next));
    // Pairs s0 m0 s1 m1 ...: 0-7 of Cr | Cb, then 8-15.
    const __m256i first = level(_mm256_unpacklo_epi16(s, m)),
                  last = level(_mm256_unpackhi_epi16(s, m));
    std::uint8_t* out = dst + cs.rowOffsets[y];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        twoBytePixelsNarrow(level(pairs[0][y]), first, limit, order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                        twoBytePixelsNarrow(level(pairs[1][y]), last, limit, order));
  }
}

// The three pairs' 16-bit samples; false when any needs 32 bits.
bool narrowMacroblock(const std::int16_t* blocks, std::uint32_t blockModes, std::int32_t offset,
                      __m256i (*pairs)[8]) {
  for (int b = 0; b < 6; b += 2) {
    const int modeA = (blockModes >> b) & 1, modeB = (blockModes >> (b + 1)) & 1;
    const std::int16_t* a = blocks + 64 * b;
    if (!narrowPair(a, a + 64, modeA, modeB, offset, pairs[b / 2])) return false;
  }
  return true;
}

// 4-byte pixels at full size from the three pairs' 16-bit samples, placed
// and converted as storeFourByteFull does.
void storeFourByteNarrow(const __m256i (*pairs)[8], const ColorSetup& cs, std::uint8_t* dst) {
  const RgbStore store = rgbStoreOf(cs);
  const bool defer = cs.decodeDeferSeamPixels != 0;
  const __m256i none = _mm256_setzero_si256();
  // Sixteen pixels (eight of each block of a pair) in travel order.
  const auto travel = [](__m256i v) {
    return _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0));
  };
  const __m256i* chroma = pairs[2];
  if (cs.decode420) {
    __m256i means[6];
    for (int r = 0; r < 6; ++r) means[r] = floorMean(chroma[r], chroma[r + 2]);
    const auto source = [&](const std::uint8_t* rowPair) {
      return rowPair[0] == rowPair[1] ? chroma[rowPair[0]] : means[rowPair[0]];
    };
#pragma GCC unroll 16
    for (int y = 0; y < 16; ++y) {
      __m256i cr, cb;
      x86::pixelsOfEightPairsEach(
          _mm256_blend_epi32(source(kCrRows420[y]), source(kCbRows420[y]), 0xF0), &cr, &cb);
      const __m256i keep = defer && deferredSeamPixel(true, y, 0) ? _mm256_set1_epi16(-1) : none;
      storeSixteenPixels(travel(pairs[y >> 3][y & 7]), cb, cr, store, keep, dst + cs.rowOffsets[y]);
    }
    return;
  }
  // Deferred seam pixels: column 0, and columns 29-31 (lanes 13-15 of the
  // second sixteen).
  const __m256i column0 =
      defer ? _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) : none;
  const __m256i columns29 =
      defer ? _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1) : none;
  const __m256i next = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 14, 15));
  for (int y = 0; y < 8; ++y) {
    const __m256i s = chroma[y];
    const __m256i m = floorMean(s, _mm256_shuffle_epi8(s, next));
    // Pairs s0 m0 s1 m1 ...: 0-7 of Cr | Cb, then 8-15; each component's
    // sixteen in order.
    const __m256i first = _mm256_unpacklo_epi16(s, m), last = _mm256_unpackhi_epi16(s, m);
    __m256i cr[2], cb[2];
    x86::pixelsOfSixteenPairs(_mm256_permute2x128_si256(first, last, 0x20), &cr[0], &cr[1]);
    x86::pixelsOfSixteenPairs(_mm256_permute2x128_si256(first, last, 0x31), &cb[0], &cb[1]);
    std::uint8_t* out = dst + cs.rowOffsets[y];
    for (int h = 0; h < 2; ++h)
      storeSixteenPixels(travel(pairs[h][y]), cb[h], cr[h], store, h ? columns29 : column0,
                         out + 64 * h);
  }
}

}  // namespace

void outputMacroblock2WithAvx2(InverseTransformsFn transforms, const std::int16_t* blocks,
                               ColorSetup* cs, std::uint8_t* dst, std::uint32_t blockModes,
                               std::int32_t edge) {
  if (!cs->decodeFull || cs->decode422 || cs->lastBlock != 5 || !cs->decodeTwoByte) {
    outputMacroblock2WithSse2(transforms, blocks, cs, dst, blockModes, edge);
    return;
  }
  BlockSamples samples[6];
  transforms(blocks, blockModes, 8224, samples);
  storeTwoByteFull(samples, *cs, edge, dst);
}

void outputMacroblock2Avx2(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dst,
                           std::uint32_t blockModes, std::int32_t edge) {
  // The 4:1:1 edge shape, reduced sizes, and samples beyond 16 bits go
  // through the sample buffer.
  __m256i pairs[3][8];
  if (cs->decodeTwoByte && x86::narrowShape(*cs, edge) &&
      narrowMacroblock(blocks, blockModes, 8224, pairs)) {
    storeTwoByteNarrow(pairs, *cs, dst);
    return;
  }
  outputMacroblock2WithAvx2(transformAll, blocks, cs, dst, blockModes, edge);
}

void outputMacroblock4WithAvx2(InverseTransformsFn transforms, const std::int16_t* blocks,
                               ColorSetup* cs, std::uint8_t* dst, std::uint32_t blockModes,
                               std::int32_t edge) {
  // Reduced sizes keep the SSE2 placement; the rest goes where the SSE2
  // routine sends it.
  if (!cs->decodeFull || cs->decode422 || cs->lastBlock != 5 || cs->decodeTwoByte) {
    outputMacroblock4WithSse2(transforms, blocks, cs, dst, blockModes, edge);
    return;
  }
  BlockSamples samples[6];
  transforms(blocks, blockModes, 8192, samples);
  storeFourByteFull(samples, *cs, edge, dst);
}

void outputMacroblock4Avx2(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dst,
                           std::uint32_t blockModes, std::int32_t edge) {
  // As the 2-byte output: the edge shape, reduced sizes and wide samples
  // through the sample buffer.
  __m256i pairs[3][8];
  if (!cs->decodeTwoByte && x86::narrowShape(*cs, edge) &&
      narrowMacroblock(blocks, blockModes, 8192, pairs)) {
    storeFourByteNarrow(pairs, *cs, dst);
    return;
  }
  outputMacroblock4WithAvx2(transformAll, blocks, cs, dst, blockModes, edge);
}

void inverseTransformsAvx2(const std::int16_t* blocks, std::uint32_t blockModes,
                           std::int32_t offset, BlockSamples samples[6]) {
  transformAll(blocks, blockModes, offset, samples);
}

}  // namespace kelodv
