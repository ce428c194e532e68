// SSE2 counterpart of inputMacroblockReference (kernels/input_reference.cpp).
#include <emmintrin.h>

#include <array>
#include <cstring>

#include "kernels/color_setup.h"
#include "kernels/fdct_weights.h"
#include "kernels/scan_orders.h"
#include "kernels/x86/fdct_butterflies.h"
#include "kernels/x86/kernels_x86.h"

#define KELODV_INLINE inline __attribute__((always_inline))

namespace kelodv {
namespace {

// Samples are produced already less the level shift of 128 (2048 in 1/16
// level), which the transform needs and the mode statistics do not mind.
constexpr int kShift = 2048;

// ---- Source pixels ------------------------------------------------------

inline __m128i load128(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Four 4-byte units (pixels, or 2-byte pixel pairs) stride bytes apart.
KELODV_INLINE __m128i gather4(const std::uint8_t* p, int stride) {
  if (stride == 4) return load128(p);
  if (stride == 8) {
    const __m128 a = _mm_castsi128_ps(load128(p)), b = _mm_castsi128_ps(load128(p + 16));
    return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  }
  const __m128i ab = _mm_unpacklo_epi32(load32(p), load32(p + stride));
  const __m128i cd = _mm_unpacklo_epi32(load32(p + 2 * stride), load32(p + 3 * stride));
  return _mm_unpacklo_epi64(ab, cd);
}

// Four 4-byte pixels as their even and odd bytes in 16-bit lanes, so that
// two pmaddwd and an add give each pixel's whole dot product in 32 bits.
struct PixelBytes {
  __m128i even, odd;
};
inline PixelBytes splitBytes(__m128i pixels) {
  return {_mm_and_si128(pixels, _mm_set1_epi16(0xFF)), _mm_srli_epi16(pixels, 8)};
}

// Weights of one component for the even bytes (0, 2) and the odd ones (1, 3).
struct Weights {
  __m128i even, odd;
};
struct ColourWeights {
  Weights y, cb, cr;
};

inline __m128i pairs(int first, int second) {
  return _mm_set1_epi32(static_cast<std::int32_t>((static_cast<unsigned>(second) << 16) |
                                                  (static_cast<unsigned>(first) & 0xFFFF)));
}

ColourWeights colourWeights(bool argb) {
  // Bytes A, R, G, B or B, G, R, A.
  const auto lanes = [argb](int r, int g, int b) {
    return argb ? Weights{pairs(0, g), pairs(r, b)} : Weights{pairs(b, r), pairs(g, 0)};
  };
  return {lanes(9798, 19235, 3736), lanes(-5655, -11103, 16758), lanes(16758, -14033, -2725)};
}

inline __m128i dot4(const PixelBytes& p, const Weights& w) {
  return _mm_add_epi32(_mm_madd_epi16(p.even, w.even), _mm_madd_epi16(p.odd, w.odd));
}

// 8 pixels (two groups of 4) -> 8 shifted samples: (dot + bias) >> 11,
// limited to levels 1..254. The bias carries the rounding, the offset of
// the colour differences and the level shift.
KELODV_INLINE __m128i convert8(const PixelBytes& a, const PixelBytes& b, const Weights& w,
                               __m128i bias) {
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(dot4(a, w), bias), 11);
  const __m128i hi = _mm_srai_epi32(_mm_add_epi32(dot4(b, w), bias), 11);
  const __m128i v = _mm_packs_epi32(lo, hi);
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(16 - kShift)),
                       _mm_set1_epi16(4064 - kShift));
}

constexpr std::int32_t kLumaBias = 1024 - (kShift << 11);
constexpr std::int32_t kChromaBias = 4195328 - (kShift << 11);

struct Reader {
  const std::uint8_t* src;
  const std::int32_t* rows;
  bool twoByte;
  bool orderBit;
  int pixelBytes;  // bytes per pixel step: 4, or 2 within 2-byte pairs
  ColourWeights weights;
  __m128i clampLow, clampHigh;

