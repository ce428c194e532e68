// Block quantisation and coding, portable form: one coefficient at a time,
// the bit string stored in 32-bit big-endian words.
#include <cstdint>

#include "segment/decode/segment_coder.h"
#include "segment/encode/block_code.h"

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

BlockCodeResult SegmentCoder::codeBlock(std::int32_t blockIndex, std::int32_t qno,
                                        std::int32_t blockClass, const std::int16_t* coefficients,
                                        std::int32_t mode) {
  WordWriter32 writer{blockBitBuffers[blockIndex].bytes};
  writer.put(encode::blockHeader(coefficients[0], blockClass, mode), encode::kBlockHeaderBits);
  writer.total = 0;
  BlockCodeResult result = encode::walkQuantised(
      coefficients, encode::quantShifts(qno, blockClass, mode),
      [&](int run, unsigned a, bool negative) { encode::emitPair(writer, run, a, negative); });
  writer.put(encode::kEndOfBlockCode, encode::kEndOfBlockBits);
  writer.finish();
  result.acBits = writer.total;
  blockBitCount[blockIndex] = result.acBits + encode::kBlockHeaderBits;
  return result;
}

BlockCodeResult SegmentCoder::countBlockBits(const std::int16_t* coefficients, std::int32_t qno,
                                             std::int32_t blockClass, std::int32_t mode) const {
  int bits = encode::kEndOfBlockBits;
  BlockCodeResult result =
      encode::walkQuantised(coefficients, encode::quantShifts(qno, blockClass, mode),
                            [&](int run, unsigned a, bool) { bits += encode::pairBits(run, a); });
  result.acBits = bits;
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
