#include "dv_format.h"

#include "kelodv/codec.h"
#include "kelodv/probe.h"

namespace kelodv::tool {
namespace {

static_assert(kFrameProbeBytes == kProbeBytes);
static_assert(kExpectedFrameMatches == kFrameStartIdsForgiven);

// The library's reading of the header fields; the callers hold at least
// kFrameProbeBytes.
FrameInfo header(const std::uint8_t* frame) {
  FrameInfo info;
  (void)readFrameHeader(frame, kFrameProbeBytes, &info);
  return info;
}

}  // namespace

bool isFrameStart(const std::uint8_t* p) {
  return frameStartIds(p, kFrameProbeBytes) == kFrameStartIdsAll;
}

int frameStartMatches(const std::uint8_t* p) {
  return frameStartIds(p, kFrameProbeBytes);
}

std::int32_t headerSystem(const std::uint8_t* frame) {
  return header(frame).system;
}

bool isFiftyMbit(const std::uint8_t* frame) {
  return header(frame).rate == kRate50;
}

std::size_t frameBytesFor(std::int32_t system, bool fiftyMbit) {
  std::size_t bytes = system == kSystem625 ? kFrameBytes625 : kFrameBytes525;
  return fiftyMbit ? 2 * bytes : bytes;
}

int applicationId(const std::uint8_t* frame) {
  return header(frame).applicationId;
}

int readFrameFormat(const std::uint8_t* frame, std::int32_t system, std::int32_t* rate,
                    std::int32_t* chroma) {
  FrameInfo info;
  const int status = readFrameHeader(frame, kFrameProbeBytes, &info, system);
  *rate = info.rate;
  *chroma = info.chroma;
  return status;
}

DisplayAspect displayAspect(const std::uint8_t* frame) {
  return header(frame).aspect == Aspect::k16x9 ? DisplayAspect::k16x9 : DisplayAspect::k4x3;
}

const char* aspectName(DisplayAspect a) {
  return a == DisplayAspect::k16x9 ? "16:9" : "4:3";
}

void markWidescreen(std::uint8_t* frame, std::size_t bytes) {
  (void)setFrameAspect(frame, bytes, Aspect::k16x9);
}

std::array<int, 16> countStaCodes(const std::uint8_t* frame, std::size_t bytes) {
  std::int32_t counts[16];
  countVideoBlockStatus(frame, bytes, counts);
  std::array<int, 16> codes{};
  for (int c = 0; c < 16; ++c) codes[c] = counts[c];
  return codes;
}

int countMarkedBlocks(const std::uint8_t* frame, std::size_t bytes) {
  return markedVideoBlocks(frame, bytes);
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
  if (chroma == kChroma422) return system == kSystem525 ? "DV50 NTSC 422" : "DV50 PAL 422";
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
