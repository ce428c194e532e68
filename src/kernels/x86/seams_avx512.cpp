// Mirrors smoothMacroblockSeamsReference (kernels/seams_reference.cpp), byte for byte.
// First, so that its settings hold for every header using the intrinsics.
#include "kernels/x86/avx512_intrinsics.h"

#include "kernels/x86/kernels_x86.h"
#include "kernels/x86/seams_x86.h"

namespace kelodv {
namespace {

struct Avx512 {
  using T = __m512i;
  static constexpr int kBytes = 64;
  static constexpr bool kRoundingHighMultiply = true;
  static T set32(std::int32_t v) { return _mm512_set1_epi32(v); }
  static T add32(T a, T b) { return _mm512_add_epi32(a, b); }
  static T madd16(T a, T b) { return _mm512_madd_epi16(a, b); }
  static T bitAnd(T a, T b) { return _mm512_and_si512(a, b); }
  static T bitOr(T a, T b) { return _mm512_or_si512(a, b); }
  static T bitXor(T a, T b) { return _mm512_xor_si512(a, b); }
  template <int N>
  static T shiftLeft32(T a) {
    return _mm512_slli_epi32(a, N);
  }
  template <int N>
  static T shiftRight32(T a) {
    return _mm512_srli_epi32(a, N);
  }
  template <int N>
  static T shiftArith32(T a) {
    return _mm512_srai_epi32(a, N);
  }
  template <int N>
  static T shiftBytes(T a) {
    return _mm512_bsrli_epi128(a, N);
  }
  static T packs32(T a, T b) { return _mm512_packs_epi32(a, b); }
  static T packus16(T a, T b) { return _mm512_packus_epi16(a, b); }
  static T unpacklo8(T a, T b) { return _mm512_unpacklo_epi8(a, b); }
  static T unpacklo16(T a, T b) { return _mm512_unpacklo_epi16(a, b); }
  static T unpacklo32(T a, T b) { return _mm512_unpacklo_epi32(a, b); }
  static T unpackhi32(T a, T b) { return _mm512_unpackhi_epi32(a, b); }
  static T unpacklo64(T a, T b) { return _mm512_unpacklo_epi64(a, b); }
  static T unpackhi64(T a, T b) { return _mm512_unpackhi_epi64(a, b); }
  static T avg8(T a, T b) { return _mm512_avg_epu8(a, b); }
  static T load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  static void store(std::uint8_t* p, T v) { _mm512_storeu_si512(p, v); }
  static T bitAndNot(T a, T b) { return _mm512_andnot_si512(a, b); }
  static T add16(T a, T b) { return _mm512_add_epi16(a, b); }
  static T sub16(T a, T b) { return _mm512_sub_epi16(a, b); }
  static T mulhrs16(T a, T b) { return _mm512_mulhrs_epi16(a, b); }
  static T unpackhi8(T a, T b) { return _mm512_unpackhi_epi8(a, b); }
  // One 16-byte place per 128-bit lane: at[0], at[4], at[8] and at[12].
  static T gatherLanes(std::uint8_t* const* at) {
    const auto place = [&](int i) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[4 * i]));
    };
    const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(place(0)), place(1), 1);
    const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(place(2)), place(3), 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
  }
  static void scatterLanes(std::uint8_t* const* at, T v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at[0]), _mm512_castsi512_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at[4]), _mm512_extracti32x4_epi32(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at[8]), _mm512_extracti32x4_epi32(v, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at[12]), _mm512_extracti32x4_epi32(v, 3));
  }
};

}  // namespace

void expandDeferredSeamPixelsAvx512(const ColorSetup* cs, std::uint8_t* base) {
  // 4:1:1 lines have 22 seams, not a multiple of four lanes.
  if (!cs->decode420) {
    expandDeferredSeamPixelsAvx2(cs, base);
    return;
  }
  x86::Seams<Avx512>::expandDeferred(cs, base);
}

void smoothMacroblockSeamsAvx512(const ColorSetup* cs, std::uint8_t* base) {
  // 4:2:0 2-byte lines are 22.5 vectors of 64 bytes.
  if (cs->decode420 && cs->decodeTwoByte) {
    smoothMacroblockSeamsAvx2(cs, base);
    return;
  }
  x86::Seams<Avx512>::smooth(cs, base);
}

}  // namespace kelodv
