// Placement of the 30 block bit strings into the five DIF blocks of a
// segment: each block's home area first, then free room in its own DIF
// block, then free room anywhere in the segment. Bits that find no room are
// dropped. This is the order in which the decoder reads them back.
#include <cstdint>
#include <cstring>

#include "segment/decode/segment_coder.h"

namespace kelodv {

namespace {

constexpr int kDifBlockBytes = 80;
constexpr int kStaQnoByte = 3;

// The 25 Mbit/s layout is the only one the encoder writes.
struct Placement {
  SegmentCoder& coder;
  std::uint8_t* destination;

  std::uint8_t* area(int m, int j) const {
    return destination + m * kDifBlockBytes + kStaQnoByte + coder.areaStarts[j];
  }
  // One piece of block `block` into area `target`.
  void place(int block, int target) {
    const int m = target / 6, j = target % 6;
    const int left = coder.blockBitCount[block] - coder.bitsPlaced[block];
    const int room = coder.areaSizes[j] - coder.areaFill[target];
    const int n = left < room ? left : room;
    coder.copyBits(coder.blockBitBuffers[block].bytes, coder.bitsPlaced[block], area(m, j),
                   coder.areaFill[target], n);
    advance(block, target, n);
  }
  void advance(int block, int target, int n) {
    coder.bitsPlaced[block] += n;
    coder.areaFill[target] += n;
    coder.blockComplete[block] = coder.bitsPlaced[block] == coder.blockBitCount[block];
    coder.areaHasRoom[target] = coder.areaFill[target] < coder.areaSizes[target % 6];
  }
  void writeStaQno() const {
    for (int m = 0; m < 5; ++m) {
      const MacroblockCodingState& s = coder.macroblockStates[m];
      destination[m * kDifBlockBytes + kStaQnoByte] =
          static_cast<std::uint8_t>(((s.sta & 15) << 4) | (s.qno & 15));
    }
  }
  void reset() {
    for (int i = 0; i < kSegmentBlocks; ++i) {
      coder.bitsPlaced[i] = 0;
      coder.areaFill[i] = 0;
      coder.blockComplete[i] = coder.blockBitCount[i] == 0;
      coder.areaHasRoom[i] = 1;
    }
  }
  // Passes 2 and 3. `completeIn` and `fullIn` count, per macroblock, the
  // complete blocks and the areas without room; they only let the loops skip
  // work, never change where a piece goes.
  void placeOverflow(int* completeIn, int* fullIn) {
    const auto track = [&](int block, int target) {
      const bool wasComplete = coder.blockComplete[block];
      const bool hadRoom = coder.areaHasRoom[target];
      place(block, target);
      if (!wasComplete && coder.blockComplete[block]) ++completeIn[block / 6];
      if (hadRoom && !coder.areaHasRoom[target]) ++fullIn[target / 6];
    };
    for (int m = 0; m < 5; ++m) {
      if (completeIn[m] == 6) continue;
      for (int j = 0; j < 6; ++j) {
        const int block = 6 * m + j;
        for (int a = 0; a < 6 && !coder.blockComplete[block]; ++a) {
          if (coder.areaHasRoom[6 * m + a]) track(block, 6 * m + a);
        }
      }
    }
    for (int m = 0; m < 5; ++m) {
      if (completeIn[m] == 6) continue;
      for (int j = 0; j < 6; ++j) {
        const int block = 6 * m + j;
        for (int d = 0; d < 5 && !coder.blockComplete[block]; ++d) {
          if (fullIn[d] == 6) continue;
          for (int a = 0; a < 6 && !coder.blockComplete[block]; ++a) {
            if (coder.areaHasRoom[6 * d + a]) track(block, 6 * d + a);
          }
        }
      }
    }
  }
  void countState(int* completeIn, int* fullIn) const {
    for (int m = 0; m < 5; ++m) {
      completeIn[m] = fullIn[m] = 0;
      for (int j = 0; j < 6; ++j) {
        completeIn[m] += coder.blockComplete[6 * m + j];
        fullIn[m] += coder.areaHasRoom[6 * m + j] ? 0 : 1;
      }
    }
  }
};

}  // namespace

int SegmentCoder::packSegment(std::uint8_t* destination) {
  Placement p{*this, destination};
  p.reset();
  p.writeStaQno();
  for (int i = 0; i < kSegmentBlocks; ++i) p.place(i, i);
  int completeIn[5], fullIn[5];
  p.countState(completeIn, fullIn);
  p.placeOverflow(completeIn, fullIn);
  return 1;
}

// The first 64 bits of every home area go in with one 8-byte store from the
// block's buffer, which the fast coder ends with a zero-filled 64-bit word:
// in an area whose string is shorter than 64 bits, the bits from the end of
// the string up to bit 63 become 0 unless a later piece covers them.
int FastSegmentCoder::packSegmentFast(std::uint8_t* destination) {
  Placement p{*this, destination};
  p.reset();
  p.writeStaQno();
  for (int i = 0; i < kSegmentBlocks; ++i) {
    const int size = areaSizes[i % 6];
    const int n = blockBitCount[i] < size ? blockBitCount[i] : size;
    std::memcpy(p.area(i / 6, i % 6), blockBitBuffers[i].bytes, 8);
    if (n <= 64) {
      p.advance(i, i, n);
    } else {
      p.advance(i, i, 64);
      p.place(i, i);
    }
  }
  int completeIn[5], fullIn[5];
  p.countState(completeIn, fullIn);
  p.placeOverflow(completeIn, fullIn);
  return 1;
}

}  // namespace kelodv
