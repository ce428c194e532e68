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
#include "segment/encode/rd_tables.h"

namespace kelodv {

using encode::QuantisedBlock;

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

// Collects code words and stores them as whole 64-bit big-endian words; the
// rest of the last word is zero.
struct WordWriter64 {
  std::uint8_t* const start;
  std::uint8_t* out = start;
  std::uint64_t window = 0;
  int free = 64;  // bits of the window still to fill

  void put(std::uint32_t bits, int length) {
    if (length < free) [[likely]] {
      window = (window << length) | bits;
      free -= length;
      return;
    }
    const int spill = length - free;
    window = (window << free) | (static_cast<std::uint64_t>(bits) >> spill);
    store(window);
    // The bits above the spilled ones are shifted out before the next store.
    window = bits;
    free = 64 - spill;
  }
  void store(std::uint64_t w) {
    const std::uint8_t bytes[8] = {
        static_cast<std::uint8_t>(w >> 56), static_cast<std::uint8_t>(w >> 48),
        static_cast<std::uint8_t>(w >> 40), static_cast<std::uint8_t>(w >> 32),
        static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16),
        static_cast<std::uint8_t>(w >> 8),  static_cast<std::uint8_t>(w)};
    std::memcpy(out, bytes, 8);
    out += 8;
  }
  int length() const { return 8 * static_cast<int>(out - start) + 64 - free; }
  void finish() {
    if (free < 64) store(window << free);
    free = 64;
  }
};

}  // namespace

// One look-up per pair in the tabulated pairBits: no branch on the pair.
std::int32_t encode::countQuantised(const QuantisedBlock& q) {
  const auto& length = rdSetup().pairBits;
  int bits = kEndOfBlockBits;
  forEachNonzero(q, [&](int run, unsigned a, int) { bits += length[run][a]; });
  return bits;
}

namespace {

// The direct code of every (amplitude, run) pair, indexed by amplitude << 6
// | run, as two tables so that neither needs unpacking: the length (0 where
// the pair takes an escape) and the bits with sign bit 0. Only the rows of
// amplitudes 1..22 are ever nonzero, so the rest stays out of the cache.
struct DirectCodes {
  std::uint8_t length[256 << 6] = {};
  std::uint16_t bits[256 << 6] = {};

  // From the code tables, which are built before any encoder runs.
  DirectCodes() {
    for (unsigned a = 1; a < 256; ++a) {
      for (int run = 0; run <= VlcMaxRun[a]; ++run) {
        const auto packed = static_cast<std::uint32_t>(VlcPackedCode[run][a]);
        const unsigned index = (a << 6) | static_cast<unsigned>(run);
        length[index] = static_cast<std::uint8_t>(packed >> 16);
        bits[index] = static_cast<std::uint16_t>(packed);
      }
    }
  }
};

const DirectCodes& directCodes() {
  static const DirectCodes codes;
  return codes;
}

}  // namespace

std::int32_t encode::codeQuantised(SegmentCoder& coder, std::int32_t blockIndex,
                                   std::int32_t blockClass, std::int32_t mode,
                                   const std::int16_t* coefficients, const QuantisedBlock& q) {
  const DirectCodes& direct = directCodes();
  WordWriter64 writer{coder.blockBitBuffers[blockIndex].bytes};
  writer.put(blockHeader(coefficients[0], blockClass, mode), kBlockHeaderBits);
  unsigned next = 1;  // scan index after the last pair
  for (std::uint64_t bits = q.nonzero; bits != 0; bits &= bits - 1) {
    const unsigned k = static_cast<unsigned>(std::countr_zero(bits));
    const unsigned a = q.magnitude[k];
    const unsigned run = k - next;
    next = k + 1;
    const std::uint32_t sign = static_cast<std::uint16_t>(coefficients[k]) >> 15;
    const unsigned index = (a << 6) | run;
    const int length = direct.length[index];
    if (length != 0) [[likely]] {
      writer.put(direct.bits[index] | sign, length);
    } else {
      emitPair(writer, static_cast<int>(run), a, sign != 0);
    }
  }
  writer.put(kEndOfBlockCode, kEndOfBlockBits);
  const int acBits = writer.length() - kBlockHeaderBits;
  writer.finish();
  coder.blockBitCount[blockIndex] = acBits + kBlockHeaderBits;
  return acBits;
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
