// The fast segment decoder's body, compiled once per instruction set: the
// portable build in segment/decode/decode_segment_fast.cpp and the AVX2 and
// AVX-512 builds in kernels/x86/ (flagless variable shifts, wider vectors
// for the dequantisation). Everything here has internal
// linkage, so that each build keeps its own code.
//
// Three-pass segment decoding through 64-bit bit windows. Instead of keeping
// a position per area, the first pass copies every area's free bits once into
// its macroblock's leftover buffer, in area order; the later passes then read
// those buffers as plain bit streams.
#pragma once

#include <bit>
#include <cstring>

#include "engine/frame_layout.h"
#include "segment/decode/decode_segment.h"
#include "segment/decode/quant_tables.h"
#include "segment/decode/vlc_table.h"

namespace kelodv {
namespace {

inline std::uint64_t loadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

inline void storeBigEndian64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

// Classifies the code at the top of a window from its top 16 bits. Escapes
// become entries of the same shape as the table entries.
inline VlcFastEntry classifyTop16(std::uint32_t top16) {
  if (top16 < 0xF000) return VlcPrimaryTableFast[top16 >> 7];
  if (top16 < 0xFC00) return VlcSecondaryTableFast[(top16 >> 3) & 0x1FF];
  if (top16 < 0xFE00) return {13, static_cast<std::uint8_t>((top16 >> 3) & 0x3F), 0};
  const std::int16_t magnitude = static_cast<std::int16_t>((top16 >> 1) & 0xFF);
  return {16, 0, static_cast<std::int16_t>((top16 & 1) ? -magnitude : magnitude)};
}

// Amplitudes are stored as read; dequantiseBlock scales them once all passes
// are done.
inline void storeCoefficient(std::int16_t* block, std::int32_t index, std::int32_t amplitude) {
  block[index] = static_cast<std::int16_t>(amplitude);
}

inline void dequantiseBlock(std::int16_t* block, const std::uint16_t* scale) {
  for (int k = 0; k < 64; ++k) {
    block[k] = static_cast<std::int16_t>(
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(block[k])) * scale[k]);
  }
}

constexpr std::int32_t kLeftoverBytes = 96;

// A macroblock's free bits, bit-packed MSB first.
struct LeftoverBuffer {
  // Room for one 8-byte window load from any bit before the end.
  std::uint8_t bytes[kLeftoverBytes + 8];
  std::int32_t bitCount;
  std::int32_t readBit;  // bits consumed by passes 2 and 3

  void reset() {
    bitCount = 0;
    readBit = 0;
  }

  // Appends the top `count` (1..64) bits of v with one 8-byte store and one
  // byte store, without branches: the ninth byte is written whether or not
  // the bits reach it (a macroblock's free bits stay well below the buffer's
  // end). The bits after them are left 0.
  void append(std::uint64_t v, std::int32_t count) {
    const std::int32_t used = bitCount & 7;
    std::uint8_t* p = bytes + (bitCount >> 3);
    v &= ~std::uint64_t{0} << (64 - count);
    const std::uint64_t head = static_cast<std::uint64_t>(*p & (0xFF00u >> used)) << 56;
    storeBigEndian64(p, head | (v >> used));
    p[8] = static_cast<std::uint8_t>(((v << 1) << (63 - used)) >> 56);
    bitCount += count;
  }

  // The 96 bits of a 50 Mbit/s area that holds only free bits.
  void appendArea96(const std::uint8_t* p) {
    append(loadBigEndian64(p), 64);
    append(loadBigEndian64(p + 4) << 32, 32);
  }

  // Defines the bytes a window load past the last bit may touch. What they
  // hold never matters: a code is only taken when all its bits are real.
  void seal() { storeBigEndian64(bytes + ((bitCount + 7) >> 3), 0); }

  // 57..64 bits from `bit` on, most significant first.
  std::uint64_t windowAt(std::int32_t bit) const {
    return loadBigEndian64(bytes + (bit >> 3)) << (bit & 7);
  }

