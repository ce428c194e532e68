// Bit copy of the fast segment packer: the same destination bits as
// SegmentCoder::copyBits, 56 at a time, and no writer state.
#pragma once

#include <cstdint>

namespace kelodv {

// Copies source bits sourceBit .. sourceBit + count - 1 onto destination
// bits destinationBit .. destinationBit + count - 1, MSB first; every other
// destination bit keeps its value. Both sides are read in whole words, so
// without a branch on where the piece starts or ends within a byte: the
// source up to 8 bytes past the byte that holds its last copied bit (a
// block bit buffer always has that room), the destination up to 7, which
// are written back with their own values. Source and destination must not
// overlap.
void copyBitsWide(const std::uint8_t* source, std::int32_t sourceBit, std::uint8_t* destination,
                  std::int32_t destinationBit, std::int32_t count);

}  // namespace kelodv
