// Accelerated segment clear, seam post-pass and frame end.
#pragma once

#include <cstdint>

namespace kelodv {

struct ColorSetup;

#if defined(__x86_64__) || defined(__i386__)
// clearSegmentBlocks with 16-byte stores, on processors with MMX and SSE;
// and with a byte-string store, for AMD's extended MMX. Both prefetch the
// segment's 400 bytes past the cache. A buffer that is not 16-byte aligned
// or a length that is not a multiple of 32 still clears correctly.
void clearSegmentBlocksSse(void* buffer, std::int32_t byteCount, const std::uint8_t* segment);
void clearSegmentBlocksByteString(void* buffer, std::int32_t byteCount,
                                  const std::uint8_t* segment);

// smoothMacroblockSeams on processors with SSE2: the reference's bytes
// exactly, for 2-byte and 4-byte pixels.
void smoothMacroblockSeamsSse2(const ColorSetup* cs, std::uint8_t* base);

// finishFrame with a store fence, which both conditions of the 64-bit tier
// provide: the frame's stores are ordered before the caller reads it.
void finishFrameStoreFence();
#endif

}  // namespace kelodv
