// What the tool reads from and writes into the non-video DIF blocks of a raw
// DV frame: frame starts, the 625/50 flag, the application ID, the display
// aspect of the VSC pack and the STA marks of the video blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelodv::tool {

// Bytes needed to recognise a frame start: up to the first video block's ID.
inline constexpr std::size_t kFrameProbeBytes = 640;
inline constexpr std::size_t kMaxFrameBytes = 288000;

// True when p (with at least kFrameProbeBytes readable) holds the header
// block of DIF sequence 0, channel 0, followed by the block IDs every frame
// has in that order: subcode 0 and 1, VAUX 0, audio 0, video 0.
bool isFrameStart(const std::uint8_t* p);
// How many of those six block IDs are in place (0..6). Where a frame is
// expected, right after the previous one, a few damaged IDs are forgiven.
int frameStartMatches(const std::uint8_t* p);
inline constexpr int kExpectedFrameMatches = 4;

// DVSystem from the header block's 625/50 flag.
std::int32_t headerSystem(const std::uint8_t* frame);
// The VS pack's signal type says 50 Mbit/s (two channels).
bool isFiftyMbit(const std::uint8_t* frame);
std::size_t frameBytesFor(std::int32_t system, bool fiftyMbit);
// Low three bits of the header block's application ID byte.
int applicationId(const std::uint8_t* frame);
// DVRate and ChromaFormat of a frame of the given system, as the engine reads
// them: kStatusOk, or kStatusBadApplicationId (chroma 0).
int readFrameFormat(const std::uint8_t* frame, std::int32_t system, std::int32_t* rate,
                    std::int32_t* chroma);

enum class DisplayAspect { k4x3, k16x9 };
// From the display field of the first VSC pack of sequence 0; 4:3 when
// there is none.
DisplayAspect displayAspect(const std::uint8_t* frame);
// "4:3" or "16:9".
const char* aspectName(DisplayAspect a);
// Sets the display field of every VSC pack of the frame to 16:9 (value 2,
// which both consumer and professional readers take as widescreen).
void markWidescreen(std::uint8_t* frame, std::size_t bytes);
// Video DIF blocks whose STA nibble is nonzero.
int countMarkedBlocks(const std::uint8_t* frame, std::size_t bytes);
// Video DIF blocks by STA code (index 0: unmarked).
std::array<int, 16> countStaCodes(const std::uint8_t* frame, std::size_t bytes);
// "3 x STA 7, 1 x STA 15" for the nonzero codes; "" when there is none.
std::string staCodesText(const std::array<int, 16>& codes);
// The problem line for a frame with marked blocks.
std::string staProblem(const std::array<int, 16>& codes);

// "DV25 NTSC 411", "DV25 PAL 411", "DV25 PAL 420" for the codec's formats.
const char* formatName(std::int32_t system, std::int32_t chroma);
struct DvFormat {
  std::int32_t system;
  std::int32_t chroma;
};
// The format names above, or their short forms ntsc411, pal411, pal420.
std::optional<DvFormat> parseFormatName(std::string_view name);
const char* systemName(std::int32_t system);  // "525/60", "625/50"
const char* chromaName(std::int32_t chroma);  // "4:1:1", "4:2:0", "4:2:2"

}  // namespace kelodv::tool
