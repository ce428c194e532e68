// First choice of QNO and classes for a video segment.
#include "segment/decode/segment_coder.h"

namespace kelodv {

void SegmentCoder::findAreaPeaks(const std::int16_t*, AreaPeaks*) const {}

void FastSegmentCoder::findAreaPeaks(const std::int16_t* blocks, AreaPeaks* peaks) const {
  SegmentCoder::findAreaPeaks(blocks, peaks);
}

void SegmentCoder::classifySegment(const LargeCoefficientCount*, const std::int32_t*,
                                   std::int32_t[5], std::int32_t[30], const AreaPeaks*) {}

}  // namespace kelodv
