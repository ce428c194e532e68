// Bit writer of the segment encoder.
#include "segment/decode/segment_coder.h"

namespace kelodv {

std::uint8_t* SegmentCoder::blockBitBuffer(std::int32_t macroblock, std::int32_t block) {
  return blockBitBuffers[macroblock * blocksPerMacroblock + block].bytes;
}

void SegmentCoder::writeBits(int n) {
  bitPosition += n;
}

int SegmentCoder::copyBits(const std::uint8_t*, std::int32_t, std::uint8_t* destination,
                           std::int32_t destinationBit, std::int32_t count) {
  output = destination;
  bitPosition = destinationBit + count;
  return 1;
}

}  // namespace kelodv
