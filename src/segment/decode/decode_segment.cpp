// Portable three-pass decoding of a video segment: home areas, then the free
// bits of the macroblock, then the free bits of the whole segment.
#include "segment/decode/decode_segment.h"

#include "engine/frame_layout.h"
#include "segment/decode/quant_tables.h"
#include "segment/decode/vlc_table.h"

namespace kelodv {

namespace {

struct AreaState {
  std::int32_t nextBit;  // counted from the area's first bit
  bool exhausted;
};

struct BlockState {
  const std::int16_t* shifts;  // the block's DequantShiftTable
  bool finished;
  std::int32_t pendingCount;  // 0..15
  std::uint32_t pendingBits;  // right-aligned
  std::int32_t index;         // next coefficient index
  std::uint8_t faults;        // kSegmentCodePast63 when a code named a coefficient past 63
};

struct Code {
  std::int32_t length;
  std::int32_t run;
  std::int32_t amplitude;
  bool endOfBlock;
};

// w: the next 32 bits of the stream, most significant first.
inline Code classifyCode(std::uint32_t w) {
  if ((w >> 28) != 0xF) {
    const VlcEntry e = VlcPrimaryTable[w >> 23];
    return {e.runLength & 0xF, e.runLength >> 4, e.amplitude, e.amplitude == kVlcEndOfBlockMark};
  }
  if (((w >> 26) & 3) != 3) {
    const VlcEntry e = VlcSecondaryTable[(w >> 19) & 0x1FF];
    return {e.runLength & 0xF, e.runLength >> 4, e.amplitude, false};
  }
  if ((w >> 25) & 1) {
    const std::int32_t magnitude = static_cast<std::int32_t>((w >> 17) & 0xFF);
    return {16, 0, ((w >> 16) & 1) ? -magnitude : magnitude, false};
  }
  return {13, static_cast<std::int32_t>((w >> 19) & 0x3F), 0, false};
}

inline void storeCoefficient(std::int16_t* block, std::int32_t index, std::int32_t amplitude,
                             std::int32_t shift) {
  // Overflowing values wrap to their low 16 bits.
  block[index] = static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::uint32_t>(amplitude) << shift));
}

// Reads codes from the block's pending bits followed by the area's bits from
// its next free bit, until end of block, an index overflow or the end of the
// source. Shared by the home pass and the continuation passes.
void readCodes(const std::uint8_t* area, AreaState& areaState, std::int32_t areaBits,
               std::int16_t* block, BlockState& blockState) {
  const std::int32_t pendingCount = blockState.pendingCount;
  std::uint32_t window =
      pendingCount > 0 ? blockState.pendingBits << (32 - pendingCount) : 0;  // MSB = next bit
  std::int32_t valid = pendingCount;  // bits of window that hold source bits
  std::int32_t loadBit = areaState.nextBit;
  const std::int32_t areaAvailable = areaBits - loadBit;
  std::int32_t remaining = pendingCount + areaAvailable;
  blockState.pendingCount = 0;
  blockState.pendingBits = 0;
  // Worked on in registers, stored on the way out.
  const std::int16_t* shifts = blockState.shifts;
  std::int32_t index = blockState.index;
  bool finished = blockState.finished;

  // A partial first byte; from then on loads are whole bytes, since area
  // sizes are.
  if ((loadBit & 7) != 0 && loadBit < areaBits) {
    const std::int32_t take = 8 - (loadBit & 7);
    window |= (area[loadBit >> 3] & (0xFFu >> (loadBit & 7))) << (32 - valid - take);
    valid += take;
    loadBit += take;
  }
  while (remaining > 0) {
    // Two bytes keep at least 16 bits in the window: the longest code.
    if (valid < 16) {
      const std::uint8_t* p = area + (loadBit >> 3);
      if (loadBit + 16 <= areaBits) {
        window |= ((static_cast<std::uint32_t>(p[0]) << 8) | p[1]) << (16 - valid);
        valid += 16;
        loadBit += 16;
      } else if (loadBit < areaBits) {
        window |= static_cast<std::uint32_t>(p[0]) << (24 - valid);
        valid += 8;
        loadBit += 8;
      }
    }
    const Code code = classifyCode(window);
    if (remaining < code.length) {
      // The code continues in the next source: keep what is here.
      blockState.pendingCount = remaining;
      blockState.pendingBits = window >> (32 - remaining);
      remaining = 0;
      break;
    }
    window <<= code.length;
    valid -= code.length;
    remaining -= code.length;
    if (code.endOfBlock) {
      finished = true;
      break;
    }
    index += code.run;
    if (index < 64) {
      storeCoefficient(block, index, code.amplitude, shifts[index]);
      index += 1;
    } else if (index > 64) {
      blockState.faults |= kSegmentCodePast63;
      finished = true;
      break;
    } else {
      blockState.faults |= kSegmentCodePast63;  // lands on 64: nothing to store, the block goes on
    }
  }
  blockState.index = index;
  blockState.finished = finished;

  // The pending bits are read first, so whatever is left is the area's.
  const std::int32_t areaLeft = remaining < areaAvailable ? remaining : areaAvailable;
  areaState.nextBit = areaBits - areaLeft;
  areaState.exhausted = areaLeft <= 0;
}