  const std::uint8_t* at(int line, int pixel) const {
    return src + rows[line] + pixel * pixelBytes;
  }

  // 2-byte input: the clamped byte at `shift` of each 4-byte pair, as a
  // shifted sample.
  __m128i pairBytes(__m128i first, __m128i second, int shift) const {
    const __m128i mask = _mm_set1_epi32(0xFF), count = _mm_cvtsi32_si128(shift);
    const __m128i a = _mm_and_si128(_mm_srl_epi32(first, count), mask);
    const __m128i b = _mm_and_si128(_mm_srl_epi32(second, count), mask);
    return _mm_sub_epi16(_mm_slli_epi16(_mm_packs_epi32(a, b), 4), _mm_set1_epi16(kShift));
  }
  __m128i clampBytes(__m128i v) const { return _mm_min_epu8(_mm_max_epu8(v, clampLow), clampHigh); }

  __m128i lumaRow(int line, int pixel) const {
    const std::uint8_t* p = at(line, pixel);
    if (!twoByte)
      return convert8(splitBytes(load128(p)), splitBytes(load128(p + 16)), weights.y,
                      _mm_set1_epi32(kLumaBias));
    const __m128i v = clampBytes(load128(p));
    // Y0, Cb, Y1, Cr: luma in the low byte of each word; Cb, Y0, Cr, Y1: high.
    const __m128i y = orderBit ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, _mm_set1_epi16(0xFF));
    return _mm_sub_epi16(_mm_slli_epi16(y, 4), _mm_set1_epi16(kShift));
  }

  // Colour-difference rows of 8 sites: two groups of four units, each
  // `step` pixels apart. Both components, for the 4:1:1 shapes that site
  // Cr and Cb together.
  void chromaRows(int lineA, int pixelA, int lineB, int pixelB, int step, __m128i* cr,
                  __m128i* cb) const {
    const int stride = step * pixelBytes;
    const __m128i ua = gather4(at(lineA, pixelA), stride), ub = gather4(at(lineB, pixelB), stride);
    if (!twoByte) {
      const PixelBytes pa = splitBytes(ua), pb = splitBytes(ub);
      const __m128i bias = _mm_set1_epi32(kChromaBias);
      if (cr) *cr = convert8(pa, pb, weights.cr, bias);
      if (cb) *cb = convert8(pa, pb, weights.cb, bias);
      return;
    }
    // Cb at byte 1 and Cr at byte 3, or Cb at 0 and Cr at 2.
    const __m128i ca = clampBytes(ua), cbb = clampBytes(ub);
    const int cbShift = orderBit ? 0 : 8;
    if (cr) *cr = pairBytes(ca, cbb, cbShift + 16);
    if (cb) *cb = pairBytes(ca, cbb, cbShift);
  }
};

Reader makeReader(const std::uint8_t* src, const ColorSetup* cs) {
  Reader r;
  r.src = src;
  r.rows = cs->encodeRowOffsets;
  r.twoByte = cs->encodeTwoByte != 0;
  r.orderBit = cs->encodeByteOrder != 0;
  r.pixelBytes = r.twoByte ? 2 : 4;
  r.weights = colourWeights(r.orderBit);
  const bool fullRange = cs->encodeFullRangeInput != 0;
  r.clampLow = _mm_set1_epi8(static_cast<char>(fullRange ? 0 : 1));
  r.clampHigh = _mm_set1_epi8(static_cast<char>(fullRange ? 255 : 254));
  return r;
}

// The planar picture read as the 2-byte reader reads its interleaved
// staging (Y0 Cb Y1 Cr, no byte order bit): line l of the macroblock is
// rows->y[l], and its pixel pair p takes chroma sample p / pairsPerChroma of
// rows->cb[l] and rows->cr[l]. Only the bytes the staging would hold are read.
struct PlanarReader {
  const PlanarRows* rows;
  int pairsPerChroma;
  __m128i clampLow, clampHigh;

