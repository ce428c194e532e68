// SSE2 counterpart of inputMacroblockReference (kernels/input_reference.cpp).
#include "kernels/input_accel.h"

#ifdef KELODV_HAVE_INPUT_SSE2

#include <emmintrin.h>

#include <array>
#include <cstring>

#include "kernels/color_setup.h"
#include "kernels/fdct_weights.h"
#include "segment/decode/quant_tables.h"

namespace kelodv {
namespace {

// ---- Source pixels ------------------------------------------------------

inline std::int32_t load32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Four 4-byte units (pixels, or 2-byte pixel pairs) stride bytes apart.
inline __m128i gather4(const std::uint8_t* p, int stride) {
  return _mm_setr_epi32(load32(p), load32(p + stride), load32(p + 2 * stride),
                        load32(p + 3 * stride));
}

// Per-pixel weights for pmaddwd over the bytes of a 4-byte pixel in memory
// order, and the constant that rounds and re-centres the result.
struct ColourWeights {
  __m128i y, cb, cr;
};

ColourWeights colourWeights(bool argb) {
  // Lanes follow the bytes: A, R, G, B or B, G, R, A.
  const auto lanes = [argb](int r, int g, int b) {
    return argb ? _mm_setr_epi16(0, r, g, b, 0, r, g, b) : _mm_setr_epi16(b, g, r, 0, b, g, r, 0);
  };
  return {lanes(9798, 19235, 3736), lanes(-5655, -11103, 16758), lanes(16758, -14033, -2725)};
}

// 4 pixels -> 4 int32 dot products with the weights.
inline __m128i dot4(__m128i pixels, __m128i weights) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), weights);
  const __m128i b = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), weights);
  // Each pixel left two partial sums side by side.
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

inline __m128i limitSamples(__m128i v) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(16)), _mm_set1_epi16(4064));
}

// 8 pixels (two groups of 4) -> 8 samples: (dot + bias) >> 11, limited.
inline __m128i convert8(__m128i first, __m128i second, __m128i weights, __m128i bias) {
  const __m128i a = _mm_srai_epi32(_mm_add_epi32(dot4(first, weights), bias), 11);
  const __m128i b = _mm_srai_epi32(_mm_add_epi32(dot4(second, weights), bias), 11);
  return limitSamples(_mm_packs_epi32(a, b));
}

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

  // 2-byte input: clamp the bytes and take the byte at `shift` of each
  // 4-byte pair, times 16.
  __m128i pairBytes(__m128i first, __m128i second, int shift) const {
    const __m128i mask = _mm_set1_epi32(0xFF);
    first = _mm_min_epu8(_mm_max_epu8(first, clampLow), clampHigh);
    second = _mm_min_epu8(_mm_max_epu8(second, clampLow), clampHigh);
    const __m128i a = _mm_and_si128(_mm_srl_epi32(first, _mm_cvtsi32_si128(shift)), mask);
    const __m128i b = _mm_and_si128(_mm_srl_epi32(second, _mm_cvtsi32_si128(shift)), mask);
    return _mm_slli_epi16(_mm_packs_epi32(a, b), 4);
  }

  __m128i lumaRow(int line, int pixel) const {
    const std::uint8_t* p = at(line, pixel);
    if (!twoByte) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      return convert8(a, b, weights.y, _mm_set1_epi32(1024));
    }
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    v = _mm_min_epu8(_mm_max_epu8(v, clampLow), clampHigh);
    // Y0, Cb, Y1, Cr: luma in the low byte of each word; Cb, Y0, Cr, Y1: high.
    v = orderBit ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, _mm_set1_epi16(0xFF));
    return _mm_slli_epi16(v, 4);
  }

  // Colour difference of 8 sites: two groups of four, pixelStride apart.
  __m128i chromaRow(bool isCr, int lineA, int pixelA, int lineB, int pixelB,
                    int pixelStride) const {
    const int stride = pixelStride * pixelBytes;
    const __m128i a = gather4(at(lineA, pixelA), stride);
    const __m128i b = gather4(at(lineB, pixelB), stride);
    if (!twoByte) return convert8(a, b, isCr ? weights.cr : weights.cb, _mm_set1_epi32(4195328));
    // Cb at byte 1 and Cr at byte 3, or Cb at 0 and Cr at 2.
    const int shift = (orderBit ? 0 : 8) + (isCr ? 16 : 0);
    return pairBytes(a, b, shift);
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
  const bool fullRange = cs->encodeBit29 != 0 || cs->encodeBit30 != 0;
  r.clampLow = _mm_set1_epi8(static_cast<char>(fullRange ? 0 : 1));
  r.clampHigh = _mm_set1_epi8(static_cast<char>(fullRange ? 255 : 254));
  return r;
}