void decodeBlockHome(const std::uint8_t* area, AreaState& areaState, std::int32_t areaBits,
                     std::int16_t* block, BlockState& blockState, std::uint32_t& modeWord,
                     std::int32_t blockNumber, std::int32_t qno) {
  const std::int32_t dc = static_cast<std::int8_t>(area[0]) * 2 + (area[1] >> 7);
  const std::int32_t mode = (area[1] >> 6) & 1;
  const std::int32_t blockClass = (area[1] >> 4) & 3;
  modeWord |= static_cast<std::uint32_t>(mode) << blockNumber;
  blockState.shifts = DequantShiftTable[QuantTableIndex[qno][4 * mode + blockClass]];
  storeCoefficient(block, 0, dc, blockState.shifts[0]);

  blockState.index = 1;
  blockState.pendingCount = 0;
  blockState.pendingBits = 0;
  blockState.finished = false;
  blockState.faults = 0;
  areaState.nextBit = 12;
  areaState.exhausted = false;
  readCodes(area, areaState, areaBits, block, blockState);
}

void continueBlock(const std::uint8_t* area, AreaState& areaState, std::int32_t areaBits,
                   std::int16_t* block, BlockState& blockState) {
  readCodes(area, areaState, areaBits, block, blockState);
}

}  // namespace

