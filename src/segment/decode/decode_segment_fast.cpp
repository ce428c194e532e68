// Three-pass segment decoding through 64-bit bit windows. Instead of keeping
// a position per area, the first pass copies every area's free bits once into
// its macroblock's leftover buffer, in area order; the later passes then read
// those buffers as plain bit streams.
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

// The first `count` (0..8) bytes at p, most significant first, zero after.
inline std::uint64_t loadBigEndianPartial(const std::uint8_t* p, std::int32_t count) {
  std::uint8_t bytes[8] = {};
  std::memcpy(bytes, p, static_cast<std::size_t>(count));
  return loadBigEndian64(bytes);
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

inline void storeCoefficient(std::int16_t* block, const std::int16_t* shifts, std::int32_t index,
                             std::int32_t amplitude) {
  block[index] = static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::uint32_t>(amplitude) << shifts[index]));
}

constexpr std::int32_t kLeftoverBytes = 96;

// A macroblock's free bits, bit-packed MSB first.
struct LeftoverBuffer {
  // Zero tail so that 8-byte window loads stay inside and read 0 past the end.
  std::uint8_t bytes[kLeftoverBytes + 8];
  std::int32_t bitCount;
  std::int32_t readBit;  // bits consumed by passes 2 and 3
  // Persistent window: the bits from readBit on, windowValid of them loaded.
  std::uint64_t window;
  std::int32_t windowValid;

  void reset() {
    bitCount = 0;
    readBit = 0;
    window = 0;
    windowValid = 0;
  }

  // Appends the top `count` (1..64) bits of v with one 8-byte store (and one
  // more byte when the bits straddle it).
  void append(std::uint64_t v, std::int32_t count) {
    const std::int32_t used = bitCount & 7;
    std::uint8_t* p = bytes + (bitCount >> 3);
    if (count < 64) v &= ~(~std::uint64_t{0} >> count);
    const std::uint64_t head =
        used == 0 ? 0 : static_cast<std::uint64_t>(*p & (0xFF00u >> used)) << 56;
    storeBigEndian64(p, head | (v >> used));
    if (used + count > 64) p[8] = static_cast<std::uint8_t>((v << (64 - used)) >> 56);
    bitCount += count;
  }

  void appendBytes(const std::uint8_t* p, std::int32_t count) {
    for (; count >= 8; p += 8, count -= 8) append(loadBigEndian64(p), 64);
    if (count > 0) append(loadBigEndianPartial(p, count), 8 * count);
  }

  // Clears everything after the last bit, ready for reading.
  void seal() {
    const std::int32_t used = (bitCount + 7) >> 3;
    std::memset(bytes + used, 0, sizeof bytes - static_cast<std::size_t>(used));
  }

  void refill() {
    const std::int32_t bit = readBit & 7;
    window = loadBigEndian64(bytes + (readBit >> 3)) << bit;
    windowValid = 64 - bit;
  }

  void consume(std::int32_t count) {
    window <<= count;
    windowValid -= count;
    readBit += count;
  }

  std::int32_t bitsLeft() const { return bitCount - readBit; }
};

struct FastBlock {
  const std::int16_t* shifts;
  std::int32_t last;  // last coefficient index stored
  std::uint32_t pending;
  std::int32_t pendingCount;  // < 16
  bool finished;
};

// Pass 1: the block's home area after byte 0 in a 128-bit window.
void decodeHomeFast(const std::uint8_t* area, std::int32_t areaBits, std::int16_t* block,
                    FastBlock& state, std::uint32_t& modes, std::int32_t blockNumber,
                    std::int32_t qno, LeftoverBuffer& leftover) {
  const std::int32_t areaBytes = areaBits >> 3;
  std::uint64_t high = loadBigEndian64(area + 1);
  std::uint64_t low = loadBigEndianPartial(area + 9, areaBytes - 9);
  std::int32_t remaining = areaBits - 8;

  const std::int32_t dc = static_cast<std::int8_t>(area[0]) * 2 + (area[1] >> 7);
  const std::int32_t mode = (area[1] >> 6) & 1;
  const std::int32_t blockClass = (area[1] >> 4) & 3;
  modes |= static_cast<std::uint32_t>(mode) << blockNumber;
  state.shifts = DequantShiftTable[QuantTableIndex[qno][4 * mode + blockClass]];
  state.last = -1;
  state.pending = 0;
  state.pendingCount = 0;
  state.finished = false;

  // The rest of the header is a pseudo-code of length 4 that stores the DC.
  VlcFastEntry entry = {4, 0, static_cast<std::int16_t>(dc)};
  for (;;) {
    high = (high << entry.length) | (low >> (64 - entry.length));
    low <<= entry.length;
    remaining -= entry.length;
    const std::int32_t index = state.last + entry.run + 1;  // past 63 on end of block
    if (index > 63) {
      if (index == 64 && remaining == 0) {
        // Ends exactly with the area: unfinished, so that its next code ends it.
        state.last = 63;
        return;
      }
      state.finished = true;
      break;
    }
    storeCoefficient(block, state.shifts, index, entry.amplitude);
    state.last = index;
    if (remaining == 0) return;
    entry = classifyTop16(static_cast<std::uint32_t>(high >> 48));
    if (entry.length > remaining) {
      state.pending = static_cast<std::uint32_t>(high >> (64 - remaining));
      state.pendingCount = remaining;
      return;
    }
  }

  // Finished with bits to spare: they go to the macroblock's free bits.
  if (remaining == 0) return;
  if (remaining > 64) {
    leftover.append(high, 64);
    leftover.append(low, remaining - 64);
  } else {
    leftover.append(high, remaining);
  }
}

