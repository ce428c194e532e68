// Mirrors smoothMacroblockSeamsReference (kernels/seams_reference.cpp), byte for byte.
#include "kernels/x86/seams_sse2.h"

#if defined(__x86_64__) || defined(__i386__)

#if defined(__i386__)
#pragma GCC target("sse2")
#endif

#include <emmintrin.h>

#include <cstddef>

#include "kernels/color_setup.h"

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

inline __m128i clampToByte(__m128i v) {
  const __m128i over = _mm_cmpgt_epi32(v, _mm_set1_epi32(255));
  const __m128i low = _mm_and_si128(_mm_or_si128(v, over), _mm_set1_epi32(255));
  return _mm_andnot_si128(_mm_srai_epi32(v, 31), low);
}

// (t + 28384 cb + round) >> shift and so on, into the pixel words of
// `original`, whose alpha bytes stay.
template <bool AlphaFirst, int Shift>
inline __m128i toPixels(__m128i original, __m128i t, __m128i cb, __m128i cr) {
  const __m128i rounded = add(t, _mm_set1_epi32(1 << (Shift - 1)));
  const __m128i b = _mm_srai_epi32(add(rounded, _mm_madd_epi16(cb, pair(28384, 0))), Shift);
  const __m128i g =
      _mm_srai_epi32(add(rounded, _mm_madd_epi16(interleave(cb, cr), pair(-5512, -11439))), Shift);
  const __m128i r = _mm_srai_epi32(add(rounded, _mm_madd_epi16(cr, pair(22458, 0))), Shift);
  if (AlphaFirst)
    return _mm_or_si128(
        _mm_or_si128(_mm_and_si128(original, _mm_set1_epi32(0xFF)),
                     _mm_slli_epi32(clampToByte(r), 8)),
        _mm_or_si128(_mm_slli_epi32(clampToByte(g), 16), _mm_slli_epi32(clampToByte(b), 24)));
  return _mm_or_si128(
      _mm_or_si128(clampToByte(b), _mm_slli_epi32(clampToByte(g), 8)),
      _mm_or_si128(_mm_slli_epi32(clampToByte(r), 16),
                   _mm_and_si128(original, _mm_set1_epi32(static_cast<std::int32_t>(0xFF000000)))));
}

// 4:1:1: pixels x - 3 .. x - 1 before each 32-pixel seam ramp from the
// colour of x - 1 to that of x. One vector holds x - 3 .. x; x is written
// back as it was.
template <bool AlphaFirst>
void smooth411(const Field& f, int fieldLines) {
  const Conversion<AlphaFirst> k;
  // Lane i gets (wa cb(a) + wb cb(b)) / 4 with (wa, wb) = (3, 1), (2, 2), (1, 3).
  const __m128i ramp = _mm_set_epi16(4, 0, 3, 1, 2, 2, 1, 3);
  const __m128i keepLast = _mm_set_epi32(-1, 0, 0, 0);
  const auto rampOf = [&](__m128i c) {
    const __m128i ab = interleave(_mm_shuffle_epi32(c, _MM_SHUFFLE(2, 2, 2, 2)),
                                  _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 3, 3, 3)));
    const __m128i s = _mm_madd_epi16(ab, ramp);
    return _mm_srai_epi32(add(s, _mm_and_si128(_mm_srai_epi32(s, 31), _mm_set1_epi32(3))), 2);
  };
  const __m128i half = _mm_set1_epi32(16384);
  for (int field = 0; field < 2; ++field) {
    for (int j = 0; j < fieldLines; ++j) {
      std::uint8_t* line = f.line(field, j);
      for (int x = 32; x <= 704; x += 32) {
        std::uint8_t* p = line + 4 * (x - 3);
        const __m128i pixels = load(p);
        const Channels c = split(pixels);
        const __m128i cb = _mm_srai_epi32(add(weigh(c, k.u), half), 15);
        const __m128i cr = _mm_srai_epi32(add(weigh(c, k.v), half), 15);
        const __m128i t = _mm_srai_epi32(add(weigh(c, k.luma), _mm_set1_epi32(1)), 1);
        const __m128i out = toPixels<AlphaFirst, 14>(pixels, t, rampOf(cb), rampOf(cr));
        store(p, _mm_or_si128(_mm_andnot_si128(keepLast, out), _mm_and_si128(keepLast, pixels)));
      }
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

#endif