  __m128i clampBytes(__m128i v) const { return _mm_min_epu8(_mm_max_epu8(v, clampLow), clampHigh); }
  static __m128i samples(__m128i bytes) {
    const __m128i words = _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
    return _mm_sub_epi16(_mm_slli_epi16(words, 4), _mm_set1_epi16(kShift));
  }
  __m128i lumaRow(int line, int pixel) const {
    std::uint64_t v;
    std::memcpy(&v, rows->y[line] + pixel, 8);
    return samples(clampBytes(_mm_cvtsi64_si128(static_cast<long long>(v))));
  }
  // Four chroma samples of line `line` from pixel `pixel` on, `step` pixels
  // apart, in bytes 0..3.
  std::uint32_t units(const std::uint8_t* const* plane, int line, int pixel, int step) const {
    const std::uint8_t* c = plane[line] + pixel / 2 / pairsPerChroma;
    const int apart = step / 2 / pairsPerChroma;
    std::uint32_t v;
    if (apart == 1) {
      std::memcpy(&v, c, 4);
    } else {
      v = std::uint32_t{c[0]} | std::uint32_t{c[apart]} << 8 | std::uint32_t{c[2 * apart]} << 16 |
          std::uint32_t{c[3 * apart]} << 24;
    }
    return v;
  }
  void chromaRows(int lineA, int pixelA, int lineB, int pixelB, int step, __m128i* cr,
                  __m128i* cb) const {
    const auto both = [&](const std::uint8_t* const* plane) {
      const std::uint64_t v = units(plane, lineA, pixelA, step) |
                              std::uint64_t{units(plane, lineB, pixelB, step)} << 32;
      return samples(clampBytes(_mm_cvtsi64_si128(static_cast<long long>(v))));
    };
    if (cr) *cr = both(rows->cr);
    if (cb) *cb = both(rows->cb);
  }
};

PlanarReader makePlanarReader(const PlanarRows* rows, int pairsPerChroma, const ColorSetup* cs) {
  const bool fullRange = cs->encodeFullRangeInput != 0;
  return {rows, pairsPerChroma, _mm_set1_epi8(static_cast<char>(fullRange ? 0 : 1)),
          _mm_set1_epi8(static_cast<char>(fullRange ? 255 : 254))};
}

template <class R>
void readLuma(const R& px, const ColorSetup* cs, std::int32_t edge, int block, __m128i rows[8]) {
  const bool wide = cs->encode420 == 0 && edge == 0;
  const int line0 = wide ? 0 : 8 * (block >> 1);
  const int pixel0 = wide ? 8 * block : 8 * (block & 1);
  for (int r = 0; r < 8; ++r) rows[r] = px.lumaRow(line0 + r, pixel0);
}

// 4:1:1: Cr and Cb of one pixel each, four pixels apart.
template <class R>
void readChroma411(const R& px, std::int32_t edge, __m128i cr[8], __m128i cb[8]) {
  for (int j = 0; j < 8; ++j) {
    if (edge != 0)
      px.chromaRows(j, 0, 8 + j, 0, 4, &cr[j], &cb[j]);
    else
      px.chromaRows(j, 0, j, 16, 4, &cr[j], &cb[j]);
  }
}

// 4:2:0: Cr on each field's lines 0, 2, 4, 6; Cb on its lines 1, 3, 5, 7.
template <class R>
void readChroma420(const R& px, bool isCr, __m128i rows[8]) {
  for (int j = 0; j < 8; ++j) {
    const int line = 4 * (j >> 1) + (j & 1) + (isCr ? 0 : 2);
    px.chromaRows(line, 0, line, 8, 2, isCr ? &rows[j] : nullptr, isCr ? nullptr : &rows[j]);
  }
}

// ---- Mode decision --------------------------------------------------------

inline std::int32_t sum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

