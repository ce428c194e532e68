// Mirrors outputMacroblockReference (kernels/output_reference.cpp) at every size, bit for bit.
#include <emmintrin.h>

#include <cstddef>

#include "kelodv/pixel_format.h"
#include "kernels/color_setup.h"
#include "kernels/decode_order.h"
#include "kernels/idct.h"
#include "kernels/rgb_levels.h"
#include "kernels/scan_orders.h"
#include "kernels/x86/idct_butterflies.h"
#include "kernels/x86/idct_narrow.h"
#include "kernels/x86/kernels_x86.h"
#include "kernels/x86/rgb_conversion.h"

namespace kelodv {
namespace {

// ---- Inverse transform, four lanes of the reference's 32-bit arithmetic.

// Low 32 bits of a x k per lane, as the scalar code computes them, for
// 0 < k < 65536: with a = 65536 ah + al, the product is al k plus 65536 times
// the low half of ah k, and 16-bit multiplies give both without shuffles.
inline __m128i mulLow32(__m128i a, std::int32_t k) {
  const __m128i m = _mm_set1_epi16(static_cast<short>(k));
  return _mm_add_epi32(_mm_mullo_epi16(a, m), _mm_slli_epi32(_mm_mulhi_epu16(a, m), 16));
}

// Any multiplier below 2^17 (83980 is the largest).
inline __m128i mulLow32Wide(__m128i a, std::int32_t k) {
  if (k < 65536) return mulLow32(a, k);
  return _mm_add_epi32(mulLow32(a, k - 65536), _mm_slli_epi32(a, 16));
}

inline __m128i add(__m128i a, __m128i b) {
  return _mm_add_epi32(a, b);
}

struct Ops {
  static __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
  static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
  static __m128i mulQ15(__m128i a, std::int32_t k) {
    return _mm_srai_epi32(_mm_add_epi32(mulLow32Wide(a, k), _mm_set1_epi32(16384)), 15);
  }
  static __m128i mulQ15Truncated(__m128i a, std::int32_t k) {
    return _mm_srai_epi32(mulLow32Wide(a, k), 15);
  }
};

inline void transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t1);
  r1 = _mm_unpackhi_epi64(t0, t1);
  r2 = _mm_unpacklo_epi64(t2, t3);
  r3 = _mm_unpackhi_epi64(t2, t3);
}

// Slot 8 c + r of the butterfly input holds row r, column c, so that the
// eight slots of a column fill the lanes of rows 0-3 and 4-7. Per slot: the
// scan index whose coefficient lands there, and its multiplier (Q14, below
// 32768, so that 16-bit multiplies give the exact product).
struct ColumnRoute {
  alignas(16) std::int16_t prescale[64];
  std::uint8_t scanIndex[64];
};

ColumnRoute buildRoute(const std::uint8_t* scan, const std::int32_t* prescale, bool twoFour) {
  ColumnRoute route{};
  for (int k = 0; k < 64; ++k) {
    const int pos = scan[k] & 63;
    const int slot = 8 * butterflyColumn(pos) + butterflyRow(pos, twoFour);
    route.prescale[slot] = static_cast<std::int16_t>(prescale[pos]);
    route.scanIndex[slot] = static_cast<std::uint8_t>(k);
  }
  return route;
}

// (c x prescale + 16384) >> 15 for the eight coefficients of butterfly
// column c: rows 0-3 into lo, rows 4-7 into hi.
inline void prescaleColumn(const std::int16_t* block, const ColumnRoute& route, int c, __m128i* lo,
                           __m128i* hi) {
  const std::uint8_t* k = route.scanIndex + 8 * c;
  const __m128i v = _mm_set_epi16(block[k[7]], block[k[6]], block[k[5]], block[k[4]], block[k[3]],
                                  block[k[2]], block[k[1]], block[k[0]]);
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(route.prescale + 8 * c));
  const __m128i low = _mm_mullo_epi16(v, m), high = _mm_mulhi_epi16(v, m);
  const __m128i round = _mm_set1_epi32(16384);
  *lo = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(low, high), round), 15);
  *hi = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(low, high), round), 15);
}

