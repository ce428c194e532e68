// Placement of the 30 block bit strings into the five DIF blocks of a
// segment: each block's home area first, then free room in its own DIF
// block, then free room anywhere in the segment. Bits that find no room are
// dropped. This is the order in which the decoder reads them back.
#include <cstdint>
#include <cstring>

#include "segment/decode/segment_coder.h"
#include "segment/encode/bit_copy.h"

namespace kelodv {

namespace {

constexpr int kStaQnoByte = 3;

// The 25 Mbit/s layout is the only one the encoder writes. `Copy` places
// the bits of one piece: the coder's bit writer or the wide copy.
template <class Copy>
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
    Copy::copy(coder, coder.blockBitBuffers[block].bytes, coder.bitsPlaced[block], area(m, j),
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
  // Passes 2 and 3. Areas only ever lose room, so every area ahead of the
  // first one with room in segment order stays full: pass 3 resumes there
  // instead of at area 0, and a macroblock whose blocks are all complete is
  // skipped. Neither changes where a piece goes.
  void placeOverflow() {
    int pending = 0;
    for (int m = 0; m < 5; ++m) {
      for (int j = 0; j < 6; ++j) {
        const int block = 6 * m + j;
        for (int a = 0; a < 6 && !coder.blockComplete[block]; ++a) {
          if (coder.areaHasRoom[6 * m + a]) place(block, 6 * m + a);
        }
        pending += coder.blockComplete[block] ? 0 : 1;
      }
    }
    int next = 0;
    for (int block = 0; pending > 0 && block < kSegmentBlocks; ++block) {
      if (coder.blockComplete[block]) continue;
      --pending;
      while (!coder.blockComplete[block]) {
        while (next < kSegmentBlocks && !coder.areaHasRoom[next]) ++next;
        if (next >= kSegmentBlocks) return;
        place(block, next);
      }
    }
  }
};

struct BitWriterCopy {
  static void copy(SegmentCoder& coder, const std::uint8_t* source, std::int32_t sourceBit,
                   std::uint8_t* destination, std::int32_t destinationBit, std::int32_t count) {
    coder.copyBits(source, sourceBit, destination, destinationBit, count);
  }
};

struct WideCopy {
  static void copy(SegmentCoder&, const std::uint8_t* source, std::int32_t sourceBit,
                   std::uint8_t* destination, std::int32_t destinationBit, std::int32_t count) {
    copyBitsWide(source, sourceBit, destination, destinationBit, count);
  }
};

// packSegmentFast's placement, into a segment with 8 bytes of room after it.
void packSegmentIn(FastSegmentCoder& coder, std::uint8_t* destination) {
  Placement<WideCopy> p{coder, destination};
  p.reset();
  p.writeStaQno();
  for (int i = 0; i < kSegmentBlocks; ++i) {
    const int size = coder.areaSizes[i % 6];
    const int n = coder.blockBitCount[i] < size ? coder.blockBitCount[i] : size;
    std::memcpy(p.area(i / 6, i % 6), coder.blockBitBuffers[i].bytes, 8);
    if (n <= 64) {
      p.advance(i, i, n);
    } else {
      p.advance(i, i, 64);
      p.place(i, i);
    }
  }
  p.placeOverflow();
}

}  // namespace

int SegmentCoder::packSegment(std::uint8_t* destination) {
  Placement<BitWriterCopy> p{*this, destination};
  p.reset();
  p.writeStaQno();
  for (int i = 0; i < kSegmentBlocks; ++i) p.place(i, i);
  p.placeOverflow();
  return 1;
}

// The first 64 bits of every home area go in with one 8-byte store from the
// block's buffer, which the fast coder ends with a zero-filled 64-bit word:
// in an area whose string is shorter than 64 bits, the bits from the end of
// the string up to bit 63 become 0 unless a later piece covers them.
int FastSegmentCoder::packSegmentFast(std::uint8_t* destination) {
  // Packed in a copy of the five DIF blocks with room after them for the
  // word copies, then written back whole.
  constexpr int kSegmentBytes = 5 * kDifBlockBytes;
  alignas(64) std::uint8_t segment[kSegmentBytes + 8];
  std::memcpy(segment, destination, kSegmentBytes);
  packSegmentIn(*this, segment);
  std::memcpy(destination, segment, kSegmentBytes);
  return 1;
}

}  // namespace kelodv
