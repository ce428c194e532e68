// The audio of decoded frames as a WAV file: 16-bit stereo, or four
// channels (the frame's two 12-bit pairs, the second as channels 3 and 4)
// for 4-channel recordings. One entry per picture written, so sound and
// pictures stay aligned.
#pragma once

#include <string>
#include <vector>

#include "dv_reader.h"
#include "wav.h"

namespace kelodv::tool {

class AudioOutput {
 public:
  bool open(const std::string& path, std::string* error);
  // The audio of a frame whose picture was written. Frames without
  // readable audio, and placeholders, get silence of the frame's length.
  // *note is set when the frame's audio could not be kept as it is.
  bool addFrame(const DvFrame& frame, bool placeholder, std::string* note, std::string* error);
  bool close(std::string* error);
  const std::string& name() const { return wav_.name(); }

  long errorSamples() const { return errorSamples_; }
  long silentFrames() const { return silentFrames_; }

 private:
  struct Pending {
    std::int32_t system;
  };
  bool writeSilentFrame(std::int32_t system, std::string* error);
  bool flushPending(std::string* error);

  WavWriter wav_;
  std::vector<Pending> pending_;  // frames before the format is known
  std::int64_t frames_ = 0;       // frames entered into the file
  long errorSamples_ = 0, silentFrames_ = 0;
  std::vector<std::int16_t> samples_, converted_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace kelodv::tool