// ---- The block in 16-bit lanes where that is exact (kernels/x86/idct_narrow.h).

struct NarrowOps : x86::NarrowProducts<NarrowOps> {
  static __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
  static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
  static __m128i bitAnd(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
  static __m128i abs(__m128i a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
  static __m128i addSat(__m128i a, __m128i b) { return _mm_adds_epu16(a, b); }
  // (a m + 16384) >> 15 from the product's halves: twice the high half, and
  // the low half's top two bits rounded away.
  static __m128i mulRounded(__m128i a, std::int16_t m) {
    const __m128i v = _mm_set1_epi16(m);
    const __m128i high = _mm_mulhi_epi16(a, v), low = _mm_mullo_epi16(a, v);
    return add(add(high, high),
               _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(low, 14), _mm_set1_epi16(1)), 1));
  }
  static __m128i mulLow(__m128i a, std::int16_t m) { return _mm_mullo_epi16(a, _mm_set1_epi16(m)); }
  static __m128i bit14(__m128i v) { return _mm_srli_epi16(_mm_slli_epi16(v, 1), 15); }
  static __m128i unpackLo16(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
  static __m128i unpackHi16(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
  static __m128i unpackLo32(__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); }
  static __m128i unpackHi32(__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); }
  static __m128i unpackLo64(__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); }
  static __m128i unpackHi64(__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); }
};

inline bool narrowFits(const __m128i in[8]) {
  const __m128i over =
      _mm_subs_epu16(x86::narrowWeight<NarrowOps>(in), _mm_set1_epi16(x86::kNarrowLimit));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) == 0xFFFF;
}

// in[c]: butterfly column c, one lane per row. False, leaving the samples
// undefined, when the block needs 32 bits.
template <bool TwoFour>
bool inverseTransformNarrow(const __m128i in[8], std::int32_t offset, BlockSamples* out) {
  if (!narrowFits(in)) return false;
  __m128i x[8];
  x86::lee8<NarrowOps, TwoFour>(in, x);
  x86::transposeLanes<NarrowOps>(x);
  x[0] = _mm_adds_epi16(x[0], _mm_set1_epi16(static_cast<short>(offset)));
  if (!narrowFits(x)) return false;
  __m128i samples[8];
  x86::columnPass<NarrowOps, TwoFour>(x, samples);
  for (int y = 0; y < 8; ++y) {
    const __m128i v = samples[y];
    _mm_store_si128(reinterpret_cast<__m128i*>(&out->s[y][0]),
                    _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    _mm_store_si128(reinterpret_cast<__m128i*>(&out->s[y][4]),
                    _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
  }
  return true;
}

void inverseTransform(const std::int16_t* block, bool twoFour, std::int32_t offset,
                      BlockSamples* out) {
  static const ColumnRoute route88 = buildRoute(Zigzag88, IdctPrescale88, false);
  static const ColumnRoute route248 = buildRoute(Scan248, IdctPrescale248, true);
  const ColumnRoute& route = twoFour ? route248 : route88;

  // Flat blocks are common, and the butterflies pass a lone DC through
  // unchanged in both modes: every sample is the prescaled DC plus offset.
  __m128i ac = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)),
                             _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
  for (int i = 1; i < 8; ++i)
    ac = _mm_or_si128(ac, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(ac, _mm_setzero_si128())) == 0xFFFF) {
    // Scan index 0 is position 0, slot 0, in both scans.
    const __m128i flat = _mm_set1_epi32(((block[0] * route.prescale[0] + 16384) >> 15) + offset);
    for (int y = 0; y < 8; ++y) {
      _mm_store_si128(reinterpret_cast<__m128i*>(&out->s[y][0]), flat);
      _mm_store_si128(reinterpret_cast<__m128i*>(&out->s[y][4]), flat);
    }
    return;
  }

  __m128i inLo[8], inHi[8];
  for (int c = 0; c < 8; ++c) prescaleColumn(block, route, c, &inLo[c], &inHi[c]);
  // The prescaled coefficients fit 16 bits (multipliers below 32768).
  __m128i narrow[8];
  for (int c = 0; c < 8; ++c) narrow[c] = _mm_packs_epi32(inLo[c], inHi[c]);
  if (twoFour ? inverseTransformNarrow<true>(narrow, offset, out)
              : inverseTransformNarrow<false>(narrow, offset, out))
    return;

  // Row pass, four rows per lane group; x[n] then holds sample n of rows
  // 0-3 (lo) or 4-7 (hi), in butterfly row order.
  __m128i lo[8], hi[8];
  twoFour ? x86::lee8<Ops, true>(inLo, lo) : x86::lee8<Ops, false>(inLo, lo);
  twoFour ? x86::lee8<Ops, true>(inHi, hi) : x86::lee8<Ops, false>(inHi, hi);

  // Column pass on columns 0-3, then 4-7: transpose back to one butterfly
  // row per vector.
  const __m128i dc = _mm_set1_epi32(offset);
  for (int half = 0; half < 2; ++half) {
    __m128i* a = lo + 4 * half;
    __m128i* b = hi + 4 * half;
    transpose4(a[0], a[1], a[2], a[3]);
    transpose4(b[0], b[1], b[2], b[3]);
    __m128i rows[8] = {add(a[0], dc), a[1], a[2], a[3], b[0], b[1], b[2], b[3]};
    __m128i samples[8];
    if (twoFour)
      x86::columnPass<Ops, true>(rows, samples);
    else
      x86::columnPass<Ops, false>(rows, samples);
    for (int y = 0; y < 8; ++y)
      _mm_store_si128(reinterpret_cast<__m128i*>(&out->s[y][4 * half]), samples[y]);
  }
}