// Rows of samples (16 x level) of one block, as the reference reads them.
void readBlock(const Reader& px, const ColorSetup* cs, std::int32_t edge, int block,
               __m128i rows[8]) {
  if (block < 4) {
    const bool wide = cs->encode420 == 0 && edge == 0;
    const int line0 = wide ? 0 : 8 * (block >> 1);
    const int pixel0 = wide ? 8 * block : 8 * (block & 1);
    for (int r = 0; r < 8; ++r) rows[r] = px.lumaRow(line0 + r, pixel0);
    return;
  }
  const bool isCr = block == 4;
  for (int j = 0; j < 8; ++j) {
    if (cs->encode420) {
      // Cr on each field's lines 0, 2, 4, 6; Cb on its lines 1, 3, 5, 7.
      const int line = 4 * (j >> 1) + (j & 1) + (isCr ? 0 : 2);
      rows[j] = px.chromaRow(isCr, line, 0, line, 8, 2);
    } else if (edge != 0) {
      rows[j] = px.chromaRow(isCr, j, 0, 8 + j, 0, 4);
    } else {
      rows[j] = px.chromaRow(isCr, j, 0, j, 16, 4);
    }
  }
}

// ---- Mode decision --------------------------------------------------------

inline std::int32_t sum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

// The reference's statistics in whole levels, so activity and mode agree
// with it exactly.
int decideMode(const __m128i rows[8], std::int32_t* activity) {
  const __m128i eight = _mm_set1_epi16(8), ones = _mm_set1_epi16(1);
  __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128(), squares = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i x = _mm_srai_epi16(_mm_add_epi16(rows[r], eight), 4);
    squares = _mm_add_epi32(squares, _mm_madd_epi16(x, x));
    if (r & 1)
      odd = _mm_add_epi32(odd, _mm_madd_epi16(x, ones));
    else
      even = _mm_add_epi32(even, _mm_madd_epi16(x, ones));
  }
  const std::int32_t e = sum32(even), o = sum32(odd), q = sum32(squares);
  const std::int32_t total = e + o, diff = e - o;
  *activity = q - total * total / 64;
  if (*activity == 0) return 0;
  return 20 * (diff * diff / 64) >= *activity ? 1 : 0;
}

// ---- Forward transform in 16-bit lanes --------------------------------------
//
// Eight lanes carry eight columns (first pass) or eight rows (second pass).
// The first pass runs on the samples less 2048; its results are divided by 4
// so that the second pass, whose odd half computes halved products, stays
// within 16 bits. The reference keeps 32 bits throughout; the difference
// stays below one unit of the weighted coefficient.

// (a x k + 2^14) >> 15 for 0 <= k < 2^15, exact, through pmaddwd of (a, 1)
// pairs with (k, 2^14).
inline __m128i mulQ15(__m128i a, int k) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i kr = _mm_set1_epi32(static_cast<std::int32_t>((16384u << 16) | unsigned(k)));
  const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, one), kr), 15);
  const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, one), kr), 15);
  return _mm_packs_epi32(lo, hi);
}
// Multipliers from 2^15 up: whole part added, the fraction through mulQ15.
inline __m128i mulQ15Above1(__m128i a, int k) {
  return _mm_add_epi16(a, mulQ15(a, k - 32768));
}
inline __m128i mulQ15Above2(__m128i a, int k) {
  return _mm_add_epi16(_mm_add_epi16(a, a), mulQ15(a, k - 65536));
}

