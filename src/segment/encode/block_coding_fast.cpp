// Block quantisation and coding through 64-bit windows.
#include "segment/decode/segment_coder.h"

namespace kelodv {

BlockCodeResult FastSegmentCoder::codeBlock(std::int32_t, std::int32_t, std::int32_t,
                                            const std::int16_t*, std::int32_t) {
  return {};
}

BlockCodeResult FastSegmentCoder::countBlockBits(const std::int16_t*, std::int32_t, std::int32_t,
                                                 std::int32_t) const {
  return {};
}

void FastSegmentCoder::recodeBlockFast(std::int32_t, std::int32_t, const std::int16_t*,
                                       std::int32_t) {}

}  // namespace kelodv