// ---- Macroblock picture, one line at a time.

enum class Chroma { k411Normal, k411Edge, k420 };

Chroma chromaOf(const ColorSetup& cs, std::int32_t edge) {
  return cs.decode420 ? Chroma::k420 : edge != 0 ? Chroma::k411Edge : Chroma::k411Normal;
}

inline __m128i load4(const std::int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One line of the 4:2:2 picture as 32-bit samples: luma of every pixel and
// the chroma of every pair (four vectors = 16 values for the 32-pixel shape,
// two for the 16-pixel shapes, fewer once reduced).
struct Line {
  __m128i luma[8];
  __m128i cb[4], cr[4];
  int vectors;  // luma vectors; chroma has half as many, rounded up
};

// Pairs of a 4:1:1 chroma row segment: even pairs the samples, odd pairs the
// mean with the next sample (the last one with itself).
inline void pairsOf411(__m128i s, __m128i next, __m128i* out) {
  const __m128i mean = _mm_srai_epi32(add(s, next), 1);
  out[0] = _mm_unpacklo_epi32(s, mean);
  out[1] = _mm_unpackhi_epi32(s, mean);
}

inline void chromaLine(const BlockSamples& c, Chroma chroma, bool isCr, int y, __m128i* out) {
  switch (chroma) {
    case Chroma::k411Normal: {
      const std::int32_t* row = c.s[y];
      pairsOf411(load4(row), load4(row + 1), out);
      const __m128i high = load4(row + 4);
      pairsOf411(high, _mm_shuffle_epi32(high, _MM_SHUFFLE(3, 3, 2, 1)), out + 2);
      break;
    }
    case Chroma::k411Edge: {
      const __m128i s = load4(c.s[y & 7] + 4 * (y >> 3));
      pairsOf411(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(3, 3, 2, 1)), out);
      break;
    }
    case Chroma::k420: {
      const std::uint8_t* rows = isCr ? kCrRows420[y] : kCbRows420[y];
      for (int h = 0; h < 2; ++h)
        out[h] = _mm_srai_epi32(add(load4(c.s[rows[0]] + 4 * h), load4(c.s[rows[1]] + 4 * h)), 1);
      break;
    }
  }
}

