#include "frame_stamp.h"

namespace kelodv::tool {

bool FrameStamper::start(const StampSettings& settings, WavReader* audio, std::string* error) {
  settings_ = settings;
  audio_ = audio;
  format_.present = true;
  format_.sampleRate = 48000;
  format_.channels = 2;
  if (audio) {
    const WavFormat& w = audio->format();
    if (w.sampleRate != 48000 && w.sampleRate != 44100 && w.sampleRate != 32000) {
      *error = "audio at " + std::to_string(w.sampleRate) + " Hz; DV records 48000, 44100 or 32000";
      return false;
    }
    if (w.channels == 4 && w.sampleRate != 32000) {
      *error = "four-channel audio is recorded at 32000 Hz only";
      return false;
    }
    if (w.channels != 1 && w.channels != 2 && w.channels != 4) {
      *error = "audio with " + std::to_string(w.channels) +
               " channels; DV takes 1 or 2, or 4 at 32000 Hz";
      return false;
    }
    format_.sampleRate = w.sampleRate;
    // Mono goes to both channels.
    format_.channels = w.channels == 1 ? 2 : w.channels;
    if (w.channels == 4) format_.quantization = AudioQuantization::k12BitNonlinear;
  }
  // 48 kHz is recorded locked to the picture, in the standard's fixed cycle.
  format_.locked = format_.sampleRate == 48000;
  return true;
}

void FrameStamper::takeAudio(std::int64_t index, std::vector<std::int16_t>& samples) {
  const int n = audioSamplesForFrame(settings_.system, format_.sampleRate, format_.locked, index);
  samples.assign(std::size_t(n) * format_.channels, 0);
  if (!audio_ || endedAt_ >= 0) return;
  if (audio_->read(samples.data(), std::size_t(n)) < std::size_t(n)) endedAt_ = index;
  if (audio_->format().channels == 1)
    for (int i = n - 1; i >= 0; --i) samples[2 * i] = samples[2 * i + 1] = samples[i];
}

bool FrameStamper::audioLeftOver() {
  if (!audio_ || endedAt_ >= 0) return false;
  std::int16_t probe[8];
  return audio_->read(probe, 1) == 1;
}

bool FrameStamper::stamp(std::int64_t index, const std::vector<std::int16_t>& samples,
                         std::uint8_t* frame, std::size_t bytes) const {
  AudioFormat f = format_;
  f.samplesPerFrame = static_cast<int>(samples.size() / f.channels);
  if (writeAudio(frame, bytes, f, samples.data()) != AuxStatus::kOk) return false;
  if (settings_.system != 2) {
    // 525/60 frames carry application ID 1 in every area, as other writers
    // set them: capture tools reject 525/60 frames with ID 0. The video
    // reads the same either way (4:1:1).
    for (std::size_t s = 0; s < 10; ++s) {
      std::uint8_t* header = frame + 12000 * s;
      header[4] = 0xF9;
      header[5] = header[6] = header[7] = 0x79;
    }
  }
  FrameAuxWrite what;
  what.writeTimecode = true;
  what.timecode = timecodeFromFrames(timecodeToFrames(settings_.start, settings_.system) + index,
                                     settings_.system, settings_.start.dropFrame);
  if (settings_.haveDate) {
    what.writeRecorded = true;
    // The clock runs on with the recording.
    const std::int64_t elapsed = settings_.system == 2 ? index / 25 : index * 1001 / 30000;
    what.recorded = settings_.date.hasTime
                        ? recordingFromSeconds(recordingSeconds(settings_.date) + elapsed)
                        : settings_.date;
  }
  return writeFrameAux(frame, bytes, what) == AuxStatus::kOk;
}

bool parseTimecodeOption(const std::string& text, std::int32_t system, Timecode* tc,
                         std::string* error) {
  if (parseTimecode(text.c_str(), system, tc) == AuxStatus::kOk) return true;
  *error = "--timecode takes HH:MM:SS:FF";
  *error += system == 2 ? " (frames 00-24)"
                        : " or drop-frame HH:MM:SS;FF (frames 00-29; drop-frame has no frames 00 "
                          "and 01 in minutes not divisible by 10)";
  *error += ", not " + text;
  return false;
}

}  // namespace kelodv::tool
