// DV frame layout: DIF sequences and blocks, where each video segment lies in
// a frame, and the DV shuffle that places each compressed macroblock in the
// picture.
#pragma once

#include <cstdint>

#include "common/dv_sizes.h"
#include "kelodv/codec.h"

namespace kelodv {

inline constexpr int kDifBlocksPerSequence = 150;
inline constexpr int kDifSequenceBytes = 12000;
inline constexpr int kSegmentsPerSequence = 27;
inline constexpr int kMacroblocksPerSequence = 135;
inline constexpr int kMaxSequences = 24;  // two channels of 625/50
inline constexpr int kSegmentOffsetEntries = kMaxSequences * kSegmentsPerSequence;  // 648
inline constexpr int kMacroblockMapRecords = kMaxSequences * kMacroblocksPerSequence;

// Frame byte offsets of the two bytes that tell a frame's format.
inline constexpr int kApplicationIdByte = 4;
inline constexpr int kSignalTypeByte = 451;

// sequencesPerChannel, pictureHeight and kPictureWidth: kelodv/codec.h.

// Macroblock sizes in luma pixels: 32 x 8 inside 4:1:1 pictures, 16 x 16
// elsewhere (and at the 4:1:1 right edge).
inline constexpr int kWideMacroblockWidth = 32;
inline constexpr int kWideMacroblockLines = 8;
inline constexpr int kSquareMacroblockSize = 16;

struct MacroblockPlacement {
  std::int32_t x;     // luma column of the left edge
  std::int32_t y;     // frame line of the top edge
  std::int32_t edge;  // 1 for the 16 x 16 right-edge macroblocks of 4:1:1
};
static_assert(sizeof(MacroblockPlacement) == 12);

// Byte offset from the start of a frame of the first DIF block of each global
// video segment g = 27 * sequence + segment.
extern std::int32_t SegmentOffsetTable[kSegmentOffsetEntries];
void fillSegmentOffsetTable();

struct MacroblockLocator {
  std::int32_t sequences;  // n: 10 or 12
  std::int32_t system;
  std::int32_t rate;
  std::int32_t chroma;

  // b = 5 * segment + position inside DIF sequence i; c is the channel (50 Mbit/s).
  bool locate(int i, int b, int c, MacroblockPlacement* out) const;
};
MacroblockLocator makeMacroblockLocator(std::int32_t system, std::int32_t rate,
                                        std::int32_t chroma);

// Allocates a map of kMacroblockMapRecords records and fills it in stream
// order (record 5g + p). 0, or 1 when memory runs out (*map stays null).
int buildMacroblockMap(std::int32_t system, std::int32_t rate, std::int32_t chroma,
                       MacroblockPlacement** map);

// The process-wide maps, by slot.
enum MacroblockMapSlot {
  kMap625Rate25Chroma420 = 0,
  kMap625Rate25Chroma411 = 1,
  kMap525Rate25Chroma411 = 2,
  kMap625Rate50Chroma422 = 3,
  kMap525Rate50Chroma422 = 4,
  kMacroblockMapSlots = 5,
};
extern MacroblockPlacement* MacroblockMaps[kMacroblockMapSlots];
// Builds the three 25 Mbit/s maps in slot order; on failure frees them all. 0 or 1.
int buildMacroblockMaps();
void freeMacroblockMaps();

// Reads frame bytes 4 and 451 only. Returns 0 or -4 (application ID other
// than 0 and 1, with *chroma = 0).
int detectFrameFormat(const std::uint8_t* frame, std::int32_t system, std::int32_t* rate,
                      std::int32_t* chroma);

}  // namespace kelodv