void buildLine(const BlockSamples* b, Chroma chroma, int y, Line* line) {
  if (chroma == Chroma::k411Normal) {
    line->vectors = 8;
    for (int i = 0; i < 8; ++i) line->luma[i] = load4(b[i >> 1].s[y] + 4 * (i & 1));
  } else {
    line->vectors = 4;
    const int top = (y >> 3) * 2;
    for (int i = 0; i < 4; ++i) line->luma[i] = load4(b[top + (i >> 1)].s[y & 7] + 4 * (i & 1));
  }
  chromaLine(b[4], chroma, true, y, line->cr);
  chromaLine(b[5], chroma, false, y, line->cb);
}

int linesOf(Chroma chroma) {
  return chroma == Chroma::k411Normal ? 8 : 16;
}

void transformAll(const std::int16_t* blocks, std::uint32_t blockModes, std::int32_t offset,
                  BlockSamples samples[6]) {
  for (int b = 0; b < 6; ++b)
    inverseTransform(blocks + 64 * b, (blockModes >> b) & 1, offset, &samples[b]);
}

// Six-block macroblocks with all blocks shown; the control bits that limit
// the blocks go to the reference.
bool handledHere(const ColorSetup& cs) {
  return !cs.decode422 && cs.lastBlock == 5;
}

// Reduced sizes decimate exactly as the reference does: lines of one field,
// every second (half) or fourth (quarter) pixel and pair.
struct Scale {
  int step;       // full-size lines and pixels per output line and pixel
  int firstLine;  // full-size line of output line 0
};

Scale scaleOf(const ColorSetup& cs) {
  if (cs.decodeFull) return {1, 0};
  return {(cs.decodeFlags & pixel_format::kScaleQuarter) ? 4 : 2, cs.decodeSecondField ? 1 : 0};
}

// Lanes 0 and 2 of a, then of b.
inline __m128i evenLanes(__m128i a, __m128i b) {
  return _mm_unpacklo_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)),
                            _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0)));
}

// Keeps the even lanes of count vectors in the first (count + 1) / 2 and
// zeroes the rest, so that partial vectors read zeros past the line's end.
int keepEvenLanes(__m128i* v, int count) {
  const int kept = (count + 1) / 2;
  for (int i = 0; i < kept; ++i)
    v[i] = evenLanes(v[2 * i], 2 * i + 1 < count ? v[2 * i + 1] : _mm_setzero_si128());
  for (int i = kept; i < count; ++i) v[i] = _mm_setzero_si128();
  return kept;
}

// Each kept pixel pair takes the chroma of the full-size pair holding its
// first pixel: the pairs decimate like the pixels.
void reduceLine(Line* line, int step) {
  int luma = line->vectors, chroma = luma / 2;
  for (int s = step; s > 1; s >>= 1) {
    keepEvenLanes(line->cb, chroma);
    keepEvenLanes(line->cr, chroma);
    chroma = (chroma + 1) / 2;
    luma = keepEvenLanes(line->luma, luma);
  }
  line->vectors = luma;
}

template <class StoreLine>
void forEachOutputLine(const BlockSamples* samples, const ColorSetup& cs, Chroma chroma,
                       std::uint8_t* dst, StoreLine storeLine) {
  const Scale scale = scaleOf(cs);
  Line line;
  for (int r = 0; r < linesOf(chroma) / scale.step; ++r) {
    buildLine(samples, chroma, scale.firstLine + r * scale.step, &line);
    if (scale.step > 1) reduceLine(&line, scale.step);
    storeLine(line, dst + cs.rowOffsets[r], r);
  }
}

// ---- 2-byte pixels.

inline __m128i bytesOf(const __m128i* v, int count, __m128i limit) {
  // value >> 6, saturated to 0..255 (or 0..254), count = 1 to 4 vectors.
  const auto word = [&](int i) {
    return i < count ? _mm_srai_epi32(v[i], 6) : _mm_setzero_si128();
  };
  const __m128i w0 = _mm_packs_epi32(word(0), word(1));
  const __m128i w1 = count > 2 ? _mm_packs_epi32(word(2), word(3)) : _mm_setzero_si128();
  return _mm_min_epu8(_mm_packus_epi16(w0, w1), limit);
}

