#include "kelodv/probe.h"

#include "engine/frame_layout.h"
#include "engine/frame_structure.h"
#include "kelodv/codec.h"

namespace kelodv {

static_assert(kProbeBytes == kFrameStartBytes && kFrameStartIdsForgiven == kExpectedFrameMatches);

Status readFrameHeader(const std::uint8_t* bytes, std::size_t size, FrameInfo* info,
                       std::int32_t system) noexcept {
  if (!bytes || !info) return kStatusNullPointer;
  if (size < kProbeBytes) return kStatusBufferTooSmall;
  if (system != 0 && system != kSystem525 && system != kSystem625) return kStatusBadArgument;
  FrameInfo out;
  out.system = system != 0 ? system : headerSystem(bytes);
  out.applicationId = headerApplicationId(bytes);
  const int detected = detectFrameFormat(bytes, out.system, &out.rate, &out.chroma);
  out.aspect = displayIsWide(bytes) ? Aspect::k16x9 : Aspect::k4x3;
  out.width = kPictureWidth;
  out.height = pictureHeight(out.system);
  const bool fiftyHz = out.system == kSystem625;
  out.frameRateNumerator = fiftyHz ? 25 : 30000;
  out.frameRateDenominator = fiftyHz ? 1 : 1001;
  out.frameBytes = frameBytesFor(out.system, out.rate == kRate50);
  *info = out;
  return detected == kStatusOk ? kStatusOk : kStatusBadApplicationId;
}

Status probe(const std::uint8_t* bytes, std::size_t size, FrameInfo* info) noexcept {
  if (!bytes || !info) return kStatusNullPointer;
  if (size < kProbeBytes) return kStatusBufferTooSmall;
  if (frameStartMatches(bytes) < kFrameStartIdsForgiven) return kStatusDamagedFrame;
  FrameInfo out;
  const Status header = readFrameHeader(bytes, size, &out);
  FrameAux aux;
  if (out.rate == kRate25 && size >= out.frameBytes &&
      readFrameAux(bytes, out.frameBytes, &aux) == AuxStatus::kOk) {
    out.hasTimecode = aux.hasTimecode;
    out.timecode = aux.timecode;
    out.audio = aux.audio;
  }
  *info = out;
  return header;
}

int frameStartIds(const std::uint8_t* bytes, std::size_t size) noexcept {
  return bytes && size >= kProbeBytes ? frameStartMatches(bytes) : 0;
}

int markedVideoBlocks(const std::uint8_t* frame, std::size_t size) noexcept {
  return frame ? countMarkedBlocks(frame, size) : 0;
}

void countVideoBlockStatus(const std::uint8_t* frame, std::size_t size,
                           std::int32_t counts[16]) noexcept {
  if (!counts) return;
  for (int c = 0; c < 16; ++c) counts[c] = 0;
  if (frame) countStaCodes(frame, size, counts);
}

Status setFrameAspect(std::uint8_t* frame, std::size_t size, Aspect aspect) noexcept {
  if (!frame) return kStatusNullPointer;
  if (aspect != Aspect::k4x3 && aspect != Aspect::k16x9) return kStatusBadArgument;
  markDisplayAspect(frame, size, aspect == Aspect::k16x9);
  return kStatusOk;
}

}  // namespace kelodv
