// Mirrors smoothMacroblockSeamsReference (kernels/seams_reference.cpp), byte for byte.
#include <emmintrin.h>

#include "kernels/x86/kernels_x86.h"
#include "kernels/x86/seams_x86.h"

namespace kelodv {
namespace {

struct Sse2 {
  using T = __m128i;
  static constexpr int kBytes = 16;
  static constexpr bool kRoundingHighMultiply = false;
  static T set32(std::int32_t v) { return _mm_set1_epi32(v); }
  static T add32(T a, T b) { return _mm_add_epi32(a, b); }
  static T madd16(T a, T b) { return _mm_madd_epi16(a, b); }
  static T bitAnd(T a, T b) { return _mm_and_si128(a, b); }
  static T bitOr(T a, T b) { return _mm_or_si128(a, b); }
  static T bitXor(T a, T b) { return _mm_xor_si128(a, b); }
  template <int N>
  static T shiftLeft32(T a) {
    return _mm_slli_epi32(a, N);
  }
  template <int N>
  static T shiftRight32(T a) {
    return _mm_srli_epi32(a, N);
  }
  template <int N>
  static T shiftArith32(T a) {
    return _mm_srai_epi32(a, N);
  }
  template <int N>
  static T shiftBytes(T a) {
    return _mm_srli_si128(a, N);
  }
  static T packs32(T a, T b) { return _mm_packs_epi32(a, b); }
  static T packus16(T a, T b) { return _mm_packus_epi16(a, b); }
  static T unpacklo8(T a, T b) { return _mm_unpacklo_epi8(a, b); }
  static T unpacklo16(T a, T b) { return _mm_unpacklo_epi16(a, b); }
  static T unpacklo32(T a, T b) { return _mm_unpacklo_epi32(a, b); }
  static T unpackhi32(T a, T b) { return _mm_unpackhi_epi32(a, b); }
  static T unpacklo64(T a, T b) { return _mm_unpacklo_epi64(a, b); }
  static T unpackhi64(T a, T b) { return _mm_unpackhi_epi64(a, b); }
  static T avg8(T a, T b) { return _mm_avg_epu8(a, b); }
  static T load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const T*>(p)); }
  static void store(std::uint8_t* p, T v) { _mm_storeu_si128(reinterpret_cast<T*>(p), v); }
  static T bitAndNot(T a, T b) { return _mm_andnot_si128(a, b); }
  static T add16(T a, T b) { return _mm_add_epi16(a, b); }
  static T subsU16(T a, T b) { return _mm_subs_epu16(a, b); }
  static T mullo16(T a, T b) { return _mm_mullo_epi16(a, b); }
  static T mulhiU16(T a, T b) { return _mm_mulhi_epu16(a, b); }
  template <int N>
  static T shiftRight16(T a) {
    return _mm_srli_epi16(a, N);
  }
  static T unpackhi8(T a, T b) { return _mm_unpackhi_epi8(a, b); }
  // One 16-byte place per 128-bit lane: at[0].
  static T gatherLanes(std::uint8_t* const* at) { return load(at[0]); }
  static void scatterLanes(std::uint8_t* const* at, T v) { store(at[0], v); }
};

}  // namespace

void smoothMacroblockSeamsSse2(const ColorSetup* cs, std::uint8_t* base) {
  x86::Seams<Sse2>::smooth(cs, base);
}

void expandDeferredSeamPixelsSse2(const ColorSetup* cs, std::uint8_t* base) {
  x86::Seams<Sse2>::expandDeferred(cs, base);
}

}  // namespace kelodv
