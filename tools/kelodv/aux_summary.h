// What info reports from the non-video data: per frame (timecode, recording
// date, aspect, field order, audio), and over the file (duration, bit rate,
// audio per channel pair, timecode and recording breaks, and the frame
// ranges over which format, aspect and audio stay the same).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dv_reader.h"
#include "kelodv/frame_aux.h"

namespace kelodv::tool {

struct FrameAuxFields {
  long index = 0;
  std::int32_t system = 0, chroma = 0;
  std::size_t bytes = 0;  // the whole frame's, both channels of a 50 Mbit/s one
  FrameAux aux;
};
FrameAuxFields frameAuxFields(const DvFrame& frame, std::int32_t chroma);

// Columns of info --frames, and the same as JSON members.
std::string frameAuxHeading();
std::string frameAuxText(const FrameAuxFields& f);
std::string frameAuxJson(const FrameAuxFields& f);

// A new recording starts at `cur`: its date and time do not follow on from
// `prev`'s (frames apart by `gap`), or one of them has none.
bool recordingBreak(const FrameAuxFields& prev, const FrameAuxFields& cur, long gap);
// The timecode does not run on by `gap` frames from `prev` to `cur`.
bool timecodeJump(const FrameAuxFields& prev, const FrameAuxFields& cur, long gap);

class AuxSummary {
 public:
  void add(const FrameAuxFields& f);
  void printText() const;
  // JSON members, each line ending ",\n".
  std::string json() const;

 private:
  struct Change {
    long frame;
    std::string from, to;
  };
  struct Range {
    long first, last;
    std::string what;
  };
  std::string rangeText(const FrameAuxFields& f) const;

  long frames_ = 0;
  std::int64_t bytes_ = 0;
  double seconds_ = 0;
  bool haveFirst_ = false;
  FrameAuxFields first_, last_;
  std::vector<Change> timecodeJumps_, recordingBreaks_;
  std::vector<Range> ranges_;
  std::vector<std::string> pairs_;  // audio per channel pair, first frame with audio
};

}  // namespace kelodv::tool