constexpr int kC4 = 23170, kHalfSec1of8 = 17734, kHalfSec3of8 = 42814;

inline void lee4(__m128i& y0, __m128i& y1, __m128i& y2, __m128i& y3) {
  const __m128i a0 = _mm_add_epi16(y0, y3), a1 = _mm_add_epi16(y1, y2);
  const __m128i h0 = mulQ15(_mm_sub_epi16(y0, y3), kHalfSec1of8);
  const __m128i h1 = mulQ15Above1(_mm_sub_epi16(y1, y2), kHalfSec3of8);
  const __m128i odd = mulQ15(_mm_sub_epi16(h0, h1), kC4);
  y0 = _mm_add_epi16(a0, a1);
  y1 = _mm_add_epi16(_mm_add_epi16(h0, h1), odd);
  y2 = mulQ15(_mm_sub_epi16(a0, a1), kC4);
  y3 = odd;
}

// 8-point Lee transform across v[0..7]. With halvedOdd the secant products
// of the odd half are taken at half scale and doubled at the end.
inline void lee8(__m128i v[8], bool halvedOdd) {
  __m128i e[4], o[4];
  for (int k = 0; k < 4; ++k) {
    e[k] = _mm_add_epi16(v[k], v[7 - k]);
    o[k] = _mm_sub_epi16(v[k], v[7 - k]);
  }
  if (halvedOdd) {
    o[0] = mulQ15(o[0], 8352);
    o[1] = mulQ15(o[1], 9852);
    o[2] = mulQ15(o[2], 14745);
    o[3] = mulQ15Above1(o[3], 41990);
  } else {
    o[0] = mulQ15(o[0], 16704);
    o[1] = mulQ15(o[1], 19704);
    o[2] = mulQ15(o[2], 29490);
    o[3] = mulQ15Above2(o[3], 83980);
  }
  lee4(e[0], e[1], e[2], e[3]);
  lee4(o[0], o[1], o[2], o[3]);
  __m128i odd[4] = {_mm_add_epi16(o[0], o[1]), _mm_add_epi16(o[1], o[2]), _mm_add_epi16(o[2], o[3]),
                    o[3]};
  if (halvedOdd)
    for (auto& x : odd) x = _mm_slli_epi16(x, 1);
  for (int k = 0; k < 4; ++k) {
    v[2 * k] = e[k];
    v[2 * k + 1] = odd[k];
  }
}

inline void transpose8(__m128i v[8]) {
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

// The reference's weights in the lane order of the horizontal pass's results.
alignas(16) constexpr auto kWeight88T = transposedWeights(kForwardWeight88);
alignas(16) constexpr auto kWeight248T = transposedWeights(kForwardWeight248);

// v[h] lane i holds the value at position 8i + h; the weights' 32-bit
// entries double as (weight, 0) pairs for pmaddwd.
inline void weigh(__m128i v[8], const std::int32_t* weights, int shift) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(1 << (shift - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int h = 0; h < 8; ++h) {
    const __m128i* w = reinterpret_cast<const __m128i*>(weights + 8 * h);
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(v[h], zero), _mm_load_si128(w));
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(v[h], zero), _mm_load_si128(w + 1));
    lo = _mm_sra_epi32(_mm_add_epi32(lo, round), count);
    hi = _mm_sra_epi32(_mm_add_epi32(hi, round), count);
    v[h] = _mm_packs_epi32(lo, hi);
  }
}

