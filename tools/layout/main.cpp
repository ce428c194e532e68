// Prints the 25 Mbit/s DV frame layout: the byte offsets of the video
// segments of the first DIF sequence, and where the first macroblocks of
// sequence 0 land in the picture for each format.
#include <cstdio>
#include <initializer_list>

#include "common/allocation.h"
#include "engine/frame_layout.h"

namespace {

using namespace kelodv;

struct Format {
  const char* name;
  std::int32_t system;
  std::int32_t chroma;
};

constexpr Format kFormats[] = {
    {"625/50 4:2:0 (consumer)", kSystem625, kChroma420},
    {"625/50 4:1:1 (25 Mbit/s professional)", kSystem625, kChroma411},
    {"525/60 4:1:1", kSystem525, kChroma411},
};
constexpr int kSegmentsShown = 2;

void printSystems() {
  std::printf("Systems\n");
  for (std::int32_t system : {kSystem525, kSystem625}) {
    const int n = sequencesPerChannel(system);
    std::printf("  %s: %d x %d, %d DIF sequences of %d bytes, %d bytes per frame\n",
                system == kSystem525 ? "525/60" : "625/50", kPictureWidth, pictureHeight(system), n,
                kDifSequenceBytes, n * kDifSequenceBytes);
  }
  std::printf("\n");
}

void printSegmentOffsets() {
  std::printf("Video segment offsets in sequence 0 (bytes from the start of the frame)\n");
  for (int s = 0; s < kSegmentsPerSequence; ++s) {
    std::printf("  %2d: %5d%s", s, SegmentOffsetTable[s], s % 3 == 2 ? "\n" : "");
  }
  std::printf("  sequence 1 starts with segment 27 at %d; every sequence is the same.\n\n",
              SegmentOffsetTable[kSegmentsPerSequence]);
}

bool printMacroblocks(const Format& f) {
  MacroblockPlacement* map = nullptr;
  if (buildMacroblockMap(f.system, kRate25, f.chroma, &map) != 0) return false;
  std::printf("%s: first macroblocks of sequence 0\n", f.name);
  std::printf("  segment  position      x      y   size\n");
  for (int r = 0; r < kSegmentsShown * kMacroblocksPerSegment; ++r) {
    const MacroblockPlacement& p = map[r];
    const bool square = f.chroma == kChroma420 || p.edge != 0;
    std::printf("  %7d  %8d  %5d  %5d  %s%s\n", r / kMacroblocksPerSegment,
                r % kMacroblocksPerSegment, p.x, p.y, square ? "16x16" : "32x8",
                p.edge ? " (right edge)" : "");
  }
  if (f.chroma == kChroma411) {
    // Segments 24..26 put their position-4 macroblock at the right edge.
    std::printf("  right edge, position 4 of segments 24-26:");
    for (int s = 24; s < kSegmentsPerSequence; ++s) {
      const MacroblockPlacement& p = map[kMacroblocksPerSegment * s + 4];
      std::printf(" (%d, %d)", p.x, p.y);
    }
    std::printf(", 16x16\n");
  }
  std::printf("\n");
  releaseBytes(map);
  return true;
}

}  // namespace

int main() {
  fillSegmentOffsetTable();
  printSystems();
  printSegmentOffsets();
  for (const Format& f : kFormats) {
    if (!printMacroblocks(f)) {
      std::fprintf(stderr, "kelodv-layout: out of memory\n");
      return 1;
    }
  }
  return 0;
}
