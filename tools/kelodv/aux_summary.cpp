#include "aux_summary.h"

#include <cstdio>

#include "dv_format.h"
#include "kelodv/codec.h"

namespace kelodv::tool {
namespace {

// Every string here is built from digits and fixed words: no escaping.
std::string quoted(const std::string& s) {
  return "\"" + s + "\"";
}

std::string timecodeText(const FrameAuxFields& f) {
  if (!f.aux.hasTimecode) return "";
  char text[12];
  formatTimecode(f.aux.timecode, text);
  return text;
}
std::string recordedText(const FrameAuxFields& f) {
  char text[20];
  formatRecordingDateTime(f.aux.recorded, text);
  return text;
}
const char* aspectText(const FrameAuxFields& f) {
  static const char* const kNames[8] = {"4:3",
                                        "14:9 letterbox",
                                        "16:9",
                                        "16:9 letterbox",
                                        "14:9 letterbox top",
                                        "16:9 letterbox top",
                                        ">16:9 letterbox",
                                        "16:9"};
  return f.aux.video.hasSourceControl ? kNames[f.aux.video.aspect & 7] : "4:3";
}
const char* fieldOrderText(const FrameAuxFields& f) {
  if (!f.aux.video.interlaced) return "progressive";
  return f.aux.video.firstFieldTop ? "top field first" : "bottom field first";
}
// "48000 Hz 16-bit stereo", "32000 Hz 12-bit 4 channels", "none".
std::string audioText(const AudioFormat& a) {
  if (!a.present) return "none";
  const bool twelve = a.quantization == AudioQuantization::k12BitNonlinear;
  std::string s = std::to_string(a.sampleRate) + " Hz " + (twelve ? "12-bit" : "16-bit");
  s += twelve ? (a.secondPairEmpty ? " 2 channels" : " 4 channels") : " stereo";
  return s;
}
double frameRate(std::int32_t system) {
  return system == kSystem625 ? 25.0 : 30000.0 / 1001.0;
}

std::string durationText(double seconds) {
  const long ms = static_cast<long>(seconds * 1000 + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld.%03ld", ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return text;
}

// "first - last", or the one word when neither end has a value.
void printSpan(const char* label, const std::string& first, const std::string& last,
               const char* missing) {
  if (first.empty() && last.empty()) {
    std::printf("%s%s\n", label, missing);
    return;
  }
  std::printf("%s%s - %s\n", label, first.empty() ? missing : first.c_str(),
              last.empty() ? missing : last.c_str());
}

}  // namespace

FrameAuxFields frameAuxFields(const DvFrame& frame, std::int32_t chroma) {
  FrameAuxFields f;
  f.index = frame.index;
  f.system = frame.system;
  f.chroma = chroma;
  f.bytes = frame.bytes.size();
  if (readFrameAux(frame.bytes.data(), frame.bytes.size(), &f.aux) != AuxStatus::kOk)
    f.aux = FrameAux{};
  return f;
}

std::string frameAuxHeading() {
  char text[96];
  std::snprintf(text, sizeof text, "%-11s  %-19s  %-14s  %-24s %s", "timecode", "recorded",
                "aspect", "audio", "samples");
  return text;
}

std::string frameAuxText(const FrameAuxFields& f) {
  char text[128];
  std::snprintf(text, sizeof text, "%-11s  %-19s  %-14s  %-24s %d",
                f.aux.hasTimecode ? timecodeText(f).c_str() : "-",
                recordedText(f).empty() ? "-" : recordedText(f).c_str(), aspectText(f),
                audioText(f.aux.audio).c_str(),
                f.aux.audio.present ? f.aux.audio.samplesPerFrame : 0);
  return text;
}

std::string frameAuxJson(const FrameAuxFields& f) {
  const std::string recorded = recordedText(f);
  return "\"timecode\": " + (f.aux.hasTimecode ? quoted(timecodeText(f)) : "null") +
         ", \"recorded\": " + (recorded.empty() ? "null" : quoted(recorded)) +
         ", \"aspect\": " + quoted(aspectText(f)) +
         ", \"field_order\": " + quoted(fieldOrderText(f)) +
         ", \"audio\": " + quoted(audioText(f.aux.audio)) + ", \"audio_samples\": " +
         std::to_string(f.aux.audio.present ? f.aux.audio.samplesPerFrame : 0);
}

bool recordingBreak(const FrameAuxFields& prev, const FrameAuxFields& cur, long gap) {
  const RecordingDateTime &a = prev.aux.recorded, &b = cur.aux.recorded;
  if (a.hasDate != b.hasDate || a.hasTime != b.hasTime) return true;
  if (!a.hasDate && !a.hasTime) return false;
  const std::int64_t delta = recordingSeconds(b) - recordingSeconds(a);
  // The clock may tick once within a frame; more than the frames account
  // for (or backwards) is a new recording.
  return delta < 0 || double(delta) > double(gap) / frameRate(cur.system) + 1.0;
}

bool timecodeJump(const FrameAuxFields& prev, const FrameAuxFields& cur, long gap) {
  if (prev.aux.hasTimecode != cur.aux.hasTimecode) return true;
  if (!cur.aux.hasTimecode) return false;
  if (prev.system != cur.system) return true;
  const std::int64_t a = timecodeToFrames(prev.aux.timecode, prev.system);
  const std::int64_t b = timecodeToFrames(cur.aux.timecode, cur.system);
  const Timecode expected = timecodeFromFrames(a + gap, cur.system, prev.aux.timecode.dropFrame);
  return timecodeToFrames(expected, cur.system) != b;
}

std::string AuxSummary::rangeText(const FrameAuxFields& f) const {
  return std::string(formatName(f.system, f.chroma)) + ", " + aspectText(f) + ", " +
         fieldOrderText(f) + ", audio " + audioText(f.aux.audio);
}

void AuxSummary::add(const FrameAuxFields& f) {
  ++frames_;
  bytes_ += static_cast<std::int64_t>(f.bytes);
  seconds_ += 1.0 / frameRate(f.system);
  const std::string what = rangeText(f);
  if (!haveFirst_) {
    haveFirst_ = true;
    first_ = f;
  } else {
    const long gap = f.index - last_.index;
    if (timecodeJump(last_, f, gap))
      timecodeJumps_.push_back({f.index, timecodeText(last_), timecodeText(f)});
    if (recordingBreak(last_, f, gap))
      recordingBreaks_.push_back({f.index, recordedText(last_), recordedText(f)});
  }
  if (ranges_.empty() || ranges_.back().what != what) {
    ranges_.push_back({f.index, f.index, what});
  } else {
    ranges_.back().last = f.index;
  }
  if (pairs_.empty() && f.aux.audio.present) {
    const AudioFormat& a = f.aux.audio;
    const std::string lock = a.locked ? ", locked" : ", unlocked";
    if (a.quantization == AudioQuantization::k12BitNonlinear) {
      pairs_.push_back("CH1/CH2 " + std::to_string(a.sampleRate) + " Hz 12-bit" + lock);
      pairs_.push_back(a.secondPairEmpty
                           ? "CH3/CH4 none"
                           : "CH3/CH4 " + std::to_string(a.sampleRate) + " Hz 12-bit" + lock);
    } else {
      pairs_.push_back("CH1/CH2 " + std::to_string(a.sampleRate) + " Hz 16-bit" + lock);
    }
  }
  last_ = f;
}

void AuxSummary::printText() const {
  if (!haveFirst_) return;
  std::printf("duration        %s\n", durationText(seconds_).c_str());
  std::printf("bit rate        %.3f Mbit/s (whole frames)\n",
              seconds_ > 0 ? double(bytes_) * 8 / seconds_ / 1e6 : 0.0);
  std::printf("field order     %s\n", fieldOrderText(first_));
  if (pairs_.empty()) std::printf("audio           none\n");
  for (std::size_t i = 0; i < pairs_.size(); ++i)
    std::printf("%s%s\n", i ? "                " : "audio           ", pairs_[i].c_str());
  const std::string tcFirst = timecodeText(first_), tcLast = timecodeText(last_);
  printSpan("timecode        ", tcFirst, tcLast, "none");
  for (const Change& c : timecodeJumps_)
    std::printf("  frame %ld: jumps from %s to %s\n", c.frame,
                c.from.empty() ? "none" : c.from.c_str(), c.to.empty() ? "none" : c.to.c_str());
  const std::string recFirst = recordedText(first_), recLast = recordedText(last_);
  printSpan("recorded        ", recFirst, recLast, "unknown");
  for (const Change& c : recordingBreaks_)
    std::printf("  frame %ld: new recording, %s after %s\n", c.frame,
                c.to.empty() ? "unknown" : c.to.c_str(),
                c.from.empty() ? "unknown" : c.from.c_str());
  if (ranges_.size() > 1) {
    std::printf("changes         %zu ranges\n", ranges_.size());
    for (const Range& r : ranges_)
      std::printf("  frames %ld-%ld: %s\n", r.first, r.last, r.what.c_str());
  }
}

std::string AuxSummary::json() const {
  if (!haveFirst_) return "";
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.3f",
                seconds_ > 0 ? double(bytes_) * 8 / seconds_ / 1e6 : 0.0);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", seconds_);
  std::string j;
  j += "  \"duration_seconds\": " + std::string(seconds) + ",\n";
  j += "  \"bit_rate_mbit\": " + std::string(rate) + ",\n";
  j += "  \"field_order\": " + quoted(fieldOrderText(first_)) + ",\n";
  j += "  \"audio\": [";
  for (std::size_t i = 0; i < pairs_.size(); ++i) j += (i ? ", " : "") + quoted(pairs_[i]);
  j += "],\n";
  auto orNull = [](const std::string& s) { return s.empty() ? std::string("null") : quoted(s); };
  j += "  \"timecode_start\": " + orNull(timecodeText(first_)) + ",\n";
  j += "  \"timecode_end\": " + orNull(timecodeText(last_)) + ",\n";
  auto changes = [&](const char* name, const std::vector<Change>& list) {
    j += std::string("  \"") + name + "\": [";
    for (std::size_t i = 0; i < list.size(); ++i) {
      j += (i ? ", " : "") + std::string("{\"frame\": ") + std::to_string(list[i].frame) +
           ", \"from\": " + orNull(list[i].from) + ", \"to\": " + orNull(list[i].to) + "}";
    }
    j += "],\n";
  };
  changes("timecode_jumps", timecodeJumps_);
  j += "  \"recorded_start\": " + orNull(recordedText(first_)) + ",\n";
  j += "  \"recorded_end\": " + orNull(recordedText(last_)) + ",\n";
  changes("recording_breaks", recordingBreaks_);
  j += "  \"ranges\": [";
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    j += (i ? ", " : "") + std::string("{\"first\": ") + std::to_string(ranges_[i].first) +
         ", \"last\": " + std::to_string(ranges_[i].last) +
         ", \"what\": " + quoted(ranges_[i].what) + "}";
  }
  j += "],\n";
  return j;
}

}  // namespace kelodv::tool