  std::int32_t bitsLeft() const { return bitCount - readBit; }
};

struct FastBlock {
  const std::uint16_t* scale;
  std::int32_t last;          // last coefficient index stored
  std::uint64_t pending;      // most significant first, the bits below them 0
  std::int32_t pendingCount;  // < 16
  bool finished;
  std::uint8_t faults;  // kSegmentCodePast63 once a code named a coefficient past 63
};

// Ended by a code other than end of block: it named a coefficient past 63.
inline bool endedPast63(std::uint32_t entry) {
  return ((entry >> 8) & 0xFF) != kVlcFastEndOfBlockRun;
}

// An entry as one word: length in bits 0..7, run in 8..15, amplitude above.
inline std::uint32_t packEntry(VlcFastEntry e) {
  return e.length | (std::uint32_t{e.run} << 8) |
         (static_cast<std::uint32_t>(static_cast<std::uint16_t>(e.amplitude)) << 16);
}
// Packed straight from the table with one load where the layout allows it.
inline std::uint32_t loadPacked(const VlcFastEntry* e) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t v;
    std::memcpy(&v, e, sizeof v);
    return v;
  } else {
    return packEntry(*e);
  }
}
// The code at the top of a window, packed.
inline std::uint32_t classifyPacked(std::uint64_t window) {
  const std::uint32_t top16 = static_cast<std::uint32_t>(window >> 48);
  if (top16 < 0xF000) return loadPacked(VlcPrimaryTableFast + (top16 >> 7));
  if (top16 < 0xFC00) return loadPacked(VlcSecondaryTableFast + ((top16 >> 3) & 0x1FF));
  return packEntry(classifyTop16(top16));
}
inline std::int32_t packedLength(std::uint32_t e) {
  return static_cast<std::int32_t>(e & 0xFF);
}
inline std::int32_t packedRun(std::uint32_t e) {
  return static_cast<std::int32_t>((e >> 8) & 0xFF);
}
inline std::int32_t packedAmplitude(std::uint32_t e) {
  return static_cast<std::int16_t>(e >> 16);
}

enum HomeEnd : std::int32_t { kHomeRunning, kHomeEnded, kHomeOutOfBits };

// Pass 1 of one block: where its home area left off.
struct HomeReader {
  std::uint64_t high;  // the unread area bits, most significant first
  std::uint64_t low;
  std::int32_t remaining;  // area bits in the window
  std::int32_t last;
  std::uint32_t entry;  // the code that ended the block (classifyPacked form)
  HomeEnd end;
  bool landed64;
};

// A block being decoded in its home area: a 128-bit window and the last
// index stored, counted over the segment (64 * block + index), so that the
// chain needs no block pointer.
struct HomeChain {
  std::uint64_t high;
  std::uint64_t low;
  std::intptr_t remaining;
  std::intptr_t last;
  std::intptr_t limit;  // 64 * block + 63
};

// The home areas of a segment's blocks, decoded as independent chains of
// codes (each code depends on the one before): a block that ends hands its
// chain to the next block, so the chains stay busy until the last blocks.
class HomeDecoder {
 public:
  HomeDecoder(HomeReader* readers, std::int32_t count, std::int16_t* coefficients)
      : readers_(readers), count_(count), coefficients_(coefficients) {}

  void run() {
    HomeChain a = load(0);
    HomeChain b = load(1);
    next_ = 2;
    pair(a, b);
  }

 private:
  HomeReader* readers_;
  std::int32_t count_;
  std::int32_t next_ = 0;
  std::int16_t* coefficients_;

  HomeChain load(std::int32_t b) const {
    const HomeReader& r = readers_[b];
    return {r.high, r.low, r.remaining, 64 * b + r.last, 64 * b + 63};
  }

  void save(const HomeChain& c) const {
    HomeReader& r = readers_[c.last >> 6];
    r.high = c.high;
    r.low = c.low;
    r.remaining = static_cast<std::int32_t>(c.remaining);
    r.last = static_cast<std::int32_t>(c.last & 63);
  }

