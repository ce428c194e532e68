// Mirrors smoothMacroblockSeamsReference (kernels/seams_reference.cpp), byte for byte.
#include <emmintrin.h>

#include <cstddef>

#include "kernels/color_setup.h"
#include "kernels/x86/kernels_x86.h"

namespace kelodv {
namespace {

constexpr int kPictureWidth = 720;

struct Field {
  std::uint8_t* base;
  std::ptrdiff_t second;  // first line of the second field, from base
  std::ptrdiff_t step;    // between two lines of one field
  std::uint8_t* line(int field, int j) const { return base + (field ? second : 0) + j * step; }
};

inline __m128i add(__m128i a, __m128i b) {
  return _mm_add_epi32(a, b);
}
inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Two 16-bit values per 32-bit lane, for _mm_madd_epi16.
inline __m128i pair(int low, int high) {
  return _mm_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(high) << 16) |
                                                  (static_cast<std::uint32_t>(low) & 0xFFFF)));
}
// Lanes holding values of 16 bits or less, low from a and high from b.
inline __m128i interleave(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(a, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(b, 16));
}

// A pixel word as bytes 0 and 2 (lo) and bytes 1 and 3 (hi), one per 16-bit
// half, so that one multiply-add per half weighs all four channels exactly.
struct Channels {
  __m128i lo, hi;
};
inline Channels split(__m128i pixels) {
  const __m128i m = _mm_set1_epi32(0x00FF00FF);
  return {_mm_and_si128(pixels, m), _mm_and_si128(_mm_srli_epi32(pixels, 8), m)};
}

// Weights of B, G and R on the byte positions of one byte order (A, R, G, B
// or B, G, R, A); alpha weighs nothing.
struct Weights {
  __m128i lo, hi;
};
template <bool AlphaFirst>
Weights weightsOf(int b, int g, int r) {
  if (AlphaFirst) return {pair(0, g), pair(r, b)};
  return {pair(b, r), pair(g, 0)};
}
inline __m128i weigh(const Channels& c, const Weights& w) {
  return add(_mm_madd_epi16(c.lo, w.lo), _mm_madd_epi16(c.hi, w.hi));
}

// Colour differences and luma of the conversions back to RGB.
template <bool AlphaFirst>
struct Conversion {
  Weights u = weightsOf<AlphaFirst>(16758, -11103, -5655);
  Weights v = weightsOf<AlphaFirst>(-2725, -14033, 16758);
  Weights luma = weightsOf<AlphaFirst>(3736, 19235, 9798);
};

// (t + 28384 cb + round) >> shift and so on, into the pixel words of
// `original`, whose alpha bytes stay.
template <bool AlphaFirst, int Shift>
inline __m128i toPixels(__m128i original, __m128i t, __m128i cb, __m128i cr) {
  const __m128i rounded = add(t, _mm_set1_epi32(1 << (Shift - 1)));
  const __m128i b = _mm_srai_epi32(add(rounded, _mm_madd_epi16(cb, pair(28384, 0))), Shift);
  const __m128i g =
      _mm_srai_epi32(add(rounded, _mm_madd_epi16(interleave(cb, cr), pair(-5512, -11439))), Shift);
  const __m128i r = _mm_srai_epi32(add(rounded, _mm_madd_epi16(cr, pair(22458, 0))), Shift);
  const __m128i alpha =
      AlphaFirst ? _mm_and_si128(original, _mm_set1_epi32(0xFF)) : _mm_srli_epi32(original, 24);
  // The saturating packs clamp to 0..255: bytes B0-3, G0-3, R0-3, A0-3.
  const __m128i planes = _mm_packus_epi16(_mm_packs_epi32(b, g), _mm_packs_epi32(r, alpha));
  const __m128i gs = _mm_srli_si128(planes, 4), rs = _mm_srli_si128(planes, 8),
                as = _mm_srli_si128(planes, 12);
  if (AlphaFirst)
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(as, rs), _mm_unpacklo_epi8(gs, planes));
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(planes, gs), _mm_unpacklo_epi8(rs, as));
}

inline void transpose4(__m128i v[4]) {
  const __m128i t0 = _mm_unpacklo_epi32(v[0], v[1]), t1 = _mm_unpacklo_epi32(v[2], v[3]);
  const __m128i t2 = _mm_unpackhi_epi32(v[0], v[1]), t3 = _mm_unpackhi_epi32(v[2], v[3]);
  v[0] = _mm_unpacklo_epi64(t0, t1);
  v[1] = _mm_unpackhi_epi64(t0, t1);
  v[2] = _mm_unpacklo_epi64(t2, t3);
  v[3] = _mm_unpackhi_epi64(t2, t3);
}

// s / 2^Shift, truncating toward zero like the reference's division.
template <int Shift>
inline __m128i divideTruncating(__m128i s) {
  const __m128i bias = _mm_and_si128(_mm_srai_epi32(s, 31), _mm_set1_epi32((1 << Shift) - 1));
  return _mm_srai_epi32(add(s, bias), Shift);
}

