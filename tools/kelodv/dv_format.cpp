#include "dv_format.h"

#include "engine/frame_layout.h"
#include "kelodv/codec.h"

namespace kelodv::tool {
namespace {

constexpr int kVauxFirstBlock = 3;
constexpr int kVauxBlocks = 3;
constexpr int kPacksPerBlock = 15;
constexpr int kPackBytes = 5;
constexpr std::uint8_t kVscPackId = 0x61;

bool blockIdIs(const std::uint8_t* block, int section, int number) {
  return (block[0] & 0xE0) == section << 5 && (block[1] & 0xF8) == 0 && block[2] == number;
}

// Calls f(pack) for each VSC pack of one DIF sequence.
template <class F>
void forEachVscPack(std::uint8_t* sequence, F f) {
  for (int b = 0; b < kVauxBlocks; ++b) {
    std::uint8_t* payload = sequence + (kVauxFirstBlock + b) * kDifBlockBytes + 3;
    for (int k = 0; k < kPacksPerBlock; ++k) {
      std::uint8_t* pack = payload + k * kPackBytes;
      if (pack[0] == kVscPackId) f(pack);
    }
  }
}

bool isVideoBlock(int b) {
  return b >= 7 && (b - 6) % 16 != 0;
}

}  // namespace

bool isFrameStart(const std::uint8_t* p) {
  return blockIdIs(p, 0, 0) && blockIdIs(p + 80, 1, 0) && blockIdIs(p + 160, 1, 1) &&
         blockIdIs(p + 240, 2, 0) && blockIdIs(p + 480, 3, 0) && blockIdIs(p + 560, 4, 0);
}

int frameStartMatches(const std::uint8_t* p) {
  return blockIdIs(p, 0, 0) + blockIdIs(p + 80, 1, 0) + blockIdIs(p + 160, 1, 1) +
         blockIdIs(p + 240, 2, 0) + blockIdIs(p + 480, 3, 0) + blockIdIs(p + 560, 4, 0);
}

std::int32_t headerSystem(const std::uint8_t* frame) {
  return (frame[3] & 0x80) ? kSystem625 : kSystem525;
}

bool isFiftyMbit(const std::uint8_t* frame) {
  return (frame[kSignalTypeByte] & 0x1F) == 4;
}

std::size_t frameBytesFor(std::int32_t system, bool fiftyMbit) {
  std::size_t bytes = system == kSystem625 ? kFrameBytes625 : kFrameBytes525;
  return fiftyMbit ? 2 * bytes : bytes;
}

int applicationId(const std::uint8_t* frame) {
  return frame[kApplicationIdByte] & 7;
}

DisplayAspect displayAspect(const std::uint8_t* frame) {
  int display = -1;
  forEachVscPack(const_cast<std::uint8_t*>(frame), [&](std::uint8_t* pack) {
    if (display < 0) display = pack[2] & 7;
  });
  // 2 is 16:9 for both application IDs; consumer recorders also write 7
  // (full-format 16:9).
  bool wide = display == 2 || (display == 7 && applicationId(frame) == 0);
  return wide ? DisplayAspect::k16x9 : DisplayAspect::k4x3;
}

void markWidescreen(std::uint8_t* frame, std::size_t bytes) {
  for (std::size_t s = 0; s + kDifSequenceBytes <= bytes; s += kDifSequenceBytes) {
    forEachVscPack(frame + s, [](std::uint8_t* pack) { pack[2] = (pack[2] & 0xF8) | 2; });
  }
}

std::array<int, 16> countStaCodes(const std::uint8_t* frame, std::size_t bytes) {
  std::array<int, 16> codes{};
  for (std::size_t s = 0; s + kDifSequenceBytes <= bytes; s += kDifSequenceBytes) {
    for (int b = 0; b < kDifBlocksPerSequence; ++b) {
      if (isVideoBlock(b)) ++codes[frame[s + b * kDifBlockBytes + 3] >> 4];
    }
  }
  return codes;
}

int countMarkedBlocks(const std::uint8_t* frame, std::size_t bytes) {
  auto codes = countStaCodes(frame, bytes);
  int marked = 0;
  for (int c = 1; c < 16; ++c) marked += codes[c];
  return marked;
}

std::string staCodesText(const std::array<int, 16>& codes) {
  std::string text;
  for (int c = 1; c < 16; ++c) {
    if (!codes[c]) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(codes[c]) + " x STA " + std::to_string(c);
  }
  return text;
}

std::string staProblem(const std::array<int, 16>& codes) {
  int marked = 0;
  for (int c = 1; c < 16; ++c) marked += codes[c];
  return std::to_string(marked) + " video DIF block" + (marked == 1 ? "" : "s") +
         " marked as damaged by the recorder (" + staCodesText(codes) + ")";
}

const char* formatName(std::int32_t system, std::int32_t chroma) {
  if (system == kSystem525) return "DV25 NTSC 411";
  return chroma == kChroma420 ? "DV25 PAL 420" : "DV25 PAL 411";
}

std::optional<DvFormat> parseFormatName(std::string_view name) {
  struct Entry {
    const char* name;
    const char* shortName;
    DvFormat format;
  };
  static constexpr Entry kFormats[] = {
      {"DV25 NTSC 411", "ntsc411", {kSystem525, kChroma411}},
      {"DV25 PAL 411", "pal411", {kSystem625, kChroma411}},
      {"DV25 PAL 420", "pal420", {kSystem625, kChroma420}},
  };
  for (const Entry& e : kFormats) {
    if (name == e.name || name == e.shortName) return e.format;
  }
  return std::nullopt;
}

const char* systemName(std::int32_t system) {
  return system == kSystem625 ? "625/50" : "525/60";
}

const char* chromaName(std::int32_t chroma) {
  switch (chroma) {
    case kChroma411:
      return "4:1:1";
    case kChroma420:
      return "4:2:0";
    case kChroma422:
      return "4:2:2";
  }
  return "unknown";
}

}  // namespace kelodv::tool
