#include "segment/decode/segment_coder.h"

namespace kelodv {

void SegmentCoder::decodeVideoSegment(const std::uint8_t* /*segment*/,
                                      std::int16_t* /*coefficients*/,
                                      std::uint32_t* modeWord) const {
  *modeWord = 0;
}

}  // namespace kelodv
