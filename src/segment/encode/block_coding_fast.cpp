// Block quantisation and coding, fast form: the shifts are read once per
// area, eight coefficients are quantised at a time where SSE2 is there, the
// nonzero magnitudes are visited through a 64-bit mask and the bit string is
// stored in 64-bit big-endian words.
#include <bit>
#include <cstdint>
#include <cstring>

#include "segment/decode/segment_coder.h"
#include "segment/encode/block_code.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelodv {

namespace {

struct QuantisedBlock {
  alignas(16) std::uint16_t magnitude[64];
  std::uint64_t nonzero;  // bit k: magnitude[k] != 0 (k >= 1)
  BlockCodeResult figures;
};

void quantiseFast(const std::int16_t* coefficients, std::int32_t qno, std::int32_t blockClass,
                  std::int32_t mode, QuantisedBlock* q) {
  const std::uint8_t* table = encode::quantShifts(qno, blockClass, mode);
  // The tables are constant over each area.
  const int shift[4] = {table[1], table[6], table[21], table[44]};
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
  // Lanes of each group of eight scan indices that fall in each area; lane 0
  // of group 0 is the DC and belongs to none.
  struct Piece {
    int group, area;
    alignas(16) std::int16_t lanes[8];
  };
  alignas(16) static constexpr Piece kPieces[] = {
      {0, 0, {0, -1, -1, -1, -1, -1, 0, 0}},    {0, 1, {0, 0, 0, 0, 0, 0, -1, -1}},
      {1, 1, {-1, -1, -1, -1, -1, -1, -1, -1}}, {2, 1, {-1, -1, -1, -1, -1, 0, 0, 0}},
      {2, 2, {0, 0, 0, 0, 0, -1, -1, -1}},      {3, 2, {-1, -1, -1, -1, -1, -1, -1, -1}},
      {4, 2, {-1, -1, -1, -1, -1, -1, -1, -1}}, {5, 2, {-1, -1, -1, 0, 0, 0, 0, 0}},
      {5, 3, {0, 0, 0, -1, -1, -1, -1, -1}},    {6, 3, {-1, -1, -1, -1, -1, -1, -1, -1}},
      {7, 3, {-1, -1, -1, -1, -1, -1, -1, -1}}};
  const __m128i shiftCount[4] = {_mm_cvtsi32_si128(shift[0]), _mm_cvtsi32_si128(shift[1]),
                                 _mm_cvtsi32_si128(shift[2]), _mm_cvtsi32_si128(shift[3])};
  const __m128i zero = _mm_setzero_si128();
  const __m128i limit = _mm_set1_epi16(static_cast<short>(encode::kMaxAmplitude));
  __m128i zeroedSum = zero;
  std::uint64_t nonzeroBefore = 0;
  std::uint64_t nonzeroAfter = 0;
  int piece = 0;
  for (int g = 0; g < 8; ++g) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * g));
    // max(c, -c) read as unsigned is |c|, also for -32768.
    const __m128i mag = _mm_max_epi16(c, _mm_sub_epi16(zero, c));
    __m128i m = zero;
    for (; piece < 11 && kPieces[piece].group == g; ++piece) {
      const __m128i laneMask =
          _mm_load_si128(reinterpret_cast<const __m128i*>(kPieces[piece].lanes));
      const __m128i shifted = _mm_srl_epi16(mag, shiftCount[kPieces[piece].area]);
      m = _mm_or_si128(m, _mm_and_si128(shifted, laneMask));
    }
    // min(m, 255) without an unsigned 16-bit min.
    m = _mm_sub_epi16(m, _mm_subs_epu16(m, limit));
    _mm_store_si128(reinterpret_cast<__m128i*>(q->magnitude + 8 * g), m);
    const __m128i isZeroBefore = _mm_cmpeq_epi16(c, zero);
    const __m128i isZeroAfter = _mm_cmpeq_epi16(m, zero);
    // Zeroed magnitudes are below 2^5, so 16-bit lane sums cannot overflow.
    __m128i zeroedLanes = _mm_andnot_si128(isZeroBefore, _mm_and_si128(isZeroAfter, mag));
    if (g == 0)
      zeroedLanes = _mm_and_si128(zeroedLanes, _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
    zeroedSum = _mm_add_epi16(zeroedSum, zeroedLanes);
    const unsigned before =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(isZeroBefore, zero)) & 0xFF);
    const unsigned after =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(isZeroAfter, zero)) & 0xFF);
    nonzeroBefore |= static_cast<std::uint64_t>(~before & 0xFFu) << (8 * g);
    nonzeroAfter |= static_cast<std::uint64_t>(~after & 0xFFu) << (8 * g);
  }
  // The DC lane is no AC coefficient.
  nonzeroBefore &= ~std::uint64_t{1};
  nonzeroAfter &= ~std::uint64_t{1};
  alignas(16) std::uint16_t sums[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), zeroedSum);
  int zeroed = 0;
  for (const std::uint16_t s : sums) zeroed += s;
  q->figures.zeroedMagnitude = zeroed;
  q->figures.nonzeroCount = std::popcount(nonzeroBefore);
  q->nonzero = nonzeroAfter;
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
      q->magnitude[k] = static_cast<std::uint16_t>(a);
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

