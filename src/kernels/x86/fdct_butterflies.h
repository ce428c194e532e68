// The accelerated forward transform's Lee butterflies in 16-bit lanes,
// written once over a lane type. Ops supplies, for its vector type V: add,
// sub and mulQ15<k> (rounded Q15 product, exact). Only templates and
// compile-time tables live here, so that files compiled for different
// instruction sets can share it.
#pragma once

#include <array>
#include <cstdint>

#include "kernels/fdct.h"

namespace kelodv::x86 {

// A weighted result whose whole coefficient lies outside -255..255 lies
// outside kLargeBelow..kLargeAbove, whole or fine (wholeCoefficient).
template <bool kFine>
inline constexpr std::int16_t kLargeAbove = kFine ? 1021 : 255;
template <bool kFine>
inline constexpr std::int16_t kLargeBelow = kFine ? -1022 : -255;
static_assert(wholeCoefficient(kLargeAbove<true>) == 255 &&
              wholeCoefficient(kLargeAbove<true> + 1) == 256);
static_assert(wholeCoefficient(kLargeBelow<true>) == -255 &&
              wholeCoefficient(kLargeBelow<true> - 1) == -256);

// Scan index -> place in a block's transposed results (8 column + row).
constexpr std::array<std::uint8_t, 64> fdctTransposedScan(const std::uint8_t* scan) {
  std::array<std::uint8_t, 64> t{};
  for (int k = 0; k < 64; ++k) t[k] = static_cast<std::uint8_t>(8 * (scan[k] & 7) + (scan[k] >> 3));
  return t;
}

constexpr int kFdctC4 = 23170, kFdctHalfSec1of8 = 17734, kFdctHalfSec3of8 = 42814;

template <class Ops, class V>
inline __attribute__((always_inline)) void fdctLee4(V& y0, V& y1, V& y2, V& y3) {
  const V a0 = Ops::add(y0, y3), a1 = Ops::add(y1, y2);
  const V h0 = Ops::template mulQ15<kFdctHalfSec1of8>(Ops::sub(y0, y3));
  const V h1 = Ops::template mulQ15<kFdctHalfSec3of8>(Ops::sub(y1, y2));
  const V odd = Ops::template mulQ15<kFdctC4>(Ops::sub(h0, h1));
  y0 = Ops::add(a0, a1);
  y1 = Ops::add(Ops::add(h0, h1), odd);
  y2 = Ops::template mulQ15<kFdctC4>(Ops::sub(a0, a1));
  y3 = odd;
}

// 8-point Lee transform across v[0..7]. With kHalvedOdd the secant products
// of the odd half are taken at half scale and doubled at the end.
template <class Ops, bool kHalvedOdd, class V>
inline __attribute__((always_inline)) void fdctLee8(V v[8]) {
  V e[4], o[4];
  for (int k = 0; k < 4; ++k) {
    e[k] = Ops::add(v[k], v[7 - k]);
    o[k] = Ops::sub(v[k], v[7 - k]);
  }
  if constexpr (kHalvedOdd) {
    o[0] = Ops::template mulQ15<8352>(o[0]);
    o[1] = Ops::template mulQ15<9852>(o[1]);
    o[2] = Ops::template mulQ15<14745>(o[2]);
    o[3] = Ops::template mulQ15<41990>(o[3]);
  } else {
    o[0] = Ops::template mulQ15<16704>(o[0]);
    o[1] = Ops::template mulQ15<19704>(o[1]);
    o[2] = Ops::template mulQ15<29490>(o[2]);
    o[3] = Ops::template mulQ15<83980>(o[3]);
  }
  fdctLee4<Ops>(e[0], e[1], e[2], e[3]);
  fdctLee4<Ops>(o[0], o[1], o[2], o[3]);
  V odd[4] = {Ops::add(o[0], o[1]), Ops::add(o[1], o[2]), Ops::add(o[2], o[3]), o[3]};
  if constexpr (kHalvedOdd)
    for (auto& x : odd) x = Ops::add(x, x);
  for (int k = 0; k < 4; ++k) {
    v[2 * k] = e[k];
    v[2 * k + 1] = odd[k];
  }
}

// Vertical pass: 8-point, or sum and difference of the line pairs through
// 4-point transforms (sum part in v[0..3], difference part in v[4..7]).
template <class Ops, bool kField, class V>
inline __attribute__((always_inline)) void fdctVertical(V v[8]) {
  if constexpr (kField) {
    V s[4], d[4];
    for (int j = 0; j < 4; ++j) {
      s[j] = Ops::add(v[2 * j], v[2 * j + 1]);
      d[j] = Ops::sub(v[2 * j], v[2 * j + 1]);
    }
    fdctLee4<Ops>(s[0], s[1], s[2], s[3]);
    fdctLee4<Ops>(d[0], d[1], d[2], d[3]);
    for (int j = 0; j < 4; ++j) {
      v[j] = s[j];
      v[4 + j] = d[j];
    }
  } else {
    fdctLee8<Ops, false>(v);
  }
}

}  // namespace kelodv::x86
