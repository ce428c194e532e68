// Mirrors outputMacroblockReference (kernels/output_reference.cpp) at every size, bit for bit.
#include <immintrin.h>

#include <cstdint>

#include "kernels/decode_order.h"
#include "kernels/idct.h"
#include "kernels/scan_orders.h"
#include "kernels/x86/idct_butterflies.h"
#include "kernels/x86/kernels_x86.h"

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
// has one lane per butterfly row. Per slot: the scan index whose coefficient
// lands there, and its multiplier (Q14, below 32768, so that a 16-bit
// multiply-add of the sign-extended coefficient gives the exact product).
struct ColumnRoute {
  alignas(32) std::int32_t prescale[64];
  std::uint8_t scanIndex[64];
};

constexpr ColumnRoute buildRoute(const std::uint8_t* scan, const std::int32_t* prescale,
                                 bool twoFour) {
  ColumnRoute route{};
  for (int k = 0; k < 64; ++k) {
    const int pos = scan[k] & 63;
    const int slot = 8 * butterflyColumn(pos) + butterflyRow(pos, twoFour);
    route.prescale[slot] = prescale[pos];
    route.scanIndex[slot] = static_cast<std::uint8_t>(k);
  }
  return route;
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
  // The scan order has no pattern a shuffle could follow: the coefficients
  // are routed one by one into the butterflies' order.
  alignas(32) std::int32_t routed[64];
  for (int i = 0; i < 64; ++i) routed[i] = block[route.scanIndex[i]];
  const __m256i round = _mm256_set1_epi32(16384);
  __m256i in[8];
  for (int c = 0; c < 8; ++c) {
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(routed + 8 * c));
    const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(route.prescale + 8 * c));
    in[c] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(v, m), round), 15);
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

// The prescale tables are constant-initialised, so these may read them.
const ColumnRoute kRoute88 = buildRoute(Zigzag88, IdctPrescale88, false);
const ColumnRoute kRoute248 = buildRoute(Scan248, IdctPrescale248, true);

void transformAll(const std::int16_t* blocks, std::uint32_t blockModes, std::int32_t offset,
                  BlockSamples samples[6]) {
  for (int b = 0; b < 6; ++b) {
    if ((blockModes >> b) & 1)
      inverseTransform<true>(blocks + 64 * b, kRoute248, offset, &samples[b]);
    else
      inverseTransform<false>(blocks + 64 * b, kRoute88, offset, &samples[b]);
  }
}

}  // namespace

void outputMacroblock2Avx2(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dst,
                           std::uint32_t blockModes, std::int32_t edge) {
  outputMacroblock2WithSse2(transformAll, blocks, cs, dst, blockModes, edge);
}

void outputMacroblock4Avx2(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dst,
                           std::uint32_t blockModes, std::int32_t edge) {
  outputMacroblock4WithSse2(transformAll, blocks, cs, dst, blockModes, edge);
}

}  // namespace kelodv