// Lines of 32, 16, 8 or 4 pixels.
void storeTwoByteLine(const Line& line, bool swapped, __m128i limit, std::uint8_t* out) {
  const int pixels = 4 * line.vectors;
  const int chromaVectors = (line.vectors + 1) / 2;
  const __m128i cb = bytesOf(line.cb, chromaVectors, limit);
  const __m128i cr = bytesOf(line.cr, chromaVectors, limit);
  const __m128i chroma = _mm_unpacklo_epi8(cb, cr);  // Cb0 Cr0 Cb1 Cr1 ...
  const __m128i chromaHigh = _mm_unpackhi_epi8(cb, cr);
  for (int g = 0; g < pixels; g += 16) {
    // Up to sixteen pixels: eight pairs, 32 bytes.
    const int left = pixels - g;
    const __m128i y = bytesOf(line.luma + g / 4, left < 16 ? left / 4 : 4, limit);
    const __m128i c = g ? chromaHigh : chroma;
    const __m128i lo = swapped ? _mm_unpacklo_epi8(c, y) : _mm_unpacklo_epi8(y, c);
    const __m128i hi = swapped ? _mm_unpackhi_epi8(c, y) : _mm_unpackhi_epi8(y, c);
    if (left < 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * g), lo);
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * g), lo);
    if (left >= 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * g + 16), hi);
  }
}

// ---- 4-byte pixels.

// 32-bit samples to 16-bit values, wrapping like the reference's staging.
inline __m128i wrap16(__m128i a, __m128i b) {
  const auto low = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
  return _mm_packs_epi32(low(a), low(b));
}

// The final pixels' extras (kernels/rgb_levels.h): byte order, the alpha
// byte and whether the channels are expanded to full range.
struct RgbStore {
  bool alphaFirst;
  bool fullRange;
  __m128i alpha;
  bool defer;  // seam pixels stay at video levels (kernels/rgb_levels.h)
  bool is420;
};

RgbStore rgbStoreOf(const ColorSetup& cs, Chroma chroma) {
  const bool final = cs.decodeRgbOutput != kRgbOutputComponent;
  return {cs.decodeByteOrder != 0, cs.decodeRgbOutput == kRgbOutputFull,
          final ? _mm_set1_epi8(-1) : _mm_setzero_si128(), cs.decodeDeferSeamPixels != 0,
          chroma == Chroma::k420};
}

// 16-bit lanes of the eight pixels from `column` on that stay at video
// levels on macroblock line r (deferredSeamPixel, full size only).
inline __m128i deferredLanes(const RgbStore& store, int r, int column) {
  if (!store.defer) return _mm_setzero_si128();
  if (store.is420) return deferredSeamPixel(true, r, 0) ? _mm_set1_epi16(-1) : _mm_setzero_si128();
  if (column == 0) return _mm_set_epi16(0, 0, 0, 0, 0, 0, 0, -1);
  if (column == 24) return _mm_set_epi16(-1, -1, -1, 0, 0, 0, 0, 0);
  return _mm_setzero_si128();
}

// kFullRangeLevels of each 16-bit channel value (saturated to 0..255 first);
// may exceed 255, which the byte pack saturates.
inline __m128i fullRangeLevels(__m128i x) {
  const __m128i v = _mm_min_epi16(_mm_max_epi16(x, _mm_setzero_si128()), _mm_set1_epi16(255));
  const __m128i t = _mm_subs_epu16(v, _mm_set1_epi16(16));
  const __m128i n = _mm_add_epi16(_mm_mullo_epi16(t, _mm_set1_epi16(255)), _mm_set1_epi16(109));
  return _mm_srli_epi16(
      _mm_mulhi_epu16(n, _mm_set1_epi16(static_cast<short>(kFullRangeMultiplier))),
      kFullRangeShift);
}

