// The seam post-pass (smoothMacroblockSeamsReference, kernels/seams_reference.cpp)
// written once over a vector type, byte for byte the reference's. V supplies,
// for its vector type T of kBytes bytes, the integer operations below; every
// one works within 128-bit lanes, so a 256-bit V simply does two lanes'
// worth at once (4:1:1 seams in each lane, 4:2:0 pixels in order). Only
// templates in an unnamed namespace live here, so that files compiled for
// different instruction sets can share it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/color_setup.h"
#include "kernels/rgb_levels.h"

namespace kelodv::x86 {
namespace {

struct SeamField {
  std::uint8_t* base;
  std::ptrdiff_t second;  // first line of the second field, from base
  std::ptrdiff_t step;    // between two lines of one field
  std::uint8_t* line(int field, int j) const { return base + (field ? second : 0) + j * step; }
};

template <class V>
struct Seams {
  using T = typename V::T;
  static constexpr int kPictureWidth = 720;

  // Two 16-bit values per 32-bit lane, for the multiply-add.
  static T pair(int low, int high) {
    return V::set32(static_cast<std::int32_t>((static_cast<std::uint32_t>(high) << 16) |
                                              (static_cast<std::uint32_t>(low) & 0xFFFF)));
  }
  // Lanes holding values of 16 bits or less, low from a and high from b.
  static T interleave(T a, T b) {
    return V::bitOr(V::bitAnd(a, V::set32(0xFFFF)), V::template shiftLeft32<16>(b));
  }

  // A pixel word as bytes 0 and 2 (lo) and bytes 1 and 3 (hi), one per
  // 16-bit half, so that one multiply-add per half weighs all four channels
  // exactly.
  struct Channels {
    T lo, hi;
  };
  static Channels split(T pixels) {
    const T m = V::set32(0x00FF00FF);
    return {V::bitAnd(pixels, m), V::bitAnd(V::template shiftRight32<8>(pixels), m)};
  }

