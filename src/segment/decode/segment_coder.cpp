#include "segment/decode/segment_coder.h"

#include <new>

#include "kelodv/codec.h"
#include "segment/decode/quant_tables.h"

namespace kelodv {

SegmentCoder::SegmentCoder(std::int32_t rate) : rate(0) {
  setRate(rate);
  accumulatorWidth = 32;
}

SegmentCoder::~SegmentCoder() = default;

void SegmentCoder::setRate(std::int32_t newRate) {
  if (newRate == rate) return;
  rate = newRate;
  if (newRate == kRate50) {
    blocksPerMacroblock = 4;
    areaStarts = BlockAreaStarts50;
    areaSizes = BlockAreaSizes50;
  } else {
    // Any other value configures the 25 Mbit/s layout.
    blocksPerMacroblock = 6;
    areaStarts = BlockAreaStarts25;
    areaSizes = BlockAreaSizes25;
  }
  areasPerMacroblock = 6;
  for (MacroblockCodingState& state : macroblockStates) {
    state.sta = -1;
    state.qno = -1;
  }
}

FastSegmentCoder::~FastSegmentCoder() = default;

SegmentCoder* createPortableSegmentCoder(std::int32_t rate) {
  return new (std::nothrow) SegmentCoder(rate);
}

SegmentCoder* createFastSegmentCoder(std::int32_t rate) {
  return new (std::nothrow) FastSegmentCoder(rate);
}

SegmentCoder* createSegmentCoder(std::int32_t rate) {
  // The processor features are only known once the kernels are chosen.
  if (!Kernels.selected) return nullptr;
  return Kernels.createSegmentCoder(rate);
}

}  // namespace kelodv
