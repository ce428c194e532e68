// What a raw DV frame is, read from its first DIF sequence without decoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelodv/export.h"
#include "kelodv/frame_aux.h"
#include "kelodv/status.h"

namespace kelodv {

enum class Aspect : std::int32_t { k4x3 = 0, k16x9 = 1 };

struct FrameInfo {
  std::int32_t system = 0;         // kSystem525 or kSystem625
  std::int32_t rate = 0;           // kRate25, or kRate50 for a 50 Mbit/s frame
  std::int32_t chroma = 0;         // kChroma411, kChroma420, kChroma422 (50 Mbit/s); 0 if unknown
  std::int32_t applicationId = 0;  // 0 consumer, 1 professional 4:1:1
  Aspect aspect = Aspect::k4x3;    // display aspect of the video control pack
  std::int32_t width = 0;          // picture size: 720 x 480 or 720 x 576
  std::int32_t height = 0;
  std::int32_t frameRateNumerator = 0;  // 30000/1001 or 25/1
  std::int32_t frameRateDenominator = 1;
  std::size_t frameBytes = 0;  // 120000 or 144000 (twice that at 50 Mbit/s)
  // From the subcode and audio packs, read only when probe() is given the
  // whole 25 Mbit/s frame (kelodv/frame_aux.h reads the rest).
  bool hasTimecode = false;
  Timecode timecode;
  AudioFormat audio;  // audio.present is false when there is none
};

// Bytes probe() needs: the first DIF sequence up to the first video block.
inline constexpr std::size_t kProbeBytes = 640;

// Describes the frame that starts at bytes. The first kProbeBytes are enough
// for everything but the timecode and audio format, so a reader can learn
// the frame size before it has the whole frame.
// kStatusOk (also for a 50 Mbit/s frame: info->rate says so);
// kStatusNullPointer; kStatusBufferTooSmall (size < kProbeBytes);
// kStatusDamagedFrame (fewer than kFrameStartIdsForgiven of the block IDs
// of frameStartIds() are in place); kStatusBadApplicationId (info is filled, with
// chroma 0).
[[nodiscard]] KELODV_API Status probe(const std::uint8_t* bytes, std::size_t size,
                                      FrameInfo* info) noexcept;

// The header fields of probe() (everything but timecode and audio), read
// from the first kProbeBytes without checking the block IDs: for readers
// that have placed a frame's blocks themselves, damaged IDs and all. A
// system of kSystem525 or kSystem625 replaces the header's 625/50 flag (for
// readers that tell the system from more than one block); 0 reads the flag.
// kStatusOk; kStatusNullPointer; kStatusBufferTooSmall; kStatusBadApplicationId
// (info filled, chroma 0); kStatusBadArgument (another system value).
[[nodiscard]] KELODV_API Status readFrameHeader(const std::uint8_t* bytes, std::size_t size,
                                                FrameInfo* info, std::int32_t system = 0) noexcept;

// How many of the six block IDs every frame starts with (header, subcode 0
// and 1, video auxiliary 0, audio 0, video 0 of the first DIF sequence) are
// in place at bytes: 6 at a clean frame start. A reader that expects a frame
// (right after the previous one) may accept kFrameStartIdsForgiven. 0 when
// bytes is null or size < kProbeBytes.
KELODV_API int frameStartIds(const std::uint8_t* bytes, std::size_t size) noexcept;
inline constexpr int kFrameStartIdsAll = 6;
inline constexpr int kFrameStartIdsForgiven = 4;

// Video DIF blocks of the frame whose status field is nonzero (a recorder
// or player marked them damaged or concealed); 0 for null. Whole DIF
// sequences of the size given are counted.
KELODV_API int markedVideoBlocks(const std::uint8_t* frame, std::size_t size) noexcept;
// The same blocks by status code: counts[c] video DIF blocks carry code c
// (counts[0]: unmarked). All zero for null.
KELODV_API void countVideoBlockStatus(const std::uint8_t* frame, std::size_t size,
                                      std::int32_t counts[16]) noexcept;

// Sets the display aspect of every video control pack of the frame.
// kStatusOk; kStatusNullPointer; kStatusBadArgument (unknown aspect).
[[nodiscard]] KELODV_API Status setFrameAspect(std::uint8_t* frame, std::size_t size,
                                               Aspect aspect) noexcept;

}  // namespace kelodv
