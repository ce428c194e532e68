// Block quantisation and coding, fast form: the shifts are read once per
// area, the block is quantised by the kernel table's routine, the
// nonzero magnitudes are visited through a 64-bit mask and the bit string is
// stored in 64-bit big-endian words.
#include <bit>
#include <cstdint>
#include <cstring>

#include "segment/decode/segment_coder.h"
#include "segment/encode/block_code.h"
#include "segment/encode/fast_block.h"
#include "segment/encode/word_writer.h"

namespace kelodv {

using encode::QuantisedBlock;
using encode::WordWriter64;

void encode::quantiseFast(const std::int16_t* coefficients, std::int32_t qno,
                          std::int32_t blockClass, std::int32_t mode, QuantisedBlock* q) {
  const std::uint8_t* table = encode::quantShifts(qno, blockClass, mode);
  // The tables are constant over each area.
  const std::int32_t shift[4] = {table[1], table[6], table[21], table[44]};
  const QuantiseFigures f = Kernels.quantiseBlock(coefficients, shift, q->magnitude, &q->nonzero);
  q->figures.nonzeroCount = f.nonzeroCount;
  q->figures.zeroedMagnitude = f.zeroedMagnitude;
  q->figures.acBits = 0;
}

QuantiseFigures quantiseBlockReference(const std::int16_t* coefficients,
                                       const std::int32_t shift[4], std::uint8_t magnitude[64],
                                       std::uint64_t* nonzero) {
  std::uint64_t nonzeroBefore = 0;
  std::uint64_t nonzeroAfter = 0;
  int zeroed = 0;
  magnitude[0] = 0;
  for (int area = 0; area < 4; ++area) {
    const unsigned s = static_cast<unsigned>(shift[area]);
    for (int k = kAreaFirstScan[area]; k < kAreaFirstScan[area + 1]; ++k) {
      const std::int16_t c = coefficients[k];
      const unsigned a = encode::quantiseMagnitude(c, s);
      magnitude[k] = static_cast<std::uint8_t>(a);
      if (c != 0) nonzeroBefore |= std::uint64_t{1} << k;
      if (a != 0) {
        nonzeroAfter |= std::uint64_t{1} << k;
      } else {
        zeroed += c < 0 ? -c : c;
      }
    }
  }
  *nonzero = nonzeroAfter;
  return {std::popcount(nonzeroBefore), zeroed};
}

namespace {

// Calls onPair(run, magnitude, scan index) for every nonzero magnitude.
template <class OnPair>
inline void forEachNonzero(const QuantisedBlock& q, OnPair&& onPair) {
  int previous = 0;
  for (std::uint64_t bits = q.nonzero; bits != 0; bits &= bits - 1) {
    const int k = std::countr_zero(bits);
    onPair(k - previous - 1, q.magnitude[k], k);
    previous = k;
  }
}

}  // namespace

std::int32_t encode::countQuantised(const QuantisedBlock& q) {
  int bits = kEndOfBlockBits;
  forEachNonzero(q, [&](int run, unsigned a, int) { bits += pairBits(run, a); });
  return bits;
}

std::int32_t codeQuantisedBlockReference(const std::int16_t* coefficients,
                                         const std::uint8_t magnitude[64], std::uint64_t nonzero,
                                         std::uint32_t header, const PairCodeSetup*,
                                         std::uint8_t* out) {
  WordWriter64 writer{out};
  writer.put(header, encode::kBlockHeaderBits);
  int previous = 0;
  for (std::uint64_t bits = nonzero; bits != 0; bits &= bits - 1) {
    const int k = std::countr_zero(bits);
    encode::emitPair(writer, k - previous - 1, magnitude[k], coefficients[k] < 0);
    previous = k;
  }
  writer.put(encode::kEndOfBlockCode, encode::kEndOfBlockBits);
  const int length = writer.length();
  writer.finish();
  return length;
}

PairCodeSetup encode::PairCodes;

void encode::buildPairCodes() {
  // Collects one pair's words into a single code.
  struct Joiner {
    std::uint64_t code = 0;
    int length = 0;
    void put(std::uint32_t bits, int n) {
      code = (code << n) | bits;
      length += n;
    }
  };
  for (int run = 0; run < 63; ++run) {
    for (int column = 1; column < kPairCodeColumns; ++column) {
      Joiner j;
      emitPair(j, run, static_cast<unsigned>(column), false);
      std::uint64_t entry = static_cast<unsigned>(j.length);
      // From 32 up the escape carries the amplitude itself.
      if (column == kPairCodeColumns - 1) {
        j.code ^= std::uint64_t{32} << 1;
        entry |= kPairCodeTakesAmplitude;
      }
      PairCodes.code[run * kPairCodeColumns + column] = (j.code << 32) | entry;
    }
  }
}

std::int32_t encode::codeQuantised(SegmentCoder& coder, std::int32_t blockIndex,
                                   std::int32_t blockClass, std::int32_t mode,
                                   const std::int16_t* coefficients, const QuantisedBlock& q) {
  const std::int32_t length = Kernels.codeQuantisedBlock(
      coefficients, q.magnitude, q.nonzero, blockHeader(coefficients[0], blockClass, mode),
      &PairCodes, coder.blockBitBuffers[blockIndex].bytes);
  coder.blockBitCount[blockIndex] = length;
  return length - kBlockHeaderBits;
}

BlockCodeResult FastSegmentCoder::codeBlock(std::int32_t blockIndex, std::int32_t qno,
                                            std::int32_t blockClass,
                                            const std::int16_t* coefficients, std::int32_t mode) {
  QuantisedBlock q;
  encode::quantiseFast(coefficients, qno, blockClass, mode, &q);
  BlockCodeResult result = q.figures;
  result.acBits = encode::codeQuantised(*this, blockIndex, blockClass, mode, coefficients, q);
  return result;
}

BlockCodeResult FastSegmentCoder::countBlockBits(const std::int16_t* coefficients, std::int32_t qno,
                                                 std::int32_t blockClass, std::int32_t mode) const {
  QuantisedBlock q;
  encode::quantiseFast(coefficients, qno, blockClass, mode, &q);
  BlockCodeResult result = q.figures;
  result.acBits = encode::countQuantised(q);
  return result;
}

void FastSegmentCoder::recodeBlockFast(std::int32_t macroblock, std::int32_t block,
                                       const std::int16_t* coefficients, std::int32_t mode) {
  const MacroblockCodingState& state = macroblockStates[macroblock];
  FastSegmentCoder::codeBlock(macroblock * 6 + block, state.qno, state.blockClass[block],
                              coefficients, mode);
}

}  // namespace kelodv