  // One or two codes through one lookup: codes that fit the lookup, have
  // their bits in the area and name coefficients of the same block. False,
  // taking nothing, for anything else.
  bool fastStep(HomeChain& c) const {
    const VlcPairEntry& e = VlcPairFast[c.high >> (64 - kVlcLookupBits)];
    const std::intptr_t first = c.last + e.step1;
    const std::intptr_t index = first + e.step2;
    if (index > c.limit) return false;
    const std::intptr_t length = e.length;
    if (length > c.remaining) return false;
    coefficients_[first] = e.amplitude1;
    coefficients_[index] = e.amplitude2;
    // length is 1..16 here, lowShift 48..63.
    c.high = (c.high << length) | (c.low >> e.lowShift);
    c.low <<= length;
    c.remaining -= length;
    c.last = index;
    return true;
  }

  // Whatever fastStep left: one code the long way. False once the block is
  // finished or out of home bits.
  bool slowStep(HomeChain& c) const {
    const std::int32_t block = static_cast<std::int32_t>(c.last >> 6);
    HomeReader& r = readers_[block];
    const std::uint32_t e = classifyPacked(c.high);
    const std::int32_t length = packedLength(e);
    if (length > c.remaining) {
      // Also at the area's end (remaining 0).
      r.end = kHomeOutOfBits;
      return false;
    }
    c.high = (c.high << length) | (c.low >> (64 - length));
    c.low <<= length;
    c.remaining -= length;
    const std::int32_t index =
        static_cast<std::int32_t>(c.last & 63) + packedRun(e) + 1;  // past 63 on end of block
    if (index > 63) {
      if (index != 64) {
        r.entry = e;
        r.end = kHomeEnded;
        return false;
      }
      // Lands on 64: nothing stored and the block goes on, its index staying
      // at 64, exactly as in the portable decoder.
      r.landed64 = true;
      c.last = 64 * block + 63;
      return true;
    }
    c.last = 64 * block + index;
    coefficients_[c.last] = static_cast<std::int16_t>(packedAmplitude(e));
    return true;
  }

  // One code of the chain; once its block is done, the chain takes the next
  // block. False when there is none.
  bool advance(HomeChain& c) {
    if (fastStep(c) || slowStep(c)) return true;
    save(c);
    if (next_ == count_) return false;
    c = load(next_++);
    return true;
  }

  void pair(HomeChain& a, HomeChain& b) {
    for (;;) {
      if (!advance(a)) {
        while (advance(b)) {
        }
        return;
      }
      if (!advance(b)) {
        while (advance(a)) {
        }
        return;
      }
    }
  }
};

void startHome(const std::uint8_t* area, std::int32_t areaBits, std::int16_t* block, HomeReader& r,
               FastBlock& state, std::uint32_t& modes, std::int32_t blockNumber, std::int32_t qno) {
  // Home areas are 10 or 14 bytes: the low half is the area's last 8 bytes
  // with those already in the high half shifted out.
  const std::int32_t areaBytes = areaBits >> 3;
  const std::uint64_t high = loadBigEndian64(area + 1);
  const std::uint64_t low = loadBigEndian64(area + areaBytes - 8) << (8 * (17 - areaBytes));
  // The rest of the header (DC, mode and class) is 4 bits.
  r.high = (high << 4) | (low >> 60);
  r.low = low << 4;
  r.remaining = areaBits - 12;

  const std::int32_t dc = static_cast<std::int8_t>(area[0]) * 2 + (area[1] >> 7);
  const std::int32_t mode = (area[1] >> 6) & 1;
  const std::int32_t blockClass = (area[1] >> 4) & 3;
  modes |= static_cast<std::uint32_t>(mode) << blockNumber;
  state.scale = DequantScaleFast[QuantTableIndex[qno][4 * mode + blockClass]];
  storeCoefficient(block, 0, dc);
  r.last = 0;
  r.entry = 0;
  r.end = kHomeRunning;
  r.landed64 = false;
}

// Records how the block left its home area; a finished block's spare bits
// go to the macroblock's free bits.
[[gnu::always_inline]] inline void finishHome(const HomeReader& r, FastBlock& state,
                                              LeftoverBuffer& leftover) {
  const std::int32_t remaining = r.remaining;
  state.finished = false;
  state.faults = r.landed64 ? kSegmentCodePast63 : 0;
  if (r.end == kHomeOutOfBits) {
    state.last = r.last;
    state.pending = r.high & ~(~std::uint64_t{0} >> remaining);
    state.pendingCount = remaining;
    return;
  }
  if (endedPast63(r.entry)) state.faults |= kSegmentCodePast63;
  state.finished = true;
  if (remaining == 0) return;
  if (remaining > 64) {
    leftover.append(r.high, 64);
    leftover.append(r.low, remaining - 64);
  } else {
    leftover.append(r.high, remaining);
  }
}

