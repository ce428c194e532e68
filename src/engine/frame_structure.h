// What a raw frame's non-video DIF blocks tell: where frames start, the
// system and application ID of the header block, the display aspect of the
// video control packs, and the STA marks of the video blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelodv {

// Bytes needed to recognise a frame start: up to the first video block's ID.
inline constexpr std::size_t kFrameStartBytes = 640;
inline constexpr int kFrameStartBlocks = 6;  // block IDs frameStartMatches counts
inline constexpr std::size_t kMaxFrameBytes = 288000;

// How many of the six block IDs every frame starts with (header, subcode 0
// and 1, VAUX 0, audio 0, video 0 of sequence 0) are in place at p, which
// holds at least kFrameStartBytes.
int frameStartMatches(const std::uint8_t* p);
// All of them in place.
bool isFrameStart(const std::uint8_t* p);
// Where a frame is expected (right after the previous one) this many
// matching IDs are enough, forgiving a few damaged ones.
inline constexpr int kExpectedFrameMatches = 4;

// DVSystem from the header block's 625/50 flag.
std::int32_t headerSystem(const std::uint8_t* frame);
// Low three bits of the header block's application ID byte.
int headerApplicationId(const std::uint8_t* frame);
// The VS pack's signal type says 50 Mbit/s (two channels).
bool signalsFiftyMbit(const std::uint8_t* frame);
std::size_t frameBytesFor(std::int32_t system, bool fiftyMbit);

// From the display field of the first video control pack of sequence 0
// (within kFrameStartBytes); false (4:3) when there is none.
bool displayIsWide(const std::uint8_t* frame);
// Sets the display field of every video control pack to 16:9 (value 2,
// which consumer and professional readers both take as widescreen) or 4:3 (0).
void markDisplayAspect(std::uint8_t* frame, std::size_t bytes, bool wide);
// Video DIF blocks whose STA nibble is nonzero.
int countMarkedBlocks(const std::uint8_t* frame, std::size_t bytes);
// Adds each video DIF block to counts[its STA code].
void countStaCodes(const std::uint8_t* frame, std::size_t bytes, std::int32_t counts[16]);

}  // namespace kelodv
