// The fast block coder in two steps, quantising and then counting or coding,
// so that the rate control can code a block for a class it has counted
// without quantising it again.
#pragma once

#include <cstdint>

#include "segment/decode/segment_coder.h"

namespace kelodv::encode {

struct QuantisedBlock {
  alignas(16) std::uint8_t magnitude[64];  // quantised AC magnitudes, 0 at the DC
  std::uint64_t nonzero;                   // bit k: magnitude[k] != 0
  BlockCodeResult figures;                 // nonzeroCount and zeroedMagnitude
};

void quantiseFast(const std::int16_t* coefficients, std::int32_t qno, std::int32_t blockClass,
                  std::int32_t mode, QuantisedBlock* q);

// AC bits of the code of q, end of block included.
std::int32_t countQuantised(const QuantisedBlock& q);

// Codes q, quantised for blockClass and mode, into the coder's bit buffer
// blockIndex and its blockBitCount; returns the AC bits. Any coder's
// buffers take it: the bit strings are the same.
std::int32_t codeQuantised(SegmentCoder& coder, std::int32_t blockIndex, std::int32_t blockClass,
                           std::int32_t mode, const std::int16_t* coefficients,
                           const QuantisedBlock& q);

}  // namespace kelodv::encode
