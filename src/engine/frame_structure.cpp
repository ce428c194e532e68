#include "engine/frame_structure.h"

#include "engine/frame_layout.h"
#include "kelodv/codec.h"

namespace kelodv {
namespace {

constexpr int kVauxFirstBlock = 3;
constexpr int kVauxBlocks = 3;
constexpr int kPacksPerBlock = 15;
constexpr int kPackBytes = 5;
constexpr int kBlockIdBytes = 3;
constexpr std::uint8_t kVscPackId = 0x61;
constexpr int kFiftyMbitSignalType = 4;

bool blockIdIs(const std::uint8_t* block, int section, int number) {
  return (block[0] & 0xE0) == section << 5 && (block[1] & 0xF8) == 0 && block[2] == number;
}

// Calls f(pack) for each video control pack of one DIF sequence.
template <class Byte, class F>
void forEachVscPack(Byte* sequence, F f) {
  for (int b = 0; b < kVauxBlocks; ++b) {
    Byte* payload = sequence + (kVauxFirstBlock + b) * kDifBlockBytes + kBlockIdBytes;
    for (int k = 0; k < kPacksPerBlock; ++k) {
      Byte* pack = payload + k * kPackBytes;
      if (pack[0] == kVscPackId) f(pack);
    }
  }
}

bool isVideoBlock(int b) {
  return b >= 7 && (b - 6) % 16 != 0;
}

}  // namespace

int frameStartMatches(const std::uint8_t* p) {
  struct BlockId {
    int block, section, number;
  };
  // Header, subcode 0 and 1, VAUX 0, audio 0 and video 0: blocks 0-3, 6, 7.
  constexpr BlockId kStart[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}, {3, 2, 0}, {6, 3, 0}, {7, 4, 0}};
  int matches = 0;
  for (const BlockId& id : kStart) {
    matches += blockIdIs(p + id.block * kDifBlockBytes, id.section, id.number);
  }
  return matches;
}

bool isFrameStart(const std::uint8_t* p) {
  return frameStartMatches(p) == kFrameStartBlocks;
}

std::int32_t headerSystem(const std::uint8_t* frame) {
  return (frame[3] & 0x80) ? kSystem625 : kSystem525;
}

int headerApplicationId(const std::uint8_t* frame) {
  return frame[kApplicationIdByte] & 7;
}

bool signalsFiftyMbit(const std::uint8_t* frame) {
  return (frame[kSignalTypeByte] & 0x1F) == kFiftyMbitSignalType;
}

std::size_t frameBytesFor(std::int32_t system, bool fiftyMbit) {
  const std::size_t bytes = system == kSystem625 ? kFrameBytes625 : kFrameBytes525;
  return fiftyMbit ? 2 * bytes : bytes;
}

bool displayIsWide(const std::uint8_t* frame) {
  int display = -1;
  forEachVscPack(frame, [&](const std::uint8_t* pack) {
    if (display < 0) display = pack[2] & 7;
  });
  // 2 is 16:9 for both application IDs; consumer recorders also write 7
  // (full-format 16:9).
  return display == 2 || (display == 7 && headerApplicationId(frame) == 0);
}

void markDisplayAspect(std::uint8_t* frame, std::size_t bytes, bool wide) {
  const int display = wide ? 2 : 0;
  for (std::size_t s = 0; s + kDifSequenceBytes <= bytes; s += kDifSequenceBytes) {
    forEachVscPack(frame + s, [&](std::uint8_t* pack) { pack[2] = (pack[2] & 0xF8) | display; });
  }
}

void countStaCodes(const std::uint8_t* frame, std::size_t bytes, std::int32_t counts[16]) {
  for (std::size_t s = 0; s + kDifSequenceBytes <= bytes; s += kDifSequenceBytes) {
    for (int b = 0; b < kDifBlocksPerSequence; ++b) {
      if (isVideoBlock(b)) ++counts[frame[s + b * kDifBlockBytes + kBlockIdBytes] >> 4];
    }
  }
}

int countMarkedBlocks(const std::uint8_t* frame, std::size_t bytes) {
  std::int32_t counts[16] = {};
  countStaCodes(frame, bytes, counts);
  int marked = 0;
  for (int c = 1; c < 16; ++c) marked += counts[c];
  return marked;
}

}  // namespace kelodv