  // Weights of B, G and R on the byte positions of one byte order (A, R, G,
  // B or B, G, R, A); alpha weighs nothing.
  struct Weights {
    T lo, hi;
  };
  template <bool AlphaFirst>
  static Weights weightsOf(int b, int g, int r) {
    if (AlphaFirst) return {pair(0, g), pair(r, b)};
    return {pair(b, r), pair(g, 0)};
  }
  static T weigh(const Channels& c, const Weights& w) {
    return V::add32(V::madd16(c.lo, w.lo), V::madd16(c.hi, w.hi));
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
  static T toPixels(T original, T t, T cb, T cr) {
    const T rounded = V::add32(t, V::set32(1 << (Shift - 1)));
    const T b = V::template shiftArith32<Shift>(V::add32(rounded, V::madd16(cb, pair(28384, 0))));
    const T g = V::template shiftArith32<Shift>(
        V::add32(rounded, V::madd16(interleave(cb, cr), pair(-5512, -11439))));
    const T r = V::template shiftArith32<Shift>(V::add32(rounded, V::madd16(cr, pair(22458, 0))));
    const T alpha =
        AlphaFirst ? V::bitAnd(original, V::set32(0xFF)) : V::template shiftRight32<24>(original);
    // The saturating packs clamp to 0..255: bytes B0-3, G0-3, R0-3, A0-3.
    const T planes = V::packus16(V::packs32(b, g), V::packs32(r, alpha));
    const T gs = V::template shiftBytes<4>(planes), rs = V::template shiftBytes<8>(planes),
            as = V::template shiftBytes<12>(planes);
    if (AlphaFirst) return V::unpacklo16(V::unpacklo8(as, rs), V::unpacklo8(gs, planes));
    return V::unpacklo16(V::unpacklo8(planes, gs), V::unpacklo8(rs, as));
  }

  static void transpose4(T v[4]) {
    const T t0 = V::unpacklo32(v[0], v[1]), t1 = V::unpacklo32(v[2], v[3]);
    const T t2 = V::unpackhi32(v[0], v[1]), t3 = V::unpackhi32(v[2], v[3]);
    v[0] = V::unpacklo64(t0, t1);
    v[1] = V::unpackhi64(t0, t1);
    v[2] = V::unpacklo64(t2, t3);
    v[3] = V::unpackhi64(t2, t3);
  }

  // s / 2^Shift, truncating toward zero like the reference's division.
  template <int Shift>
  static T divideTruncating(T s) {
    const T bias = V::bitAnd(V::template shiftArith32<31>(s), V::set32((1 << Shift) - 1));
    return V::template shiftArith32<Shift>(V::add32(s, bias));
  }

  // 4:1:1: pixels x - 3 .. x - 1 before each 32-pixel seam ramp from the
  // colour of x - 1 to that of x. Four seams per 128-bit lane: the 16 bytes
  // of x - 3 .. x of each are transposed into one vector per pixel position,
  // and x is written back as it was.
  template <bool AlphaFirst>
  static void smooth411(const SeamField& f, int fieldLines) {
    constexpr int kSeamsPerLine = 22;  // x = 32, 64, ..., 704
    constexpr int kSeamsPerPass = V::kBytes / 4;
    const Conversion<AlphaFirst> k;
    const T half = V::set32(16384);
    const auto colourOf = [&](const Channels& c, const Weights& w) {
      return V::template shiftArith32<15>(V::add32(weigh(c, w), half));
    };
    const auto lumaOf = [&](const Channels& c) {
      return V::template shiftArith32<1>(V::add32(weigh(c, k.luma), V::set32(1)));
    };
    for (int field = 0; field < 2; ++field) {
      // fieldLines * 22 seams, a multiple of eight.
      for (int n = 0; n < fieldLines * kSeamsPerLine; n += kSeamsPerPass) {
        std::uint8_t* at[kSeamsPerPass];
        for (int i = 0; i < kSeamsPerPass; ++i) {
          const int seam = (n + i) % kSeamsPerLine;
          at[i] = f.line(field, (n + i) / kSeamsPerLine) + 4 * (32 * seam + 29);
        }
        // Vector j: seam j of each lane (seams j, 4 + j, ...).
        T px[4];
        for (int j = 0; j < 4; ++j) px[j] = V::gatherLanes(at + j);
        transpose4(px);  // px[j]: pixel x - 3 + j of each seam
        const Channels c0 = split(px[0]), c1 = split(px[1]), a = split(px[2]), b = split(px[3]);
        const T cbA = colourOf(a, k.u), cbB = colourOf(b, k.u);
        const T crA = colourOf(a, k.v), crB = colourOf(b, k.v);
        const auto quarter = [](T near, T far) {
          return divideTruncating<2>(V::add32(V::add32(near, near), V::add32(near, far)));
        };
        px[0] = toPixels<AlphaFirst, 14>(px[0], lumaOf(c0), quarter(cbA, cbB), quarter(crA, crB));
        px[1] = toPixels<AlphaFirst, 14>(px[1], lumaOf(c1), divideTruncating<1>(V::add32(cbA, cbB)),
                                         divideTruncating<1>(V::add32(crA, crB)));
        px[2] = toPixels<AlphaFirst, 14>(px[2], lumaOf(a), quarter(cbB, cbA), quarter(crB, crA));
        transpose4(px);
        for (int j = 0; j < 4; ++j) V::scatterLanes(at + j, px[j]);
      }
    }
  }

  // 4:2:0: within a field, Cr stands on lines 0, 2, 4, 6 of a macroblock row
  // and Cb on 1, 3, 5, 7: the row's last line takes the mean Cr with the
  // next row's first line, which takes the mean Cb.
  template <class Seam>
  static void forEach420Seam(const SeamField& f, int fieldLines, Seam seam) {
    for (int field = 0; field < 2; ++field)
      for (int k = 1; k < fieldLines / 8; ++k) seam(f.line(field, 8 * k - 1), f.line(field, 8 * k));
  }

  static void smooth420TwoByte(const SeamField& f, int fieldLines, bool swapped) {
    static_assert(2 * kPictureWidth % V::kBytes == 0);
    const T crBytes = V::set32(swapped ? 0x00FF0000 : static_cast<std::int32_t>(0xFF000000));
    const T cbBytes = V::set32(swapped ? 0x000000FF : 0x0000FF00);
    forEach420Seam(f, fieldLines, [&](std::uint8_t* p, std::uint8_t* q) {
      for (int i = 0; i < 2 * kPictureWidth; i += V::kBytes) {
        const T a = V::load(p + i), b = V::load(q + i);
        const T mean = V::avg8(a, b);  // (u + v + 1) >> 1
        V::store(p + i, V::bitXor(a, V::bitAnd(V::bitXor(a, mean), crBytes)));
        V::store(q + i, V::bitXor(b, V::bitAnd(V::bitXor(b, mean), cbBytes)));
      }
    });
  }

  template <bool AlphaFirst>
  static void smooth420FourByte(const SeamField& f, int fieldLines) {
    static_assert(4 * kPictureWidth % V::kBytes == 0);
    const Conversion<AlphaFirst> k;
    const auto own = [](T w) { return V::template shiftArith32<11>(V::add32(w, V::set32(1024))); };
    // ((w1 + w2 + 2049) / 2) >> 11, the division truncating.
    const auto mean = [](T w1, T w2) {
      const T s = V::add32(V::add32(w1, w2), V::set32(2049));
      return V::template shiftArith32<11>(
          V::template shiftArith32<1>(V::add32(s, V::template shiftRight32<31>(s))));
    };
    forEach420Seam(f, fieldLines, [&](std::uint8_t* p, std::uint8_t* q) {
      for (int i = 0; i < 4 * kPictureWidth; i += V::kBytes) {
        const T a = V::load(p + i), b = V::load(q + i);
        const Channels ca = split(a), cb = split(b);
        const T uA = weigh(ca, k.u), vA = weigh(ca, k.v);
        const T uB = weigh(cb, k.u), vB = weigh(cb, k.v);
        const T tA = V::template shiftLeft32<3>(weigh(ca, k.luma));  // Q18
        const T tB = V::template shiftLeft32<3>(weigh(cb, k.luma));
        V::store(p + i, toPixels<AlphaFirst, 18>(a, tA, own(uA), mean(vA, vB)));
        V::store(q + i, toPixels<AlphaFirst, 18>(b, tB, mean(uA, uB), own(vB)));
      }
    });
  }

  // kFullRangeLevels of 16-bit values 0..255; where V has the rounding high
  // multiply (SSSE3 on), the two-step form of kernels/rgb_levels.h.
  static T fullRangeLevels(T v) {
    const auto set16 = [](int x) { return V::set32(static_cast<std::int32_t>(x * 0x10001u)); };
    if constexpr (V::kRoundingHighMultiply) {
      const T x = V::sub16(v, set16(16));
      return V::mulhrs16(V::add16(x, x), set16(kFullRangeHalfStep));
    } else {
      const T t = V::subsU16(v, set16(16));
      const T n = V::add16(V::mullo16(t, set16(255)), set16(109));
      return V::template shiftRight16<kFullRangeShift>(V::mulhiU16(n, set16(kFullRangeMultiplier)));
    }
  }
  // Every byte of the pixel words but alpha (alphaMask) to full range.
  static T expandPixels(T px, T alphaMask) {
    const T zero = V::set32(0);
    const T full = V::packus16(fullRangeLevels(V::unpacklo8(px, zero)),
                               fullRangeLevels(V::unpackhi8(px, zero)));
    return V::bitOr(V::bitAnd(alphaMask, px), V::bitAndNot(alphaMask, full));
  }

  // expandDeferredSeamPixels: 4:2:0 whole lines; 4:1:1 pixel 0 and the four
  // pixels x - 3 .. x of each seam x = 32, ..., 704 (columns 29-31 of one
  // macroblock and 0 of the next), one 16-byte group per 128-bit lane.
  static void expandDeferred(const ColorSetup* cs, std::uint8_t* base) {
    if (!cs->decodeDeferSeamPixels) return;
    static_assert(deferredSeamPixel(false, 0, 0) && deferredSeamPixel(false, 0, 29) &&
                  !deferredSeamPixel(false, 0, 28));
    const int fieldLines = cs->decodeSystem == 2 ? 288 : cs->decodeSystem == 1 ? 240 : 0;
    const SeamField f{base, cs->rowOffsets[1], cs->rowOffsets[2]};
    const bool alphaFirst = cs->decodeByteOrder != 0;
    const T alphaMask = V::set32(alphaFirst ? 0xFF : static_cast<std::int32_t>(0xFF000000));
    constexpr int kGroupsPerPass = V::kBytes / 16;
    constexpr int kSeamsPerLine = 22;
    for (int field = 0; field < 2; ++field)
      for (int j = 0; j < fieldLines; ++j) {
        std::uint8_t* line = f.line(field, j);
        if (cs->decode420) {
          if (!deferredSeamPixel(true, (2 * j + field) % 16, 0)) continue;
          for (int i = 0; i < 4 * kPictureWidth; i += V::kBytes)
            V::store(line + i, expandPixels(V::load(line + i), alphaMask));
          continue;
        }
        // Widths whose lanes do not divide the seams leave 4:1:1 to a
        // narrower pass (their caller's).
        if constexpr (kSeamsPerLine % kGroupsPerPass == 0) {
          for (int c = alphaFirst ? 1 : 0; c < (alphaFirst ? 4 : 3); ++c)
            line[c] = kFullRangeLevels[line[c]];
          for (int seam = 1; seam <= kSeamsPerLine; seam += kGroupsPerPass) {
            std::uint8_t* at[16];
            for (int g = 0; g < kGroupsPerPass; ++g) at[4 * g] = line + 4 * (32 * (seam + g) - 3);
            V::scatterLanes(at, expandPixels(V::gatherLanes(at), alphaMask));
          }
        }
      }
  }

  static void smooth(const ColorSetup* cs, std::uint8_t* base) {
    if (!cs->decodeFull || cs->decode422 || cs->decodeFieldGap != 0) return;
    const int fieldLines = cs->decodeSystem == 2 ? 288 : cs->decodeSystem == 1 ? 240 : 0;
    const SeamField f{base, cs->rowOffsets[1], cs->rowOffsets[2]};
    const bool alphaFirst = cs->decodeByteOrder != 0;
    if (cs->decode420) {
      if (cs->decodeTwoByte) {
        // Vectors wider than 32 bytes do not divide its 1440-byte lines: the
        // caller passes it on to a narrower pass.
        if constexpr (2 * kPictureWidth % V::kBytes == 0)
          smooth420TwoByte(f, fieldLines, alphaFirst);
      } else if (alphaFirst)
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
};

}  // namespace
}  // namespace kelodv::x86