// The reference's statistics in whole levels, so activity and mode agree
// with it exactly. They are taken on the levels less 128: the sums move by
// whole multiples that cancel in the activity and in E - O.
int decideMode(const __m128i rows[8], std::int32_t* activity) {
  const __m128i eight = _mm_set1_epi16(8);
  __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128(), squares = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i x = _mm_srai_epi16(_mm_add_epi16(rows[r], eight), 4);
    squares = _mm_add_epi32(squares, _mm_madd_epi16(x, x));
    // Four lines of levels -127..126 stay within 16 bits.
    if (r & 1)
      odd = _mm_add_epi16(odd, x);
    else
      even = _mm_add_epi16(even, x);
  }
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i e4 = _mm_madd_epi16(even, ones), o4 = _mm_madd_epi16(odd, ones);
  // Lane 0 collects E, lane 1 O.
  __m128i eo = _mm_add_epi32(_mm_unpacklo_epi32(e4, o4), _mm_unpackhi_epi32(e4, o4));
  eo = _mm_add_epi32(eo, _mm_unpackhi_epi64(eo, eo));
  const std::int32_t e = _mm_cvtsi128_si32(eo);
  const std::int32_t o = _mm_cvtsi128_si32(_mm_shuffle_epi32(eo, _MM_SHUFFLE(1, 1, 1, 1)));
  const std::int32_t q = sum32(squares);
  const std::int32_t total = e + o, diff = e - o;
  *activity = q - total * total / 64;
  if (*activity == 0) return 0;
  return 20 * (diff * diff / 64) >= *activity ? 1 : 0;
}

// ---- Forward transform in 16-bit lanes --------------------------------------
//
// Eight lanes carry eight columns (first pass) or eight rows (second pass).
// The first pass runs on the shifted samples; its results are divided by 4
// so that the second pass, whose odd half computes halved products, stays
// within 16 bits. The reference keeps 32 bits throughout; the difference
// stays below one unit of the weighted coefficient.

// (a x k + 2^14) >> 15, exact, for -2^14 <= k < 2^14: with 2k as the
// multiplier the rounding bit is the top bit of the product's low word.
KELODV_INLINE __m128i mulQ15Small(__m128i a, int k) {
  const __m128i k2 = _mm_set1_epi16(static_cast<std::int16_t>(2 * k));
  return _mm_add_epi16(_mm_mulhi_epi16(a, k2), _mm_srli_epi16(_mm_mullo_epi16(a, k2), 15));
}
// Any multiplier: its whole multiples of 2^15 added, the rest through
// mulQ15Small (exact, since a x 2^15 carries no fraction).
template <int kK>
KELODV_INLINE __m128i mulQ15Any(__m128i a) {
  constexpr int kWhole = (kK + 16384) >> 15;
  static_assert(kWhole >= 0 && kWhole <= 3);
  static_assert(kK - 32768 * kWhole >= -16384 && kK - 32768 * kWhole < 16384);
  __m128i r = mulQ15Small(a, kK - 32768 * kWhole);
  if constexpr (kWhole >= 1) r = _mm_add_epi16(r, a);
  if constexpr (kWhole >= 2) r = _mm_add_epi16(r, a);
  if constexpr (kWhole >= 3) r = _mm_add_epi16(r, a);
  return r;
}

struct Ops {
  static __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
  static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
  template <int kK>
  static KELODV_INLINE __m128i mulQ15(__m128i a) {
    return mulQ15Any<kK>(a);
  }
};

KELODV_INLINE void transpose8(__m128i v[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4);
  v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5);
  v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6);
  v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7);
  v[7] = _mm_unpackhi_epi64(b3, b7);
}

// The reference's weights as 16-bit lanes in the order of the horizontal
// pass's results: entry 8h + i belongs to position 8i + h.
struct LaneWeights {
  alignas(16) std::int16_t w[64];
};
constexpr LaneWeights laneWeights(const std::int32_t (&weights)[64]) {
  LaneWeights t{};
  const auto transposed = transposedWeights(weights);
  for (int i = 0; i < 64; ++i) t.w[i] = static_cast<std::int16_t>(transposed[i]);
  return t;
}
constexpr LaneWeights kWeight88T = laneWeights(kForwardWeight88);
constexpr LaneWeights kWeight248T = laneWeights(kForwardWeight248);

