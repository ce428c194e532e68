// Block quantisation and coding, fast form: the shifts are read once per
// area, eight coefficients are quantised at a time where SSE2 is there, the
// nonzero magnitudes are visited through a 64-bit mask and the bit string is
// stored in 64-bit big-endian words.
#include <bit>
#include <cstdint>
#include <cstring>

#include "segment/decode/segment_coder.h"
#include "segment/encode/block_code.h"
#include "segment/encode/fast_block.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelodv {

using encode::QuantisedBlock;

void encode::quantiseFast(const std::int16_t* coefficients, std::int32_t qno,
                          std::int32_t blockClass, std::int32_t mode, QuantisedBlock* q) {
  const std::uint8_t* table = encode::quantShifts(qno, blockClass, mode);
  // The tables are constant over each area.
  const int shift[4] = {table[1], table[6], table[21], table[44]};
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i limit = _mm_set1_epi16(static_cast<short>(encode::kMaxAmplitude));
  const __m128i s0 = _mm_cvtsi32_si128(shift[0]), s1 = _mm_cvtsi32_si128(shift[1]),
                s2 = _mm_cvtsi32_si128(shift[2]), s3 = _mm_cvtsi32_si128(shift[3]);
  __m128i mag[8];
  for (int g = 0; g < 8; ++g) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * g));
    // max(c, -c) read as unsigned is |c|, also for -32768.
    mag[g] = _mm_max_epi16(c, _mm_sub_epi16(zero, c));
  }
  // The DC lane is no AC coefficient: as a zero it drops out of every figure.
  mag[0] = _mm_and_si128(mag[0], _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
  // Groups of eight scan indices 0, 2 and 5 straddle two areas (lanes 0..5,
  // 0..4 and 0..2 in the first); the others lie in one.
  const auto split = [](__m128i v, __m128i firstLanes, __m128i firstShift, __m128i secondShift) {
    return _mm_or_si128(_mm_and_si128(firstLanes, _mm_srl_epi16(v, firstShift)),
                        _mm_andnot_si128(firstLanes, _mm_srl_epi16(v, secondShift)));
  };
  __m128i m[8];
  m[0] = split(mag[0], _mm_set_epi16(0, 0, -1, -1, -1, -1, -1, -1), s0, s1);
  m[1] = _mm_srl_epi16(mag[1], s1);
  m[2] = split(mag[2], _mm_set_epi16(0, 0, 0, -1, -1, -1, -1, -1), s1, s2);
  m[3] = _mm_srl_epi16(mag[3], s2);
  m[4] = _mm_srl_epi16(mag[4], s2);
  m[5] = split(mag[5], _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1), s2, s3);
  m[6] = _mm_srl_epi16(mag[6], s3);
  m[7] = _mm_srl_epi16(mag[7], s3);
  __m128i zeroedSum = zero, zeroLanes = zero;
  std::uint64_t zeroAfter = 0;
  for (int g = 0; g < 8; g += 2) {
    __m128i a[2], isZero[2];
    for (int h = 0; h < 2; ++h) {
      // min(m, 255) without an unsigned 16-bit min.
      a[h] = _mm_sub_epi16(m[g + h], _mm_subs_epu16(m[g + h], limit));
      isZero[h] = _mm_cmpeq_epi16(a[h], zero);
      // Magnitudes that quantise to zero are below 2^5, so 16-bit lane sums
      // cannot overflow; zero inputs add nothing.
      zeroedSum = _mm_add_epi16(zeroedSum, _mm_and_si128(isZero[h], mag[g + h]));
      zeroLanes = _mm_sub_epi16(zeroLanes, _mm_cmpeq_epi16(mag[g + h], zero));
    }
    // Magnitudes are at most 255 now, so the byte packing is exact.
    _mm_store_si128(reinterpret_cast<__m128i*>(q->magnitude + 8 * g), _mm_packus_epi16(a[0], a[1]));
    zeroAfter |= static_cast<std::uint64_t>(static_cast<unsigned>(
                     _mm_movemask_epi8(_mm_packs_epi16(isZero[0], isZero[1]))))
                 << (8 * g);
  }
  const __m128i ones = _mm_set1_epi16(1);
  const auto total = [](__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
  };
  q->figures.zeroedMagnitude = total(_mm_madd_epi16(zeroedSum, ones));
  q->figures.nonzeroCount = 64 - total(_mm_madd_epi16(zeroLanes, ones));
  q->nonzero = ~zeroAfter;
#else
  std::uint64_t nonzeroBefore = 0;
  std::uint64_t nonzeroAfter = 0;
  int zeroed = 0;
  q->magnitude[0] = 0;
  for (int area = 0; area < 4; ++area) {
    const unsigned s = static_cast<unsigned>(shift[area]);
    for (int k = kAreaFirstScan[area]; k < kAreaFirstScan[area + 1]; ++k) {
      const std::int16_t c = coefficients[k];
      const unsigned a = encode::quantiseMagnitude(c, s);
      q->magnitude[k] = static_cast<std::uint8_t>(a);
      if (c != 0) nonzeroBefore |= std::uint64_t{1} << k;
      if (a != 0) {
        nonzeroAfter |= std::uint64_t{1} << k;
      } else {
        zeroed += c < 0 ? -c : c;
      }
    }
  }
  q->figures.zeroedMagnitude = zeroed;
  q->figures.nonzeroCount = std::popcount(nonzeroBefore);
  q->nonzero = nonzeroAfter;
#endif
  q->figures.acBits = 0;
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
    if (length < free) {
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

std::int32_t encode::countQuantised(const QuantisedBlock& q) {
  int bits = kEndOfBlockBits;
  forEachNonzero(q, [&](int run, unsigned a, int) { bits += pairBits(run, a); });
  return bits;
}

std::int32_t encode::codeQuantised(SegmentCoder& coder, std::int32_t blockIndex,
                                   std::int32_t blockClass, std::int32_t mode,
                                   const std::int16_t* coefficients, const QuantisedBlock& q) {
  WordWriter64 writer{coder.blockBitBuffers[blockIndex].bytes};
  writer.put(blockHeader(coefficients[0], blockClass, mode), kBlockHeaderBits);
  forEachNonzero(
      q, [&](int run, unsigned a, int k) { emitPair(writer, run, a, coefficients[k] < 0); });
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
