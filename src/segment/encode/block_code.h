// The one code choice of the block coders: how a (run, amplitude) pair of
// quantised AC coefficients becomes code words, and what it costs. Shared by
// the portable and the fast coders so that a count always equals the length
// of the code written.
#pragma once

#include <cstdint>

#include "segment/decode/quant_tables.h"
#include "segment/decode/segment_coder.h"
#include "segment/decode/vlc_table.h"

namespace kelodv::encode {

inline constexpr std::uint32_t kEndOfBlockCode = 0x6;  // "0110"
inline constexpr int kEndOfBlockBits = 4;
inline constexpr int kBlockHeaderBits = 12;
// Quantised magnitudes are held to the 8-bit amplitude escape. In-contract
// input never comes near it (AC below 1024 and class 3 for anything above
// 255); the clamp only keeps table lookups in range for input that breaks
// that contract.
inline constexpr unsigned kMaxAmplitude = 255;

// Number of the shift table for a block, from the macroblock's QNO and the
// block's class and DCT mode; a count depends on nothing else.
inline std::int32_t quantTableNumber(std::int32_t qno, std::int32_t blockClass, std::int32_t mode) {
  const int column = 4 * (mode != 0 ? 1 : 0) + (blockClass & 3);
  return QuantTableIndex[qno & 15][column];
}

inline const std::uint8_t* quantShifts(std::int32_t qno, std::int32_t blockClass,
                                       std::int32_t mode) {
  return QuantShiftTable[quantTableNumber(qno, blockClass, mode)];
}

// DC modulo 512, the mode bit and the class.
inline std::uint32_t blockHeader(std::int16_t dc, std::int32_t blockClass, std::int32_t mode) {
  return ((static_cast<std::uint32_t>(dc) & 0x1FFu) << 3) | ((mode != 0 ? 1u : 0u) << 2) |
         static_cast<std::uint32_t>(blockClass & 3);
}

inline unsigned quantiseMagnitude(std::int16_t c, unsigned shift) {
  const unsigned m = static_cast<unsigned>(c < 0 ? -static_cast<int>(c) : c) >> shift;
  return m < kMaxAmplitude ? m : kMaxAmplitude;
}

// Emits the code words of `a` (1..255, sign `negative`) after `run` zeros
// (0..62) through writer.put(bits, length).
template <class Writer>
inline void emitPair(Writer& writer, int run, unsigned a, bool negative) {
  const std::uint32_t sign = negative ? 1u : 0u;
  if (run <= VlcMaxRun[a]) {
    const std::uint32_t packed = static_cast<std::uint32_t>(VlcPackedCode[run][a]);
    writer.put((packed & 0xFFFFu) | sign, static_cast<int>(packed >> 16));
    return;
  }
  if (run >= 7) {
    writer.put((0x7Eu << 6) | static_cast<std::uint32_t>(run - 1), 13);  // "1111110" + run - 1
  } else if (run > 0) {
    const std::uint32_t packed = static_cast<std::uint32_t>(VlcPackedCode[run - 1][0]);
    writer.put(packed & 0xFFFFu, static_cast<int>(packed >> 16));
  }
  if (a >= 23) {
    writer.put((0x7Fu << 9) | (a << 1) | sign, 16);  // "1111111" + 8-bit amplitude + sign
  } else {
    const std::uint32_t packed = static_cast<std::uint32_t>(VlcPackedCode[0][a]);
    writer.put((packed & 0xFFFFu) | sign, static_cast<int>(packed >> 16));
  }
}

// Bits emitPair writes for the same pair.
inline int pairBits(int run, unsigned a) {
  if (a <= 24) {
    return run <= 15 ? VlcCodeLength[run][a] : VlcCodeLength[0][a] + 13;
  }
  if (run == 0) return 16;
  return run <= 15 ? VlcCodeLength[run - 1][0] + 16 : 29;
}

// The AC coefficients of a block quantised with one shift table, as the
// (run, magnitude, sign) pairs of the nonzero results in scan order, with
// the figures, which count every AC coefficient that is nonzero before
// quantisation.
struct QuantisedPairs {
  std::uint16_t pair[63];  // run << 9 | magnitude << 1 | sign
  std::int32_t count;
  BlockCodeResult figures;
};

// The pairs are gathered without a branch on the coefficients, whose zeros
// fall too irregularly to predict.
inline void gatherPairs(const std::int16_t* coefficients, const std::uint8_t* shifts,
                        QuantisedPairs* q) {
  BlockCodeResult figures{0, 0, 0};
  // Zeros after the last nonzero coefficient add to no figure and code to
  // nothing; in smooth pictures they are most of the block.
  int end = 64;
  while (end > 1 && coefficients[end - 1] == 0) --end;
  int count = 0;
  unsigned run = 0;
  for (int k = 1; k < end; ++k) {
    const std::int16_t c = coefficients[k];
    const unsigned magnitude = static_cast<unsigned>(c < 0 ? -c : c);
    const unsigned shifted = magnitude >> shifts[k];
    const unsigned a = shifted < kMaxAmplitude ? shifted : kMaxAmplitude;
    // Masks by arithmetic (magnitudes are below 2^31), so that the loop
    // stays branch-free: kept is 1 when a is nonzero, dropped all ones
    // when it is zero.
    const unsigned kept = (0u - a) >> 31;
    const unsigned dropped = kept - 1u;
    figures.nonzeroCount += static_cast<std::int32_t>((0u - magnitude) >> 31);
    figures.zeroedMagnitude += static_cast<std::int32_t>(magnitude & dropped);
    q->pair[count] = static_cast<std::uint16_t>((run << 9) | (a << 1) | (c < 0 ? 1u : 0u));
    count += static_cast<int>(kept);
    run = (run + 1u) & dropped;
  }
  q->count = count;
  q->figures = figures;
}

// Calls onPair(run, magnitude, negative) for every pair.
template <class OnPair>
inline void forEachPair(const QuantisedPairs& q, OnPair&& onPair) {
  for (int p = 0; p < q.count; ++p) {
    const unsigned pair = q.pair[p];
    onPair(static_cast<int>(pair >> 9), (pair >> 1) & 0xFFu, (pair & 1u) != 0);
  }
}

}  // namespace kelodv::encode
