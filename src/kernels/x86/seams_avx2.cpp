// Mirrors smoothMacroblockSeamsReference (kernels/seams_reference.cpp), byte for byte.
#include <immintrin.h>

#include "kernels/x86/kernels_x86.h"
#include "kernels/x86/seams_x86.h"

namespace kelodv {
namespace {

struct Avx2 {
  using T = __m256i;
  static constexpr int kBytes = 32;
  static constexpr bool kRoundingHighMultiply = true;
  static T set32(std::int32_t v) { return _mm256_set1_epi32(v); }
  static T add32(T a, T b) { return _mm256_add_epi32(a, b); }
  static T madd16(T a, T b) { return _mm256_madd_epi16(a, b); }
  static T bitAnd(T a, T b) { return _mm256_and_si256(a, b); }
  static T bitOr(T a, T b) { return _mm256_or_si256(a, b); }
  static T bitXor(T a, T b) { return _mm256_xor_si256(a, b); }
  template <int N>
  static T shiftLeft32(T a) {
    return _mm256_slli_epi32(a, N);
  }
  template <int N>
  static T shiftRight32(T a) {
    return _mm256_srli_epi32(a, N);
  }
  template <int N>
  static T shiftArith32(T a) {
    return _mm256_srai_epi32(a, N);
  }
  template <int N>
  static T shiftBytes(T a) {
    return _mm256_srli_si256(a, N);
  }
  static T packs32(T a, T b) { return _mm256_packs_epi32(a, b); }
  static T packus16(T a, T b) { return _mm256_packus_epi16(a, b); }
  static T unpacklo8(T a, T b) { return _mm256_unpacklo_epi8(a, b); }
  static T unpacklo16(T a, T b) { return _mm256_unpacklo_epi16(a, b); }
  static T unpacklo32(T a, T b) { return _mm256_unpacklo_epi32(a, b); }
  static T unpackhi32(T a, T b) { return _mm256_unpackhi_epi32(a, b); }
  static T unpacklo64(T a, T b) { return _mm256_unpacklo_epi64(a, b); }
  static T unpackhi64(T a, T b) { return _mm256_unpackhi_epi64(a, b); }
  static T avg8(T a, T b) { return _mm256_avg_epu8(a, b); }
  static T load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
  static void store(std::uint8_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<T*>(p), v); }
  static T bitAndNot(T a, T b) { return _mm256_andnot_si256(a, b); }
  static T add16(T a, T b) { return _mm256_add_epi16(a, b); }
  static T sub16(T a, T b) { return _mm256_sub_epi16(a, b); }
  static T mulhrs16(T a, T b) { return _mm256_mulhrs_epi16(a, b); }
  static T subsU16(T a, T b) { return _mm256_subs_epu16(a, b); }
  static T mullo16(T a, T b) { return _mm256_mullo_epi16(a, b); }
  static T mulhiU16(T a, T b) { return _mm256_mulhi_epu16(a, b); }
  template <int N>
  static T shiftRight16(T a) {
    return _mm256_srli_epi16(a, N);
  }
  static T unpackhi8(T a, T b) { return _mm256_unpackhi_epi8(a, b); }
  // One 16-byte place per 128-bit lane: at[0] and at[4].
  static T gatherLanes(std::uint8_t* const* at) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(at[4]),
                               reinterpret_cast<const __m128i*>(at[0]));
  }
  static void scatterLanes(std::uint8_t* const* at, T v) {
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(at[4]), reinterpret_cast<__m128i*>(at[0]), v);
  }
};

}  // namespace

void smoothMacroblockSeamsAvx2(const ColorSetup* cs, std::uint8_t* base) {
  x86::Seams<Avx2>::smooth(cs, base);
}

void expandDeferredSeamPixelsAvx2(const ColorSetup* cs, std::uint8_t* base) {
  x86::Seams<Avx2>::expandDeferred(cs, base);
}

}  // namespace kelodv
