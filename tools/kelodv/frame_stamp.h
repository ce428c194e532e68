// The encoder's non-video data: after the engine has encoded a picture,
// each frame gets its audio (from a WAV file, or silence), a running
// timecode and, when asked for, the recording date and time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelodv/frame_aux.h"
#include "wav.h"

namespace kelodv::tool {

struct StampSettings {
  std::int32_t system = 0;
  Timecode start;  // of frame 0
  bool haveDate = false;
  RecordingDateTime date;  // of frame 0; advances with the frames
};

class FrameStamper {
 public:
  // audio may be null: silent 48 kHz stereo. False with *error set when
  // the WAV's format cannot be recorded.
  bool start(const StampSettings& settings, WavReader* audio, std::string* error);
  // In input order: this frame's samples, taken from the WAV (silence once
  // it ends).
  void takeAudio(std::int64_t index, std::vector<std::int16_t>& samples);
  // Any thread: writes everything into the encoded frame.
  bool stamp(std::int64_t index, const std::vector<std::int16_t>& samples, std::uint8_t* frame,
             std::size_t bytes) const;
  // Frame at which the WAV ran out (-1 while it lasts), and whether it had
  // samples left after the last frame.
  std::int64_t audioEndedAt() const { return endedAt_; }
  bool audioLeftOver();

 private:
  StampSettings settings_;
  WavReader* audio_ = nullptr;
  AudioFormat format_;
  std::int64_t endedAt_ = -1;
};

// "HH:MM:SS:FF" / "HH:MM:SS;FF" for the system; false with *error set.
bool parseTimecodeOption(const std::string& text, std::int32_t system, Timecode* tc,
                         std::string* error);

}  // namespace kelodv::tool