// Passes 2 and 3: continues a block in a leftover buffer that has bits left,
// its pending bits read first. True when the block finished.
bool continueFast(FastBlock& state, std::int16_t* block, LeftoverBuffer& leftover) {
  const std::int32_t pendingCount = state.pendingCount;
  const std::int32_t end = leftover.bitCount;
  // pos counts bits of the buffer; the pending bits sit just before readBit.
  std::int32_t pos = leftover.readBit - pendingCount;
  std::uint64_t window = leftover.windowAt(leftover.readBit);
  std::int32_t valid = 64 - (leftover.readBit & 7);
  window = state.pending | (window >> pendingCount);
  std::int32_t last = state.last;
  for (;;) {
    // A refill comes at least 41 bits on, past the pending bits.
    if (valid < 16) {
      window = leftover.windowAt(pos);
      valid = 64 - (pos & 7);
    }
    // The common cases through one lookup, as in the first pass.
    const VlcPairEntry& e = VlcPairFast[window >> (64 - kVlcLookupBits)];
    const std::int32_t first = last + e.step1;
    const std::int32_t next = first + e.step2;
    const std::int32_t fits = e.length;
    if (next <= 63 && fits <= end - pos) {
      storeCoefficient(block, first, e.amplitude1);
      storeCoefficient(block, next, e.amplitude2);
      window <<= fits;
      valid -= fits;
      pos += fits;
      last = next;
      continue;
    }
    const std::uint32_t entry = classifyPacked(window);
    const std::int32_t length = packedLength(entry);
    const std::int32_t remaining = end - pos;
    if (length > remaining) {
      // remaining < 16: everything left becomes the pending bits.
      state.pending = window & ~(~std::uint64_t{0} >> remaining);
      state.pendingCount = remaining;
      state.last = last;
      leftover.readBit = end;
      return false;
    }
    window <<= length;
    valid -= length;
    pos += length;
    const std::int32_t index = last + packedRun(entry) + 1;
    if (index > 63) {
      if (index == 64) {
        // As in the first pass: nothing stored, the block goes on.
        state.faults |= kSegmentCodePast63;
        last = 63;
        continue;
      }
      if (endedPast63(entry)) state.faults |= kSegmentCodePast63;
      state.finished = true;
      leftover.readBit = pos;
      return true;
    }
    storeCoefficient(block, index, packedAmplitude(entry));
    last = index;
  }
}

// Pass 1 as two interleaved scalar chains; a build may bring its own pass
// with the same call, leaving the readers and coefficients exactly as this.
struct ScalarHomePass {
  static void run(HomeReader* homes, std::int32_t count, std::int16_t* coefficients,
                  const std::uint8_t* /*segment*/, const std::int32_t* /*areaStarts*/,
                  const std::int32_t* /*areaSizes*/, std::int32_t /*blocks*/) {
    HomeDecoder(homes, count, coefficients).run();
  }
};