// (v x w + 2^(s-1)) >> s for s = 16 + kExtra: the rounding term is whole
// in the product's high word, so its low word never matters. Fine: rounded
// down to quarters, which wholeCoefficient turns into the same result.
template <int kExtra, bool kFine>
KELODV_INLINE void weigh(__m128i v[8], const std::int16_t* weights) {
  const __m128i round = _mm_set1_epi16(1 << (kExtra - 1));
  for (int h = 0; h < 8; ++h) {
    const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(weights + 8 * h));
    if constexpr (kFine)
      v[h] = _mm_srai_epi16(_mm_mulhi_epi16(v[h], w), kExtra - kFineFractionBits);
    else
      v[h] = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(v[h], w), round), kExtra);
  }
}

constexpr auto kZigzag88Transposed = x86::fdctTransposedScan(Zigzag88);
constexpr auto kScan248Transposed = x86::fdctTransposedScan(Scan248);

// AC magnitudes above 255 among the weighted results (DC at lane 0 of v[0]),
// whole or fine.
template <bool kFine>
KELODV_INLINE std::int32_t countLarge(const __m128i v[8]) {
  // Most blocks have none: one range test over the lane-wise extremes.
  __m128i high = v[0], low = v[0];
  for (int h = 1; h < 8; ++h) {
    high = _mm_max_epi16(high, v[h]);
    low = _mm_min_epi16(low, v[h]);
  }
  const __m128i above = _mm_set1_epi16(x86::kLargeAbove<kFine>);
  const __m128i below = _mm_set1_epi16(x86::kLargeBelow<kFine>);
  const __m128i outside = _mm_or_si128(_mm_cmpgt_epi16(high, above), _mm_cmplt_epi16(low, below));
  if (_mm_movemask_epi8(outside) == 0) return 0;
  __m128i large = _mm_setzero_si128();
  for (int h = 0; h < 8; ++h)
    large = _mm_sub_epi16(large,
                          _mm_or_si128(_mm_cmpgt_epi16(v[h], above), _mm_cmplt_epi16(v[h], below)));
  const std::int32_t dc = static_cast<std::int16_t>(_mm_cvtsi128_si32(v[0]));
  const bool dcLarge = dc > x86::kLargeAbove<kFine> || dc < x86::kLargeBelow<kFine>;
  return sum32(_mm_madd_epi16(large, _mm_set1_epi16(1))) - (dcLarge ? 1 : 0);
}

// Shifted samples in rows (lane = column) -> weighted coefficients in scan
// order, whole or fine; returns the count of AC magnitudes above 255.
template <bool kField, bool kFine>
std::int32_t transform(__m128i v[8], std::int16_t* out) {
  x86::fdctVertical<Ops, kField>(v);
  const __m128i two = _mm_set1_epi16(2);
  for (int r = 0; r < 8; ++r) v[r] = _mm_srai_epi16(_mm_add_epi16(v[r], two), 2);
  // Horizontal pass on the transposed block: lane i of v[h] is position
  // 8i + h, kept in that order up to the scan.
  transpose8(v);
  x86::fdctLee8<Ops, true>(v);
  if (kField)
    weigh<4, kFine>(v, kWeight248T.w);
  else
    weigh<3, kFine>(v, kWeight88T.w);
  alignas(16) std::int16_t transposed[64];
  for (int h = 0; h < 8; ++h) _mm_store_si128(reinterpret_cast<__m128i*>(transposed + 8 * h), v[h]);
  const std::uint8_t* order = kField ? kScan248Transposed.data() : kZigzag88Transposed.data();
  for (int k = 0; k < 64; k += 8) {
    const std::uint8_t* o = order + k;
    __m128i c = _mm_cvtsi32_si128(transposed[o[0]]);
    c = _mm_insert_epi16(c, transposed[o[1]], 1);
    c = _mm_insert_epi16(c, transposed[o[2]], 2);
    c = _mm_insert_epi16(c, transposed[o[3]], 3);
    c = _mm_insert_epi16(c, transposed[o[4]], 4);
    c = _mm_insert_epi16(c, transposed[o[5]], 5);
    c = _mm_insert_epi16(c, transposed[o[6]], 6);
    c = _mm_insert_epi16(c, transposed[o[7]], 7);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), c);
  }
  return countLarge<kFine>(v);
}

