// Mirrors clearSegmentBlocksReference (kernels/seams_reference.cpp).
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "kernels/x86/kernels_x86.h"

namespace kelodv {

void clearSegmentBlocksAvx2(void* buffer, std::int32_t byteCount, const std::uint8_t* segment) {
  // The segment decoder reads these bytes right after the clear; the
  // non-temporal hint keeps the picture's lines in the cache.
  const auto* bytes = reinterpret_cast<const char*>(segment);
  for (int i = 0; i < 400; i += 64) _mm_prefetch(bytes + i, _MM_HINT_NTA);
  _mm_prefetch(bytes + 399, _MM_HINT_NTA);
  if (byteCount <= 0) return;
  const std::size_t count = static_cast<std::size_t>(byteCount);
  auto* out = static_cast<std::uint8_t*>(buffer);
  // Half as many stores as 16-byte ones: the clear ran at the store port's
  // rate.
  const __m256i zero = _mm256_setzero_si256();
  const std::size_t whole = count & ~std::size_t{63};
  for (std::size_t i = 0; i < whole; i += 64) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32), zero);
  }
  std::memset(out + whole, 0, count - whole);
}

}  // namespace kelodv
