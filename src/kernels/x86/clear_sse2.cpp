// Mirrors clearSegmentBlocksReference and finishFrameReference (kernels/seams_reference.cpp).
#include <xmmintrin.h>

#include <cstddef>
#include <cstring>

#include "kernels/x86/kernels_x86.h"

// Only the 16-byte clear may use SSE registers: the other two routines also
// run on processors with AMD's extended MMX alone, whose prefetch and store
// fence they write out themselves.
#if defined(__i386__)
#define KELODV_SSE_ROUTINE __attribute__((target("sse")))
#else
#define KELODV_SSE_ROUTINE
#endif

namespace kelodv {
namespace {

constexpr int kSegmentBytes = 400;  // five DIF blocks

// The segment decoder reads these bytes right after the clear; fetching
// them with the non-temporal hint keeps the picture's lines in the cache.
inline void prefetchSegment(const std::uint8_t* segment) {
  for (int i = 0; i < kSegmentBytes; i += 32)
    __asm__ volatile("prefetchnta %0" : : "m"(segment[i]));
}

}  // namespace

KELODV_SSE_ROUTINE void clearSegmentBlocksSse(void* buffer, std::int32_t byteCount,
                                              const std::uint8_t* segment) {
  prefetchSegment(segment);
  if (byteCount <= 0) return;
  const std::size_t bytes = static_cast<std::size_t>(byteCount);
  auto* out = static_cast<float*>(buffer);
  if ((reinterpret_cast<std::uintptr_t>(buffer) & 15) != 0) {
    std::memset(buffer, 0, bytes);
    return;
  }
  const __m128 zero = _mm_setzero_ps();
  const std::size_t whole = bytes & ~std::size_t{31};
  for (std::size_t i = 0; i < whole / 4; i += 8) {
    _mm_store_ps(out + i, zero);
    _mm_store_ps(out + i + 4, zero);
  }
  std::memset(static_cast<std::uint8_t*>(buffer) + whole, 0, bytes - whole);
}

void clearSegmentBlocksByteString(void* buffer, std::int32_t byteCount,
                                  const std::uint8_t* segment) {
  prefetchSegment(segment);
  if (byteCount <= 0) return;
  void* out = buffer;
  std::size_t count = static_cast<std::size_t>(byteCount);
  __asm__ volatile("rep stosb" : "+D"(out), "+c"(count) : "a"(0) : "memory");
}

// The kernels leave no 64-bit vector state behind, so ordering the frame's
// stores is all the frame end needs.
void finishFrameStoreFence() {
  __asm__ volatile("sfence" : : : "memory");
}

}  // namespace kelodv