// Eight pixels (or the first four): y, cb and cr as 16-bit values, chroma
// plus 8192 as staged.
inline void storeEightPixels(__m128i y, __m128i cb, __m128i cr, const RgbStore& store,
                             __m128i keepVideo, int pixels, std::uint8_t* out) {
  const __m128i yb0 = _mm_unpacklo_epi16(y, cb), yb1 = _mm_unpackhi_epi16(y, cb);
  const __m128i yr0 = _mm_unpacklo_epi16(y, cr), yr1 = _mm_unpackhi_epi16(y, cr);
  const __m128i kB = _mm_set1_epi32(x86::kBlueOffset);
  const __m128i kG = _mm_set1_epi32(x86::kGreenOffset);
  const __m128i kR = _mm_set1_epi32(x86::kRedOffset);
  const __m128i mB = _mm_set1_epi32(x86::kBlueWeights);
  const __m128i mG = _mm_set1_epi32(x86::kGreenWeights);
  const __m128i mGr = _mm_set1_epi32(x86::kGreenCrWeights);
  const __m128i mR = _mm_set1_epi32(x86::kRedWeights);
  const auto channel = [](__m128i a0, __m128i a1, __m128i m, __m128i k) {
    return _mm_packs_epi32(_mm_srai_epi32(add(_mm_madd_epi16(a0, m), k), x86::kRgbShift),
                           _mm_srai_epi32(add(_mm_madd_epi16(a1, m), k), x86::kRgbShift));
  };
  __m128i b = channel(yb0, yb1, mB, kB);
  __m128i r = channel(yr0, yr1, mR, kR);
  __m128i g = _mm_packs_epi32(
      _mm_srai_epi32(add(add(_mm_madd_epi16(yb0, mG), _mm_madd_epi16(yr0, mGr)), kG),
                     x86::kRgbShift),
      _mm_srai_epi32(add(add(_mm_madd_epi16(yb1, mG), _mm_madd_epi16(yr1, mGr)), kG),
                     x86::kRgbShift));
  if (store.fullRange) {
    const auto expand = [keepVideo](__m128i x) {
      return _mm_or_si128(_mm_and_si128(keepVideo, x),
                          _mm_andnot_si128(keepVideo, fullRangeLevels(x)));
    };
    b = expand(b);
    g = expand(g);
    r = expand(r);
  }
  const __m128i b8 = _mm_packus_epi16(b, b), g8 = _mm_packus_epi16(g, g),
                r8 = _mm_packus_epi16(r, r);
  __m128i lo, hi;
  if (store.alphaFirst) {
    const __m128i ar = _mm_unpacklo_epi8(store.alpha, r8), gb = _mm_unpacklo_epi8(g8, b8);
    lo = _mm_unpacklo_epi16(ar, gb);
    hi = _mm_unpackhi_epi16(ar, gb);
  } else {
    const __m128i bg = _mm_unpacklo_epi8(b8, g8), ra = _mm_unpacklo_epi8(r8, store.alpha);
    lo = _mm_unpacklo_epi16(bg, ra);
    hi = _mm_unpackhi_epi16(bg, ra);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
  if (pixels > 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), hi);
}