// Calls onPair(run, magnitude, scan index) for every nonzero magnitude.
template <class OnPair>
inline void forEachPair(const QuantisedBlock& q, OnPair&& onPair) {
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
  std::uint8_t* out;
  std::uint64_t window = 0;
  int count = 0;
  int total = 0;

  void put(std::uint32_t bits, int length) {
    total += length;
    const int room = 64 - count;
    if (length < room) {
      window = (window << length) | bits;
      count += length;
      return;
    }
    const int spill = length - room;
    window = (window << room) | (static_cast<std::uint64_t>(bits) >> spill);
    store(window);
    window = spill == 0 ? 0 : bits & ((1u << spill) - 1u);
    count = spill;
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
  void finish() {
    if (count > 0) store(window << (64 - count));
    count = 0;
  }
};

}  // namespace

BlockCodeResult FastSegmentCoder::codeBlock(std::int32_t blockIndex, std::int32_t qno,
                                            std::int32_t blockClass,
                                            const std::int16_t* coefficients, std::int32_t mode) {
  QuantisedBlock q;
  quantiseFast(coefficients, qno, blockClass, mode, &q);
  WordWriter64 writer{blockBitBuffers[blockIndex].bytes};
  writer.put(encode::blockHeader(coefficients[0], blockClass, mode), encode::kBlockHeaderBits);
  writer.total = 0;
  forEachPair(q, [&](int run, unsigned a, int k) {
    encode::emitPair(writer, run, a, coefficients[k] < 0);
  });
  writer.put(encode::kEndOfBlockCode, encode::kEndOfBlockBits);
  const int acBits = writer.total;
  writer.finish();
  blockBitCount[blockIndex] = acBits + encode::kBlockHeaderBits;
  BlockCodeResult result = q.figures;
  result.acBits = acBits;
  return result;
}

BlockCodeResult FastSegmentCoder::countBlockBits(const std::int16_t* coefficients, std::int32_t qno,
                                                 std::int32_t blockClass, std::int32_t mode) const {
  QuantisedBlock q;
  quantiseFast(coefficients, qno, blockClass, mode, &q);
  int bits = encode::kEndOfBlockBits;
  forEachPair(q, [&](int run, unsigned a, int) { bits += encode::pairBits(run, a); });
  BlockCodeResult result = q.figures;
  result.acBits = bits;
  return result;
}

void FastSegmentCoder::recodeBlockFast(std::int32_t macroblock, std::int32_t block,
                                       const std::int16_t* coefficients, std::int32_t mode) {
  const MacroblockCodingState& state = macroblockStates[macroblock];
  FastSegmentCoder::codeBlock(macroblock * 6 + block, state.qno, state.blockClass[block],
                              coefficients, mode);
}

}  // namespace kelodv