// A block of one sample value (activity 0 cannot tell it from a block whose
// samples round to one level): the transform leaves only the DC, which the
// 8-8 path computes as (sample x 16 x 4096 / 2^16 + 4) >> 3.
// Out of line: inlined, it costs the transform registers.
__attribute__((noinline)) bool flatBlock(const __m128i rows[8], int fractionBits,
                                         std::int16_t* out) {
  const __m128i first = _mm_shuffle_epi32(_mm_shufflelo_epi16(rows[0], 0), 0);
  __m128i differ = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) differ = _mm_or_si128(differ, _mm_xor_si128(rows[r], first));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF) return false;
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < 64; k += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), zero);
  const int sample = static_cast<std::int16_t>(_mm_cvtsi128_si32(rows[0]));
  out[0] = static_cast<std::int16_t>(((sample + 4) >> 3) * (1 << fractionBits));
  return true;
}

// The blocks' flat test and transforms, from their rows and modes.
void finishMacroblock(TransformPairFn transformPair, const __m128i (*rows)[8], const ColorSetup* cs,
                      std::int16_t* blocks, const std::int32_t* dctModes,
                      LargeCoefficientCount* largeCoefficientCounts,
                      const std::int32_t* blockActivities) {
  const int last = cs->encodeLastBlock < 5 ? cs->encodeLastBlock : 5;
  bool transformed[6] = {};
  for (int b = 0; b <= last; ++b) {
    // Flat areas (colour bars, borders) skip the transform.
    transformed[b] = !(dctModes[b] == 0 && blockActivities[b] == 0 &&
                       flatBlock(rows[b], cs->encodeFractionBits, blocks + 64 * b));
    if (!transformed[b]) largeCoefficientCounts[b].count = 0;
  }
  const bool fine = cs->encodeFractionBits != 0;
  if (transformPair) {
    // Any two blocks of one mode share a pass, and a block left without a
    // partner takes one with itself: a pass costs what a single transform
    // does.
    const auto pass = [&](int a, int b, int mode) {
      alignas(64) std::int16_t unused[64];
      std::int32_t counts[2];
      transformPair(reinterpret_cast<const std::int16_t*>(rows[a]),
                    reinterpret_cast<const std::int16_t*>(rows[b]), mode != 0, fine,
                    blocks + 64 * a, a == b ? unused : blocks + 64 * b, counts);
      largeCoefficientCounts[a].count = counts[0];
      largeCoefficientCounts[b].count = counts[1];
    };
    int waiting[2] = {-1, -1};  // per mode, a block without a partner yet
    for (int b = 0; b <= last; ++b) {
      if (!transformed[b]) continue;
      int& partner = waiting[dctModes[b]];
      if (partner < 0) {
        partner = b;
        continue;
      }
      pass(partner, b, dctModes[b]);
      partner = -1;
    }
    for (int mode = 0; mode < 2; ++mode) {
      if (waiting[mode] >= 0) pass(waiting[mode], waiting[mode], mode);
    }
    return;
  }
  for (int b = 0; b <= last; ++b) {
    if (!transformed[b]) continue;
    std::int16_t* out = blocks + 64 * b;
    __m128i v[8];
    for (int r = 0; r < 8; ++r) v[r] = rows[b][r];
    std::int32_t count;
    if (fine)
      count = dctModes[b] ? transform<true, true>(v, out) : transform<false, true>(v, out);
    else
      count = dctModes[b] ? transform<true, false>(v, out) : transform<false, false>(v, out);
    largeCoefficientCounts[b].count = count;
  }
}

