#include "segment/decode/segment_coder.h"

namespace kelodv {

void FastSegmentCoder::decodeVideoSegment(const std::uint8_t* segment, std::int16_t* coefficients,
                                          std::uint32_t* modeWord) const {
  SegmentCoder::decodeVideoSegment(segment, coefficients, modeWord);
}

}  // namespace kelodv
