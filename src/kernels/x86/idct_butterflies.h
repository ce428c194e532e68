// The reference inverse transform's Lee butterflies (kernels/idct.cpp),
// written once over a lane type. Ops supplies, for its vector type V:
// add, sub, mulQ15 (rounded) and mulQ15Truncated, each lane the reference's
// 32-bit arithmetic. Only templates live here, so that files compiled for
// different instruction sets can share it.
#pragma once

#include <cstdint>

namespace kelodv::x86 {

// in: X0, X2, X1, X3. out: natural order.
template <class Ops, class V>
inline void lee4(const V in[4], V out[4]) {
  const V a = Ops::add(in[0], in[1]);
  const V b = Ops::sub(in[0], in[1]);
  const V t = Ops::mulQ15(Ops::add(in[2], in[3]), 23170);
  const V u1 = Ops::mulQ15(Ops::add(in[2], t), 17734);
  const V u2 = Ops::mulQ15(Ops::sub(in[2], t), 42814);
  out[0] = Ops::add(a, u1);
  out[1] = Ops::add(b, u2);
  out[2] = Ops::sub(b, u2);
  out[3] = Ops::sub(a, u1);
}

// in: F0, F4, F2, F6, F1, F5, F3, F7. out: natural order. productO7(d)
// gives the 7pi/16 product of d, which the 8-8 transform truncates and the
// 2-4-8 rows round.
template <class Ops, class V, class ProductO7>
inline void lee8With(const V in[8], V out[8], ProductO7 productO7) {
  V e[4];
  lee4<Ops>(in, e);
  const V f1 = in[4], f5 = in[5], f3 = in[6], f7 = in[7];
  const V t1 = Ops::mulQ15(Ops::add(f3, f5), 23170);
  const V p = Ops::add(f1, t1);
  const V q = Ops::sub(f1, t1);
  const V s13 = Ops::add(f1, f3);
  const V t3 = Ops::mulQ15(Ops::add(s13, Ops::add(f5, f7)), 23170);
  const V g1 = Ops::mulQ15(Ops::add(s13, t3), 17734);
  const V g2 = Ops::mulQ15(Ops::sub(s13, t3), 42814);
  const V o0 = Ops::mulQ15(Ops::add(p, g1), 16704);
  const V o1 = Ops::mulQ15(Ops::add(q, g2), 19704);
  const V o2 = Ops::mulQ15(Ops::sub(q, g2), 29490);
  const V o3 = productO7(Ops::sub(p, g1));
  out[0] = Ops::add(e[0], o0);
  out[1] = Ops::add(e[1], o1);
  out[2] = Ops::add(e[2], o2);
  out[3] = Ops::add(e[3], o3);
  out[4] = Ops::sub(e[3], o3);
  out[5] = Ops::sub(e[2], o2);
  out[6] = Ops::sub(e[1], o1);
  out[7] = Ops::sub(e[0], o0);
}

template <class Ops, bool RoundO7, class V>
inline void lee8(const V in[8], V out[8]) {
  lee8With<Ops>(in, out, [](V d) {
    return RoundO7 ? Ops::mulQ15(d, 83980) : Ops::mulQ15Truncated(d, 83980);
  });
}

// Column pass of rows already in butterfly order (row 0 carrying the
// offset): 8-8 one 8-point butterfly; 2-4-8 the sum and difference parts,
// interleaved back into lines.
template <class Ops, bool TwoFour, class V>
inline void columnPass(const V rows[8], V samples[8]) {
  if constexpr (TwoFour) {
    V sum[4], difference[4];
    lee4<Ops>(rows, sum);
    lee4<Ops>(rows + 4, difference);
    for (int j = 0; j < 4; ++j) {
      samples[2 * j] = Ops::add(sum[j], difference[j]);
      samples[2 * j + 1] = Ops::sub(sum[j], difference[j]);
    }
  } else {
    lee8<Ops, false>(rows, samples);
  }
}

}  // namespace kelodv::x86