template <class R>
void inputMacroblockWith(TransformPairFn transformPair, const R& px, ColorSetup* cs,
                         std::int32_t edge, std::int16_t* blocks, std::int32_t* dctModes,
                         LargeCoefficientCount* largeCoefficientCounts,
                         std::int32_t* blockActivities) {
  const int last = cs->encodeLastBlock < 5 ? cs->encodeLastBlock : 5;
  __m128i rows[6][8];
  __m128i cb411[8];
  for (int b = 0; b <= last; ++b) {
    if (b < 4) {
      readLuma(px, cs, edge, b, rows[b]);
    } else if (cs->encode420) {
      readChroma420(px, b == 4, rows[b]);
    } else if (b == 4) {
      readChroma411(px, edge, rows[b], cb411);
    } else {
      for (int r = 0; r < 8; ++r) rows[b][r] = cb411[r];
    }
    std::int32_t activity;
    int mode = decideMode(rows[b], &activity);
    blockActivities[b] = activity;
    if (cs->encodeForcedMode) mode = cs->encodeForceDct248 ? 1 : 0;
    dctModes[b] = mode;
  }
  finishMacroblock(transformPair, rows, cs, blocks, dctModes, largeCoefficientCounts,
                   blockActivities);
}

}  // namespace

void inputMacroblockWithSse2(TransformPairFn transformPair, const std::uint8_t* src, ColorSetup* cs,
                             std::int32_t edge, std::int16_t* blocks, std::int32_t* dctModes,
                             LargeCoefficientCount* largeCoefficientCounts,
                             std::int32_t* blockActivities) {
  inputMacroblockWith(transformPair, makeReader(src, cs), cs, edge, blocks, dctModes,
                      largeCoefficientCounts, blockActivities);
}

void inputPlanarMacroblockWithSse2(TransformPairFn transformPair, const PlanarRows* rows,
                                   std::int32_t pairsPerChroma, ColorSetup* cs, std::int32_t edge,
                                   std::int16_t* blocks, std::int32_t* dctModes,
                                   LargeCoefficientCount* largeCoefficientCounts,
                                   std::int32_t* blockActivities) {
  inputMacroblockWith(transformPair, makePlanarReader(rows, pairsPerChroma, cs), cs, edge, blocks,
                      dctModes, largeCoefficientCounts, blockActivities);
}

void finishMacroblockSse2(TransformPairFn transformPair, const std::int16_t (*rows)[64],
                          const ColorSetup* cs, std::int16_t* blocks, const std::int32_t* dctModes,
                          LargeCoefficientCount* largeCoefficientCounts,
                          const std::int32_t* blockActivities) {
  finishMacroblock(transformPair, reinterpret_cast<const __m128i(*)[8]>(rows), cs, blocks, dctModes,
                   largeCoefficientCounts, blockActivities);
}

void inputPlanarMacroblockSse2(const PlanarRows* rows, std::int32_t, std::int32_t,
                               std::int32_t pairsPerChroma, std::uint8_t*, std::ptrdiff_t,
                               ColorSetup* cs, std::int32_t edge, std::int16_t* blocks,
                               std::int32_t* dctModes,
                               LargeCoefficientCount* largeCoefficientCounts,
                               std::int32_t* blockActivities) {
  inputPlanarMacroblockWithSse2(nullptr, rows, pairsPerChroma, cs, edge, blocks, dctModes,
                                largeCoefficientCounts, blockActivities);
}

void inputMacroblockSse2(const std::uint8_t* src, ColorSetup* cs, std::int32_t edge,
                         std::int16_t* blocks, std::int32_t* dctModes,
                         LargeCoefficientCount* largeCoefficientCounts,
                         std::int32_t* blockActivities) {
  inputMacroblockWithSse2(nullptr, src, cs, edge, blocks, dctModes, largeCoefficientCounts,
                          blockActivities);
}

}  // namespace kelodv

#undef KELODV_INLINE