// Passes 2 and 3: continues a block with its pending bits in front of the
// leftover buffer's window. True when the block finished.
bool continueFast(FastBlock& state, std::int16_t* block, LeftoverBuffer& leftover) {
  for (;;) {
    const std::int32_t available = leftover.bitsLeft();
    if (available == 0) return false;
    if (leftover.windowValid < 16) leftover.refill();
    std::uint64_t bits = leftover.window;
    const std::int32_t pendingCount = state.pendingCount;
    if (pendingCount > 0) {
      bits = (static_cast<std::uint64_t>(state.pending) << (64 - pendingCount)) |
             (bits >> pendingCount);
    }
    const VlcFastEntry entry = classifyTop16(static_cast<std::uint32_t>(bits >> 48));
    const std::int32_t total = pendingCount + available;
    if (entry.length > total) {
      // total < 16: everything left joins the pending bits.
      state.pending = static_cast<std::uint32_t>(bits >> (64 - total));
      state.pendingCount = total;
      leftover.consume(available);
      return false;
    }
    if (entry.length <= pendingCount) {
      state.pendingCount = pendingCount - entry.length;
      state.pending &= (1u << state.pendingCount) - 1;
    } else {
      state.pendingCount = 0;
      state.pending = 0;
      leftover.consume(entry.length - pendingCount);
    }
    const std::int32_t index = state.last + entry.run + 1;
    if (index > 63) {
      state.finished = true;
      return true;
    }
    storeCoefficient(block, state.shifts, index, entry.amplitude);
    state.last = index;
  }
}

}  // namespace

void FastSegmentCoder::decodeVideoSegment(const std::uint8_t* segment, std::int16_t* coefficients,
                                          std::uint32_t* modeWord) const {
  const std::int32_t blocks = blocksPerMacroblock;
  const bool rate50 = rate == kRate50;
  LeftoverBuffer leftovers[kMacroblocksPerSegment];
  FastBlock states[kMacroblocksPerSegment][6];
  std::int32_t finishedCount[kMacroblocksPerSegment] = {};
  std::uint32_t modes = 0;
  *modeWord = 0;

  for (std::int32_t i = 0; i < kMacroblocksPerSegment; ++i) {
    const std::uint8_t* dif = segment + kDifBlockBytes * i;
    const std::int32_t qno = dif[3] & 0xF;
    LeftoverBuffer& leftover = leftovers[i];
    leftover.reset();
    for (std::int32_t j = 0; j < blocks; ++j) {
      FastBlock& state = states[i][j];
      std::int16_t* block = coefficients + 64 * (blocks * i + j);
      decodeHomeFast(dif + 3 + areaStarts[j], areaSizes[j], block, state, modes, blocks * i + j,
                     qno, leftover);
      finishedCount[i] += state.finished;
      if (rate50 && j < 2) {
        // Areas 4 and 5 hold only free bits; they follow areas 0 and 1.
        leftover.appendBytes(dif + 3 + areaStarts[4 + j], areaSizes[4 + j] >> 3);
      }
    }
    leftover.seal();

    if (finishedCount[i] == blocks) continue;
    for (std::int32_t j = 0; j < blocks && leftover.bitsLeft() > 0; ++j) {
      FastBlock& state = states[i][j];
      if (state.finished) continue;
      finishedCount[i] += continueFast(state, coefficients + 64 * (blocks * i + j), leftover);
    }
  }

  for (std::int32_t i = 0; i < kMacroblocksPerSegment; ++i) {
    if (finishedCount[i] == blocks) continue;
    for (std::int32_t j = 0; j < blocks; ++j) {
      FastBlock& state = states[i][j];
      std::int16_t* block = coefficients + 64 * (blocks * i + j);
      for (std::int32_t d = 0; d < kMacroblocksPerSegment && !state.finished; ++d) {
        if (leftovers[d].bitsLeft() > 0) continueFast(state, block, leftovers[d]);
      }
    }
  }

  *modeWord = modes;
}

}  // namespace kelodv
