// The portable block coder in two steps, quantising into pairs and then
// counting or coding them, so that the rate control can code a block for a
// class it has counted without quantising it again.
#pragma once

#include <cstdint>

#include "segment/decode/segment_coder.h"
#include "segment/encode/block_code.h"

namespace kelodv::encode {

// AC bits of the code of q, end of block included.
std::int32_t countPairs(const QuantisedPairs& q);

// Codes q, quantised for blockClass and mode, after the header with `dc`
// into the coder's bit buffer blockIndex and its blockBitCount; returns the
// AC bits.
std::int32_t codePairs(SegmentCoder& coder, std::int32_t blockIndex, std::int32_t blockClass,
                       std::int32_t mode, std::int16_t dc, const QuantisedPairs& q);

}  // namespace kelodv::encode
