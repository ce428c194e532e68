#include "output/audio_output.h"

#include "kelodv/frame_aux.h"

namespace kelodv::tool {

bool AudioOutput::open(const std::string& path, std::string* error) {
  return wav_.open(path, error);
}

bool AudioOutput::writeSilentFrame(std::int32_t system, std::string* error) {
  const int n = audioSamplesForFrame(system, wav_.format().sampleRate, false, frames_++);
  ++silentFrames_;
  return wav_.writeSilence(std::size_t(n), error);
}

bool AudioOutput::flushPending(std::string* error) {
  for (const Pending& p : pending_)
    if (!writeSilentFrame(p.system, error)) return false;
  pending_.clear();
  return true;
}

bool AudioOutput::addFrame(const DvFrame& frame, bool placeholder, std::string* note,
                           std::string* error) {
  note->clear();
  FrameAux aux;
  const bool readable =
      !placeholder &&
      readFrameAux(frame.bytes.data(), frame.bytes.size(), &aux) == AuxStatus::kOk &&
      aux.audio.present;
  if (!readable) {
    if (!wav_.started()) {
      pending_.push_back({frame.system});
      return true;
    }
    return writeSilentFrame(frame.system, error);
  }
  if (!wav_.started()) {
    wav_.start({aux.audio.sampleRate, aux.audio.channels});
    if (!flushPending(error)) return false;
  }
  const int channels = wav_.format().channels;
  if (aux.audio.sampleRate != wav_.format().sampleRate) {
    *note = "audio changes to " + std::to_string(aux.audio.sampleRate) + " Hz; silence written";
    return writeSilentFrame(frame.system, error);
  }
  // Blocks that never arrived hold no samples: marked as error codes, they
  // are concealed like any other.
  const std::uint8_t* bytes = frame.bytes.data();
  if (frame.lostBlocks > 0 && frame.lost.size() >= frame.bytes.size() / 80) {
    scratch_ = frame.bytes;
    const bool twelve = aux.audio.quantization == AudioQuantization::k12BitNonlinear;
    for (std::size_t s = 0; s < frame.bytes.size() / 12000; ++s) {
      for (int k = 0; k < 9; ++k) {
        const std::size_t block = 150 * s + 6 + 16 * k;
        if (!frame.lost[block]) continue;
        std::uint8_t* data = scratch_.data() + 80 * block + 8;
        for (int i = 0; i < 72; ++i)
          data[i] = twelve ? (i % 3 == 2 ? 0x00 : 0x80) : (i % 2 ? 0x00 : 0x80);
      }
    }
    bytes = scratch_.data();
  }
  samples_.resize(1944 * 4);
  AudioReadResult r;
  if (readAudio(bytes, frame.bytes.size(), aux.audio, samples_.data(), samples_.size(), &r) !=
      AuxStatus::kOk)
    return writeSilentFrame(frame.system, error);
  errorSamples_ += r.errorSamples;
  ++frames_;
  if (r.channels == channels) return wav_.write(samples_.data(), std::size_t(r.samples), error);
  // A stereo file takes the first pair of a 4-channel frame; a 4-channel
  // file gets a silent second pair for a stereo frame.
  converted_.assign(std::size_t(r.samples) * channels, 0);
  for (int i = 0; i < r.samples; ++i)
    for (int c = 0; c < 2; ++c)
      converted_[std::size_t(i) * channels + c] = samples_[std::size_t(i) * r.channels + c];
  return wav_.write(converted_.data(), std::size_t(r.samples), error);
}

bool AudioOutput::close(std::string* error) {
  if (!wav_.started() && !pending_.empty()) {
    // No frame carried audio: silence at the usual rate.
    wav_.start({48000, 2});
    if (!flushPending(error)) return false;
  }
  return wav_.close(error);
}

}  // namespace kelodv::tool
