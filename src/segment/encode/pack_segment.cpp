// Placement of block bit strings into the DIF blocks of a segment.
#include "segment/decode/segment_coder.h"

namespace kelodv {

int SegmentCoder::packSegment(std::uint8_t*) {
  return 1;
}

int FastSegmentCoder::packSegmentFast(std::uint8_t*) {
  return 1;
}

}  // namespace kelodv
