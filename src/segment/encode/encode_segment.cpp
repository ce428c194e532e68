// Rate control of one video segment.
#include "segment/decode/segment_coder.h"

namespace kelodv {

void SegmentCoder::encodeVideoSegment(std::uint8_t*, const std::int16_t*, const std::int32_t*,
                                      std::int32_t, const LargeCoefficientCount*,
                                      const std::int32_t*) {}

void FastSegmentCoder::encodeVideoSegment(std::uint8_t*, const std::int16_t*, const std::int32_t*,
                                          std::int32_t, const LargeCoefficientCount*,
                                          const std::int32_t*) {}

}  // namespace kelodv
