// The fast segment decoder, portable build.
#include "segment/decode/decode_segment_fast_tmpl.h"

namespace kelodv {

void FastSegmentCoder::decodeVideoSegment(const std::uint8_t* segment, std::int16_t* coefficients,
                                          std::uint32_t* modeWord) const {
  decodeSegmentFast(*this, segment, coefficients, modeWord, nullptr);
}

void FastSegmentCoder::decodeVideoSegmentChecked(const std::uint8_t* segment,
                                                 std::int16_t* coefficients,
                                                 std::uint32_t* modeWord,
                                                 SegmentCheck* check) const {
  decodeSegmentFast(*this, segment, coefficients, modeWord, check);
}

}  // namespace kelodv