// 4:1:1: pixels x - 3 .. x - 1 before each 32-pixel seam ramp from the
// colour of x - 1 to that of x. Four seams at a time, one per lane: the
// 16 bytes of x - 3 .. x of each are transposed into one vector per pixel
// position, and x is written back as it was.
template <bool AlphaFirst>
void smooth411(const Field& f, int fieldLines) {
  constexpr int kSeamsPerLine = 22;  // x = 32, 64, ..., 704
  const Conversion<AlphaFirst> k;
  const __m128i half = _mm_set1_epi32(16384);
  const auto colourOf = [&](const Channels& c, const Weights& w) {
    return _mm_srai_epi32(add(weigh(c, w), half), 15);
  };
  const auto lumaOf = [&](const Channels& c) {
    return _mm_srai_epi32(add(weigh(c, k.luma), _mm_set1_epi32(1)), 1);
  };
  for (int field = 0; field < 2; ++field) {
    // fieldLines * 22 seams, a multiple of four.
    for (int n = 0; n < fieldLines * kSeamsPerLine; n += 4) {
      std::uint8_t* at[4];
      __m128i px[4];
      for (int i = 0; i < 4; ++i) {
        const int seam = (n + i) % kSeamsPerLine;
        at[i] = f.line(field, (n + i) / kSeamsPerLine) + 4 * (32 * seam + 29);
        px[i] = load(at[i]);
      }
      transpose4(px);  // px[j]: pixel x - 3 + j of each seam
      const Channels c0 = split(px[0]), c1 = split(px[1]), a = split(px[2]), b = split(px[3]);
      const __m128i cbA = colourOf(a, k.u), cbB = colourOf(b, k.u);
      const __m128i crA = colourOf(a, k.v), crB = colourOf(b, k.v);
      const auto quarter = [](__m128i near, __m128i far) {
        return divideTruncating<2>(add(add(near, near), add(near, far)));
      };
      px[0] = toPixels<AlphaFirst, 14>(px[0], lumaOf(c0), quarter(cbA, cbB), quarter(crA, crB));
      px[1] = toPixels<AlphaFirst, 14>(px[1], lumaOf(c1), divideTruncating<1>(add(cbA, cbB)),
                                       divideTruncating<1>(add(crA, crB)));
      px[2] = toPixels<AlphaFirst, 14>(px[2], lumaOf(a), quarter(cbB, cbA), quarter(crB, crA));
      transpose4(px);
      for (int i = 0; i < 4; ++i) store(at[i], px[i]);
    }
  }
}

// 4:2:0: within a field, Cr stands on lines 0, 2, 4, 6 of a macroblock row
// and Cb on 1, 3, 5, 7: the row's last line takes the mean Cr with the next
// row's first line, which takes the mean Cb.
template <class Seam>
void forEach420Seam(const Field& f, int fieldLines, Seam seam) {
  for (int field = 0; field < 2; ++field)
    for (int k = 1; k < fieldLines / 8; ++k) seam(f.line(field, 8 * k - 1), f.line(field, 8 * k));
}

void smooth420TwoByte(const Field& f, int fieldLines, bool swapped) {
  const __m128i crBytes =
      _mm_set1_epi32(swapped ? 0x00FF0000 : static_cast<std::int32_t>(0xFF000000));
  const __m128i cbBytes = _mm_set1_epi32(swapped ? 0x000000FF : 0x0000FF00);
  forEach420Seam(f, fieldLines, [&](std::uint8_t* p, std::uint8_t* q) {
    for (int i = 0; i < 2 * kPictureWidth; i += 16) {
      const __m128i a = load(p + i), b = load(q + i);
      const __m128i mean = _mm_avg_epu8(a, b);  // (u + v + 1) >> 1
      store(p + i, _mm_xor_si128(a, _mm_and_si128(_mm_xor_si128(a, mean), crBytes)));
      store(q + i, _mm_xor_si128(b, _mm_and_si128(_mm_xor_si128(b, mean), cbBytes)));
    }
  });
}

template <bool AlphaFirst>
void smooth420FourByte(const Field& f, int fieldLines) {
  const Conversion<AlphaFirst> k;
  const auto own = [](__m128i w) { return _mm_srai_epi32(add(w, _mm_set1_epi32(1024)), 11); };
  // ((w1 + w2 + 2049) / 2) >> 11, the division truncating.
  const auto mean = [](__m128i w1, __m128i w2) {
    const __m128i s = add(add(w1, w2), _mm_set1_epi32(2049));
    return _mm_srai_epi32(_mm_srai_epi32(add(s, _mm_srli_epi32(s, 31)), 1), 11);
  };
  forEach420Seam(f, fieldLines, [&](std::uint8_t* p, std::uint8_t* q) {
    for (int i = 0; i < 4 * kPictureWidth; i += 16) {
      const __m128i a = load(p + i), b = load(q + i);
      const Channels ca = split(a), cb = split(b);
      const __m128i uA = weigh(ca, k.u), vA = weigh(ca, k.v);
      const __m128i uB = weigh(cb, k.u), vB = weigh(cb, k.v);
      const __m128i tA = _mm_slli_epi32(weigh(ca, k.luma), 3);  // Q18
      const __m128i tB = _mm_slli_epi32(weigh(cb, k.luma), 3);
      store(p + i, toPixels<AlphaFirst, 18>(a, tA, own(uA), mean(vA, vB)));
      store(q + i, toPixels<AlphaFirst, 18>(b, tB, mean(uA, uB), own(vB)));
    }
  });
}

}  // namespace

void smoothMacroblockSeamsSse2(const ColorSetup* cs, std::uint8_t* base) {
  if (!cs->decodeFull || cs->decode422 || cs->decodeFieldGap != 0) return;
  const int fieldLines = cs->decodeSystem == 2 ? 288 : cs->decodeSystem == 1 ? 240 : 0;
  const Field f{base, cs->rowOffsets[1], cs->rowOffsets[2]};
  const bool alphaFirst = cs->decodeByteOrder != 0;
  if (cs->decode420) {
    if (cs->decodeTwoByte)
      smooth420TwoByte(f, fieldLines, alphaFirst);
    else if (alphaFirst)
      smooth420FourByte<true>(f, fieldLines);
    else
      smooth420FourByte<false>(f, fieldLines);
  } else if (!cs->decodeTwoByte) {
    if (alphaFirst)
      smooth411<true>(f, fieldLines);
    else
      smooth411<false>(f, fieldLines);
  }
}

}  // namespace kelodv