// Fast paths must keep the portable decoder's result on any input: a code
// landing on index 64 is skipped and its block goes on, a block without an
// end keeps what it has, and codes are only taken when all their bits are
// real.
template <bool kCheck, class HomePass>
void decodeSegmentFastAs(const SegmentCoder& coder, const std::uint8_t* segment,
                         std::int16_t* coefficients, std::uint32_t* modeWord, SegmentCheck* check) {
  const std::int32_t blocks = coder.blocksPerMacroblock;
  const std::int32_t* areaStarts = coder.areaStarts;
  const std::int32_t* areaSizes = coder.areaSizes;
  const bool rate50 = coder.rate == kRate50;
  LeftoverBuffer leftovers[kMacroblocksPerSegment];
  FastBlock states[kMacroblocksPerSegment][6];
  // Per macroblock, bit j set while block j has not ended: the later passes
  // visit just those, with no test per finished block.
  std::uint32_t unfinished[kMacroblocksPerSegment] = {};
  std::uint32_t modes = 0;
  *modeWord = 0;

  HomeReader homes[kSegmentBlocks];
  for (std::int32_t i = 0; i < kMacroblocksPerSegment; ++i) {
    const std::uint8_t* dif = segment + kDifBlockBytes * i;
    const std::int32_t qno = dif[3] & 0xF;
    for (std::int32_t j = 0; j < blocks; ++j) {
      const std::int32_t b = blocks * i + j;
      startHome(dif + 3 + areaStarts[j], areaSizes[j], coefficients + 64 * b, homes[b],
                states[i][j], modes, b, qno);
    }
  }
  HomePass::run(homes, blocks * kMacroblocksPerSegment, coefficients, segment, areaStarts,
                areaSizes, blocks);

  for (std::int32_t i = 0; i < kMacroblocksPerSegment; ++i) {
    const std::uint8_t* dif = segment + kDifBlockBytes * i;
    LeftoverBuffer& leftover = leftovers[i];
    leftover.reset();
    for (std::int32_t j = 0; j < blocks; ++j) {
      const HomeReader& home = homes[blocks * i + j];
      finishHome(home, states[i][j], leftover);
      if constexpr (kCheck) {
        const bool ended = states[i][j].finished;
        check->block[blocks * i + j] = static_cast<std::uint8_t>(
            (ended ? 0 : kSegmentContinued) | (states[i][j].faults ? kSegmentFaultAtHome : 0));
        check->homeEnd[blocks * i + j] = static_cast<std::uint8_t>(ended ? 64 : home.last + 1);
      }
      // Areas 4 and 5 of 50 Mbit/s hold only free bits; they follow areas 0 and 1.
      if (rate50 && j < 2) leftover.appendArea96(dif + 3 + areaStarts[4 + j]);
      unfinished[i] |= static_cast<std::uint32_t>(!states[i][j].finished) << j;
    }
    leftover.seal();

    for (std::uint32_t todo = unfinished[i]; todo != 0 && leftover.bitsLeft() > 0;
         todo &= todo - 1) {
      const std::int32_t j = std::countr_zero(todo);
      if (continueFast(states[i][j], coefficients + 64 * (blocks * i + j), leftover)) {
        unfinished[i] &= ~(1u << j);
      }
    }
  }

  for (std::int32_t i = 0; i < kMacroblocksPerSegment; ++i) {
    for (std::uint32_t todo = unfinished[i]; todo != 0; todo &= todo - 1) {
      const std::int32_t j = std::countr_zero(todo);
      FastBlock& state = states[i][j];
      if constexpr (kCheck) check->block[blocks * i + j] |= kSegmentSharedBits;
      std::int16_t* block = coefficients + 64 * (blocks * i + j);
      for (std::int32_t d = 0; d < kMacroblocksPerSegment && !state.finished; ++d) {
        if (leftovers[d].bitsLeft() > 0) continueFast(state, block, leftovers[d]);
      }
    }
  }

  for (std::int32_t i = 0; i < kMacroblocksPerSegment; ++i) {
    for (std::int32_t j = 0; j < blocks; ++j) {
      dequantiseBlock(coefficients + 64 * (blocks * i + j), states[i][j].scale);
    }
  }

  *modeWord = modes;
  if constexpr (kCheck) {
    for (std::int32_t i = 0; i < kMacroblocksPerSegment; ++i) {
      check->macroblock[i] = 0;
      for (std::int32_t j = 0; j < blocks; ++j) {
        std::uint8_t& flags = check->block[blocks * i + j];
        flags |= states[i][j].faults;
        if (!states[i][j].finished) flags |= kSegmentNoEnd;
        check->macroblock[i] |= flags;
      }
    }
  }
}

// check may be null: the plain decode.
template <class HomePass = ScalarHomePass>
void decodeSegmentFast(const SegmentCoder& coder, const std::uint8_t* segment,
                       std::int16_t* coefficients, std::uint32_t* modeWord, SegmentCheck* check) {
  if (check != nullptr) {
    decodeSegmentFastAs<true, HomePass>(coder, segment, coefficients, modeWord, check);
  } else {
    decodeSegmentFastAs<false, HomePass>(coder, segment, coefficients, modeWord, nullptr);
  }
}

}  // namespace
}  // namespace kelodv