// Lines of 32, 16, 8 or 4 pixels.
void storeFourByteLine(const Line& line, const RgbStore& store, int r, std::uint8_t* out) {
  const int pairs = 2 * line.vectors;
  const int chromaVectors = (pairs + 7) / 8;  // of 8 pairs as 16-bit values
  __m128i cb[2], cr[2];
  for (int i = 0; i < chromaVectors; ++i) {
    cb[i] = wrap16(line.cb[2 * i], line.cb[2 * i + 1]);
    cr[i] = wrap16(line.cr[2 * i], line.cr[2 * i + 1]);
  }
  // The line's last pair, in the last vector.
  const __m128i lastLane = _mm_cmpeq_epi16(_mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0),
                                           _mm_set1_epi16(static_cast<short>((pairs - 1) & 7)));
  for (int i = 0; i < chromaVectors; ++i) {
    // Each pair's next pair; the line's last pair has none and keeps its own.
    const bool last = i + 1 == chromaVectors;
    const auto nextOf = [&](const __m128i* c) {
      const __m128i shifted = _mm_srli_si128(c[i], 2);
      return last ? shifted : _mm_or_si128(shifted, _mm_slli_si128(c[i + 1], 14));
    };
    __m128i cb2 = x86::secondPixelChroma(cb[i], nextOf(cb));
    __m128i cr2 = x86::secondPixelChroma(cr[i], nextOf(cr));
    if (last) {
      cb2 = _mm_or_si128(_mm_andnot_si128(lastLane, cb2), _mm_and_si128(lastLane, cb[i]));
      cr2 = _mm_or_si128(_mm_andnot_si128(lastLane, cr2), _mm_and_si128(lastLane, cr[i]));
    }
    // Pixel order: first and second pixel of each pair.
    const __m128i cbPixels[2] = {_mm_unpacklo_epi16(cb[i], cb2), _mm_unpackhi_epi16(cb[i], cb2)};
    const __m128i crPixels[2] = {_mm_unpacklo_epi16(cr[i], cr2), _mm_unpackhi_epi16(cr[i], cr2)};
    const int pixels = 2 * (pairs - 8 * i < 8 ? pairs - 8 * i : 8);
    for (int h = 0; 8 * h < pixels; ++h) {
      const int v = 4 * i + 2 * h;  // first luma vector of these eight pixels
      const int group = 2 * i + h;
      storeEightPixels(wrap16(line.luma[v], line.luma[v + 1]), cbPixels[h], crPixels[h], store,
                       deferredLanes(store, r, 8 * group), pixels - 8 * h, out + 32 * group);
    }
  }
}

}  // namespace

void outputMacroblock2WithSse2(InverseTransformsFn transforms, const std::int16_t* blocks,
                               ColorSetup* cs, std::uint8_t* dst, std::uint32_t blockModes,
                               std::int32_t edge) {
  if (!handledHere(*cs) || !cs->decodeTwoByte) {
    outputMacroblockReference(blocks, cs, dst, blockModes, edge);
    return;
  }
  BlockSamples samples[6];
  transforms(blocks, blockModes, 8224, samples);
  const __m128i limit = _mm_set1_epi8(static_cast<char>(cs->narrowClamp ? 254 : 255));
  const bool swapped = cs->decodeByteOrder != 0;
  forEachOutputLine(samples, *cs, chromaOf(*cs, edge), dst,
                    [&](const Line& line, std::uint8_t* out, int) {
                      storeTwoByteLine(line, swapped, limit, out);
                    });
}

void outputMacroblock4WithSse2(InverseTransformsFn transforms, const std::int16_t* blocks,
                               ColorSetup* cs, std::uint8_t* dst, std::uint32_t blockModes,
                               std::int32_t edge) {
  if (!handledHere(*cs) || cs->decodeTwoByte) {
    outputMacroblockReference(blocks, cs, dst, blockModes, edge);
    return;
  }
  BlockSamples samples[6];
  transforms(blocks, blockModes, 8192, samples);
  const RgbStore store = rgbStoreOf(*cs, chromaOf(*cs, edge));
  forEachOutputLine(
      samples, *cs, chromaOf(*cs, edge), dst,
      [&](const Line& line, std::uint8_t* out, int r) { storeFourByteLine(line, store, r, out); });
}

void outputMacroblock2Sse2(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dst,
                           std::uint32_t blockModes, std::int32_t edge) {
  outputMacroblock2WithSse2(transformAll, blocks, cs, dst, blockModes, edge);
}

void outputMacroblock4Sse2(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dst,
                           std::uint32_t blockModes, std::int32_t edge) {
  outputMacroblock4WithSse2(transformAll, blocks, cs, dst, blockModes, edge);
}

void inverseTransformsSse2(const std::int16_t* blocks, std::uint32_t blockModes,
                           std::int32_t offset, BlockSamples samples[6]) {
  transformAll(blocks, blockModes, offset, samples);
}

}  // namespace kelodv
