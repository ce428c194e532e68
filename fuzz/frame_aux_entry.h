// Entry function of the frame auxiliary-data fuzz target, shared with the
// replay test that runs the committed corpus in the ordinary test build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kelodv/frame_aux.h"

namespace kelodv::fuzz {

// Input: a whole frame (its header picks the system), cut or padded with
// 0xFF to the frame size. Everything readable is read; what was read is
// written into a copy and must read back the same. False on a mismatch.
inline bool frameAuxEntry(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kMaxFrame = 144000;
  std::vector<std::uint8_t> frame(kMaxFrame, 0xFF);
  std::memcpy(frame.data(), data, size < kMaxFrame ? size : kMaxFrame);
  const std::size_t bytes = (frame[3] & 0x80) ? 144000 : 120000;

  FrameAux aux;
  if (readFrameAux(frame.data(), bytes, &aux) != AuxStatus::kOk) return false;
  std::vector<std::int16_t> samples(1944 * 4);
  AudioReadResult result;
  for (bool conceal : {false, true}) {
    const AuxStatus s =
        readAudio(frame.data(), bytes, aux.audio, samples.data(), samples.size(), &result, conceal);
    if (s != (aux.audio.present ? AuxStatus::kOk : AuxStatus::kNoAudio)) return false;
  }

  FrameAuxWrite what;
  what.writeTimecode = aux.hasTimecode;
  what.timecode = aux.timecode;
  what.writeRecorded = aux.recorded.hasDate || aux.recorded.hasTime;
  what.recorded = aux.recorded;
  what.writeVideo = aux.video.hasSourceControl;
  what.video = aux.video;
  std::vector<std::uint8_t> copy = frame;
  if (writeFrameAux(copy.data(), bytes, what) != AuxStatus::kOk) return false;
  FrameAux again;
  if (readFrameAux(copy.data(), bytes, &again) != AuxStatus::kOk) return false;
  if (again.hasTimecode != aux.hasTimecode ||
      (aux.hasTimecode &&
       timecodeToFrames(again.timecode, aux.system) != timecodeToFrames(aux.timecode, aux.system)))
    return false;
  if (aux.recorded.hasDate &&
      recordingSeconds(again.recorded) / 86400 != recordingSeconds(aux.recorded) / 86400)
    return false;
  if (aux.video.hasSourceControl && again.video.aspect != aux.video.aspect) return false;
  return true;
}

}  // namespace kelodv::fuzz