void decodeVideoSegmentPortable(const SegmentCoder& coder, const std::uint8_t* segment,
                                std::int16_t* coefficients, std::uint32_t* modeWord,
                                SegmentCheck* check) {
  const std::int32_t blocks = coder.blocksPerMacroblock;
  const std::int32_t* areaOrder = areaOrderForRate(coder.rate);
  AreaState areas[kMacroblocksPerSegment][kAreasPerMacroblock];
  BlockState blockStates[kMacroblocksPerSegment][kBlocksPerMacroblock];
  std::int32_t finishedCount[kMacroblocksPerSegment] = {};
  std::int32_t exhaustedCount[kMacroblocksPerSegment] = {};
  std::uint32_t modes = 0;
  *modeWord = 0;

  auto areaData = [&](std::int32_t macroblock, std::int32_t area) {
    return segment + kDifBlockBytes * macroblock + 3 + coder.areaStarts[area];
  };
  auto blockCoefficients = [&](std::int32_t macroblock, std::int32_t block) {
    return coefficients + kBlockCoefficients * (blocks * macroblock + block);
  };

  for (std::int32_t i = 0; i < kMacroblocksPerSegment; ++i) {
    // Areas without a home block start with their first bit free.
    for (std::int32_t a = blocks; a < kAreasPerMacroblock; ++a) areas[i][a] = {0, false};
    const std::int32_t qno = segment[kDifBlockBytes * i + 3] & 0xF;

    // Pass 1: each block in its home area.
    for (std::int32_t j = 0; j < blocks; ++j) {
      const BlockState& home = blockStates[i][j];
      decodeBlockHome(areaData(i, j), areas[i][j], coder.areaSizes[j], blockCoefficients(i, j),
                      blockStates[i][j], modes, blocks * i + j, qno);
      if (check != nullptr) {
        check->block[blocks * i + j] = static_cast<std::uint8_t>(
            (home.finished ? 0 : kSegmentContinued) | (home.faults ? kSegmentFaultAtHome : 0));
        check->homeEnd[blocks * i + j] =
            static_cast<std::uint8_t>(home.finished || home.index > 64 ? 64 : home.index);
      }
      finishedCount[i] += blockStates[i][j].finished;
      exhaustedCount[i] += areas[i][j].exhausted;
    }

    // Pass 2: the macroblock's free bits, in area order, shared in block order.
    if (finishedCount[i] == blocks) continue;
    std::int32_t p = 0;
    for (std::int32_t j = 0; j < blocks; ++j) {
      BlockState& blockState = blockStates[i][j];
      if (blockState.finished) continue;
      while (p < kAreasPerMacroblock) {
        const std::int32_t a = areaOrder[p];
        AreaState& areaState = areas[i][a];
        if (areaState.exhausted) {
          ++p;
          continue;
        }
        continueBlock(areaData(i, a), areaState, coder.areaSizes[a], blockCoefficients(i, j),
                      blockState);
        exhaustedCount[i] += areaState.exhausted;
        if (blockState.finished) {
          ++finishedCount[i];
          break;  // the next block continues in the same area
        }
        ++p;
      }
    }
  }

  // Pass 3: the free bits of the whole segment, in macroblock order.
  std::int32_t firstOpen = 0;
  for (std::int32_t i = 0; i < kMacroblocksPerSegment; ++i) {
    if (finishedCount[i] == blocks) continue;
    for (std::int32_t j = 0; j < blocks; ++j) {
      BlockState& blockState = blockStates[i][j];
      if (blockState.finished) continue;
      if (check != nullptr) check->block[blocks * i + j] |= kSegmentSharedBits;
      for (std::int32_t d = firstOpen; d < kMacroblocksPerSegment && !blockState.finished; ++d) {
        if (exhaustedCount[d] == kAreasPerMacroblock) continue;
        for (std::int32_t p = 0; p < kAreasPerMacroblock && !blockState.finished; ++p) {
          const std::int32_t a = areaOrder[p];
          AreaState& areaState = areas[d][a];
          if (areaState.exhausted) continue;
          continueBlock(areaData(d, a), areaState, coder.areaSizes[a], blockCoefficients(i, j),
                        blockState);
        }
      }
      // Later blocks start their search at the first macroblock with free bits.
      while (firstOpen < kMacroblocksPerSegment) {
        bool open = false;
        for (const AreaState& areaState : areas[firstOpen]) open = open || !areaState.exhausted;
        if (open) break;
        ++firstOpen;
      }
      // A block still unfinished here keeps what it has; its pending bits are dropped.
    }
  }

  *modeWord = modes;
  if (check != nullptr) {
    for (std::int32_t i = 0; i < kMacroblocksPerSegment; ++i) {
      check->macroblock[i] = 0;
      for (std::int32_t j = 0; j < blocks; ++j) {
        std::uint8_t& flags = check->block[blocks * i + j];
        flags |= blockStates[i][j].faults;
        if (!blockStates[i][j].finished) flags |= kSegmentNoEnd;
        check->macroblock[i] |= flags;
      }
    }
  }
}

void SegmentCoder::decodeVideoSegment(const std::uint8_t* segment, std::int16_t* coefficients,
                                      std::uint32_t* modeWord) const {
  decodeVideoSegmentPortable(*this, segment, coefficients, modeWord, nullptr);
}

void SegmentCoder::decodeVideoSegmentChecked(const std::uint8_t* segment,
                                             std::int16_t* coefficients, std::uint32_t* modeWord,
                                             SegmentCheck* check) const {
  decodeVideoSegmentPortable(*this, segment, coefficients, modeWord, check);
}

}  // namespace kelodv
