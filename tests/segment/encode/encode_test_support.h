// Helpers of the segment encoder tests.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "common/test_support.h"
#include "kelodv/codec.h"
#include "segment/decode/segment_coder.h"

namespace kelodv::encode_test {

// The fast coder reaches the kernel table, which is chosen first.
inline std::unique_ptr<SegmentCoder> newCoder(bool fast) {
  selectKernels();
  if (fast) return std::unique_ptr<SegmentCoder>(new (std::nothrow) FastSegmentCoder(kRate25));
  return std::unique_ptr<SegmentCoder>(new (std::nothrow) SegmentCoder(kRate25));
}

// Bits [first, first + count) of a byte string as '0' and '1'.
inline std::string bitText(const std::uint8_t* bytes, int first, int count) {
  std::string s;
  for (int i = first; i < first + count; ++i)
    s += ((bytes[i >> 3] >> (7 - (i & 7))) & 1) ? '1' : '0';
  return s;
}

enum class BlockKind { flat, sparse, smallNoise, mediumNoise, largeNoise, saturated, stripes };
inline constexpr BlockKind kBlockKinds[] = {
    BlockKind::flat,       BlockKind::sparse,    BlockKind::smallNoise, BlockKind::mediumNoise,
    BlockKind::largeNoise, BlockKind::saturated, BlockKind::stripes};

// One coefficient block in scan order with AC magnitudes below 1024, as the
// encode input delivers them.
inline void fillBlock(std::int16_t* block, BlockKind kind, test::Rng& rng) {
  block[0] = static_cast<std::int16_t>(rng.range(-256, 255));
  for (int k = 1; k < 64; ++k) {
    int v = 0;
    switch (kind) {
      case BlockKind::flat:
        v = 0;
        break;
      case BlockKind::sparse:
        v = rng.range(0, 9) == 0 ? rng.range(-40, 40) : 0;
        break;
      case BlockKind::smallNoise:
        v = rng.range(-6, 6);
        break;
      case BlockKind::mediumNoise:
        v = rng.range(-60, 60) * 6 / (k + 5);
        break;
      case BlockKind::largeNoise:
        v = rng.range(-1023, 1023);
        break;
      case BlockKind::saturated:
        v = rng.range(0, 1) ? 1023 : -1023;
        break;
      case BlockKind::stripes:
        v = (k % 7 == 3) ? rng.range(100, 400) * (k % 2 ? 1 : -1) : 0;
        break;
    }
    block[k] = static_cast<std::int16_t>(v);
  }
}

// AC magnitudes above 255.
inline std::int32_t largeCount(const std::int16_t* block) {
  std::int32_t n = 0;
  for (int k = 1; k < 64; ++k) n += (block[k] > 255 || block[k] < -255) ? 1 : 0;
  return n;
}

}  // namespace kelodv::encode_test
