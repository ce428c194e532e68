// Block quantisation and coding.
#include "segment/decode/segment_coder.h"

namespace kelodv {

BlockCodeResult SegmentCoder::codeBlock(std::int32_t, std::int32_t, std::int32_t,
                                        const std::int16_t*, std::int32_t) {
  return {};
}

BlockCodeResult SegmentCoder::countBlockBits(const std::int16_t*, std::int32_t, std::int32_t,
                                             std::int32_t) const {
  return {};
}

void SegmentCoder::recodeBlock(std::int32_t, std::int32_t, const std::int16_t*, std::int32_t) {}

}  // namespace kelodv