// Scan index -> place in the transposed results.
std::array<std::uint8_t, 64> transposedScan(const std::uint8_t* scan) {
  std::array<std::uint8_t, 64> t{};
  for (int k = 0; k < 64; ++k) t[k] = static_cast<std::uint8_t>(8 * (scan[k] & 7) + (scan[k] >> 3));
  return t;
}
const std::array<std::uint8_t, 64> kZigzag88Transposed = transposedScan(Zigzag88);
const std::array<std::uint8_t, 64> kScan248Transposed = transposedScan(Scan248);

// Samples in rows (lane = column) -> weighted coefficients in scan order;
// returns the count of AC magnitudes above 255.
std::int32_t transform(__m128i v[8], bool field, std::int16_t* out) {
  const __m128i shift = _mm_set1_epi16(2048);
  for (int r = 0; r < 8; ++r) v[r] = _mm_sub_epi16(v[r], shift);
  // Vertical pass: 8-point, or sum and difference of the line pairs through
  // 4-point transforms (sum part in v[0..3], difference part in v[4..7]).
  if (field) {
    __m128i s[4], d[4];
    for (int j = 0; j < 4; ++j) {
      s[j] = _mm_add_epi16(v[2 * j], v[2 * j + 1]);
      d[j] = _mm_sub_epi16(v[2 * j], v[2 * j + 1]);
    }
    lee4(s[0], s[1], s[2], s[3]);
    lee4(d[0], d[1], d[2], d[3]);
    for (int j = 0; j < 4; ++j) {
      v[j] = s[j];
      v[4 + j] = d[j];
    }
  } else {
    lee8(v, false);
  }
  const __m128i two = _mm_set1_epi16(2);
  for (int r = 0; r < 8; ++r) v[r] = _mm_srai_epi16(_mm_add_epi16(v[r], two), 2);
  // Horizontal pass on the transposed block: lane i of v[h] is position
  // 8i + h, kept in that order up to the scan.
  transpose8(v);
  lee8(v, true);
  weigh(v, field ? kWeight248T.data() : kWeight88T.data(), field ? 20 : 19);
  // AC magnitudes above 255, counted in the lanes; the DC is taken out after.
  const __m128i above = _mm_set1_epi16(255), below = _mm_set1_epi16(-255);
  __m128i large = _mm_setzero_si128();
  alignas(16) std::int16_t transposed[64];
  for (int h = 0; h < 8; ++h) {
    const __m128i outside =
        _mm_or_si128(_mm_cmpgt_epi16(v[h], above), _mm_cmplt_epi16(v[h], below));
    large = _mm_sub_epi16(large, outside);
    _mm_store_si128(reinterpret_cast<__m128i*>(transposed + 8 * h), v[h]);
  }
  const std::uint8_t* order = field ? kScan248Transposed.data() : kZigzag88Transposed.data();
  for (int k = 0; k < 64; ++k) out[k] = transposed[order[k]];
  const std::int32_t dc = transposed[0];
  return sum32(_mm_madd_epi16(large, _mm_set1_epi16(1))) - ((dc > 255 || dc < -255) ? 1 : 0);
}

}  // namespace

void inputMacroblockSse2(const std::uint8_t* src, ColorSetup* cs, std::int32_t edge,
                         std::int16_t* blocks, std::int32_t* dctModes,
                         LargeCoefficientCount* largeCoefficientCounts,
                         std::int32_t* blockActivities) {
  const Reader px = makeReader(src, cs);
  const int last = cs->encodeLastBlock < 5 ? cs->encodeLastBlock : 5;
  for (int b = 0; b <= last; ++b) {
    __m128i rows[8];
    readBlock(px, cs, edge, b, rows);
    int mode = decideMode(rows, &blockActivities[b]);
    if (cs->encodeForcedMode) mode = cs->encodeBit29 ? 1 : 0;
    largeCoefficientCounts[b].count = transform(rows, mode != 0, blocks + 64 * b);
    dctModes[b] = mode;
  }
}

}  // namespace kelodv

#endif  // KELODV_HAVE_INPUT_SSE2
