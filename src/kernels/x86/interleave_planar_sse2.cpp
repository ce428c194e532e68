// Mirrors interleavePlanarReference (kernels/input_reference.cpp), byte for byte.
#include <emmintrin.h>

#include <cstring>

#include "kernels/input_samples.h"
#include "kernels/x86/kernels_x86.h"

namespace kelodv {

namespace {

// The next n bytes (n <= 8) in the low lanes; nothing past them is read.
inline __m128i loadLow(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, static_cast<std::size_t>(n));
  return _mm_cvtsi64_si128(static_cast<long long>(v));
}

}  // namespace

void interleavePlanarSse2(const PlanarRows* rows, std::int32_t lines, std::int32_t pairs,
                          std::int32_t pairsPerChroma, std::uint8_t* dst,
                          std::ptrdiff_t dstStride) {
  const int wholePairs = pairs & ~7;
  for (int l = 0; l < lines; ++l) {
    const std::uint8_t* y = rows->y[l];
    const std::uint8_t* cb = rows->cb[l];
    const std::uint8_t* cr = rows->cr[l];
    std::uint8_t* d = dst + l * dstStride;
    // Eight pairs at a time: sixteen luma bytes, and eight or four chroma
    // bytes of each plane, which a doubled chroma repeats for two pairs.
    for (int p = 0; p < wholePairs; p += 8) {
      const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * p));
      __m128i chroma;
      if (pairsPerChroma == 1) {
        chroma = _mm_unpacklo_epi8(loadLow(cb + p, 8), loadLow(cr + p, 8));
      } else {
        chroma = _mm_unpacklo_epi8(loadLow(cb + p / 2, 4), loadLow(cr + p / 2, 4));
        chroma = _mm_unpacklo_epi16(chroma, chroma);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * p), _mm_unpacklo_epi8(luma, chroma));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * p + 16), _mm_unpackhi_epi8(luma, chroma));
    }
    interleavePlanarPairs(y, cb, cr, wholePairs, pairs, pairsPerChroma, d);
  }
}

}  // namespace kelodv
