// Block quantisation and coding, portable form: one coefficient at a time,
// the bit string stored in 32-bit big-endian words.
#include <cstdint>

#include "segment/decode/segment_coder.h"
#include "segment/encode/block_code.h"
#include "segment/encode/portable_block.h"

namespace kelodv {

namespace {

// Collects code words and stores them as whole 32-bit words, MSB first; the
// rest of the last word is zero.
struct WordWriter32 {
  std::uint8_t* out;
  std::uint64_t pending = 0;
  int pendingCount = 0;
  int total = 0;

  void put(std::uint32_t bits, int length) {
    pending = (pending << length) | bits;
    pendingCount += length;
    total += length;
    if (pendingCount >= 32) {
      pendingCount -= 32;
      storeWord(static_cast<std::uint32_t>(pending >> pendingCount));
    }
  }
  void storeWord(std::uint32_t w) {
    out[0] = static_cast<std::uint8_t>(w >> 24);
    out[1] = static_cast<std::uint8_t>(w >> 16);
    out[2] = static_cast<std::uint8_t>(w >> 8);
    out[3] = static_cast<std::uint8_t>(w);
    out += 4;
  }
  void finish() {
    if (pendingCount > 0) {
      storeWord(static_cast<std::uint32_t>(pending << (32 - pendingCount)));
      pendingCount = 0;
    }
  }
};

}  // namespace

std::int32_t encode::countPairs(const QuantisedPairs& q) {
  int bits = kEndOfBlockBits;
  forEachPair(q, [&](int run, unsigned a, bool) { bits += pairBits(run, a); });
  return bits;
}

std::int32_t encode::codePairs(SegmentCoder& coder, std::int32_t blockIndex,
                               std::int32_t blockClass, std::int32_t mode, std::int16_t dc,
                               const QuantisedPairs& q) {
  WordWriter32 writer{coder.blockBitBuffers[blockIndex].bytes};
  writer.put(blockHeader(dc, blockClass, mode), kBlockHeaderBits);
  writer.total = 0;
  forEachPair(q, [&](int run, unsigned a, bool negative) { emitPair(writer, run, a, negative); });
  writer.put(kEndOfBlockCode, kEndOfBlockBits);
  writer.finish();
  coder.blockBitCount[blockIndex] = writer.total + kBlockHeaderBits;
  return writer.total;
}

BlockCodeResult SegmentCoder::codeBlock(std::int32_t blockIndex, std::int32_t qno,
                                        std::int32_t blockClass, const std::int16_t* coefficients,
                                        std::int32_t mode) {
  encode::QuantisedPairs q;
  encode::gatherPairs(coefficients, encode::quantShifts(qno, blockClass, mode), &q);
  BlockCodeResult result = q.figures;
  result.acBits = encode::codePairs(*this, blockIndex, blockClass, mode, coefficients[0], q);
  return result;
}

BlockCodeResult SegmentCoder::countBlockBits(const std::int16_t* coefficients, std::int32_t qno,
                                             std::int32_t blockClass, std::int32_t mode) const {
  encode::QuantisedPairs q;
  encode::gatherPairs(coefficients, encode::quantShifts(qno, blockClass, mode), &q);
  BlockCodeResult result = q.figures;
  result.acBits = encode::countPairs(q);
  return result;
}

// No length limit: a block string is at most 12 + 63 * 29 + 4 = 1843 bits
// (231 bytes), far inside its 880-byte buffer. A cap at 880 bits would only
// change which bits a segment that overflows anyway loses; without it the
// portable and the fast coder write the same strings.
void SegmentCoder::recodeBlock(std::int32_t macroblock, std::int32_t block,
                               const std::int16_t* coefficients, std::int32_t mode) {
  const MacroblockCodingState& state = macroblockStates[macroblock];
  SegmentCoder::codeBlock(macroblock * 6 + block, state.qno, state.blockClass[block], coefficients,
                          mode);
}

}  // namespace kelodv
