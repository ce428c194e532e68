// The reference inverse transform (kernels/idct.cpp) in 16-bit lanes, where
// that is exact. The reference works in 32 bits; its values equal the 16-bit
// computation's whenever every value it forms, products' inputs and results
// included, lies in -32768..32767: a rounding high multiply (vpmulhrsw, or
// its SSE2 equivalent) then gives its rounded Q15 products exactly
// (multipliers of 32768 and up as a sum with the input), and sums agree. A pass's values are linear
// in its eight inputs, input i counting at most g_i = 1, 1, 1.71, 1, 1.92, 1.63, 1.71, 1 times (in
// butterfly order; the 2-4-8 column pass at most as much), plus at most 10
// from the rounding; so a pass whose inputs keep
//   |F0| + |F4| + |F6| + |F7| + 2 (|F2| + |F1| + |F5| + |F3|) <= 32751
// stays in range. Callers check each pass's inputs that way and take the
// 32-bit transform for groups that fail.
//
// Ops supplies, for its vector type V (16-bit lanes): add, sub, mulQ15 and
// mulQ15Truncated (multipliers below 2^17), truncationBorrow(a, k) (1 where
// the truncated product is one below the rounded one), bitAnd, abs (as an
// unsigned value), addSat (unsigned, saturating) and the unpacks; the
// products come from NarrowProducts below.
// Only templates live here, so that files compiled for different
// instruction sets can share it.
#pragma once

#include <cstdint>

#include "kernels/x86/idct_butterflies.h"

namespace kelodv::x86 {

inline constexpr std::int32_t kNarrowLimit = 32751;

// The Q15 products of Ops from its rounding high multiply mulRounded(a, m),
// low multiply mulLow(a, m) (m below 32768) and bit14(v) (bit 14 of each
// lane, as 0 or 1).
template <class Ops>
struct NarrowProducts {
  template <class V>
  static V mulQ15(V a, std::int32_t k) {
    const V r = Ops::mulRounded(a, static_cast<std::int16_t>(k & 32767));
    if (k < 32768) return r;
    if (k < 65536) return Ops::add(r, a);
    return Ops::add(Ops::add(r, a), a);
  }
  // The rounding added one where bit 14 of the product (of its low part
  // below 32768, which alone has a fraction) is set.
  template <class V>
  static V truncationBorrow(V a, std::int32_t k) {
    return Ops::bit14(Ops::mulLow(a, static_cast<std::int16_t>(k & 32767)));
  }
  template <class V>
  static V mulQ15Truncated(V a, std::int32_t k) {
    return Ops::sub(mulQ15(a, k), truncationBorrow(a, k));
  }
};

// Sum of |in[i]| weighted as above, saturating: compared with kNarrowLimit.
template <class Ops, class V>
inline V narrowWeight(const V in[8]) {
  const auto sum = [&](int i, int j) { return Ops::addSat(Ops::abs(in[i]), Ops::abs(in[j])); };
  const V twice = Ops::addSat(sum(2, 4), sum(5, 6));
  const V once = Ops::addSat(sum(0, 1), sum(3, 7));
  return Ops::addSat(once, Ops::addSat(twice, twice));
}

// Eight 8 x 8 transposes of 16-bit values, one per 128-bit lane.
template <class Ops, class V>
inline void transposeLanes(V v[8]) {
  V t[8], u[8];
  for (int i = 0; i < 4; ++i) {
    t[i] = Ops::unpackLo16(v[2 * i], v[2 * i + 1]);
    t[i + 4] = Ops::unpackHi16(v[2 * i], v[2 * i + 1]);
  }
  // t: rows 0-3 of (0,1), (2,3), (4,5), (6,7), then rows 4-7.
  for (int h = 0; h < 8; h += 4) {
    u[h] = Ops::unpackLo32(t[h], t[h + 1]);
    u[h + 1] = Ops::unpackHi32(t[h], t[h + 1]);
    u[h + 2] = Ops::unpackLo32(t[h + 2], t[h + 3]);
    u[h + 3] = Ops::unpackHi32(t[h + 2], t[h + 3]);
  }
  // u[h + 0/1]: samples 0-3 of two rows each, u[h + 2/3]: samples 4-7.
  for (int k = 0; k < 2; ++k)
    for (int h = 0; h < 2; ++h) {
      const int r = 4 * h + 2 * k;
      v[r] = Ops::unpackLo64(u[4 * h + k], u[4 * h + k + 2]);
      v[r + 1] = Ops::unpackHi64(u[4 * h + k], u[4 * h + k + 2]);
    }
}

// lee8 (idct_butterflies.h) in 16-bit lanes; where truncLanes holds 1 the
// 7pi/16 product is truncated (8-8 rows), elsewhere rounded.
template <class Ops, class V>
inline void lee8Narrow(const V in[8], V out[8], V truncLanes) {
  lee8With<Ops>(in, out, [truncLanes](V d) {
    return Ops::sub(Ops::mulQ15(d, 83980),
                    Ops::bitAnd(Ops::truncationBorrow(d, 83980), truncLanes));
  });
}

}  // namespace kelodv::x86
