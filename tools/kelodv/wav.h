// 16-bit PCM WAV files: read for encoding, written by decoding. Outputs
// larger than a RIFF size field can hold become RF64.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input_file.h"
#include "output_file.h"

namespace kelodv::tool {

struct WavFormat {
  int sampleRate = 0;
  int channels = 0;
};

// The header of a 16-bit PCM file of `frames` sample frames. rf64 writes
// the sizes in a ds64 chunk (and 0xFFFFFFFF in the RIFF fields); otherwise
// final says whether the sizes are known, and a JUNK chunk keeps the room
// for them. Either form is 104 bytes for four channels, 80 for stereo.
std::vector<std::uint8_t> wavHeader(const WavFormat& format, std::uint64_t frames, bool rf64,
                                    bool final);

class WavReader {
 public:
  explicit WavReader(InputFile& input) : input_(input) {}
  // Reads up to the start of the samples. False with *error set for
  // anything but 16-bit integer PCM.
  bool readHeader(std::string* error);
  const WavFormat& format() const { return format_; }
  // Up to `frames` sample frames (all channels) into out; fewer at the end.
  std::size_t read(std::int16_t* out, std::size_t frames);

 private:
  bool readBytes(void* p, std::size_t n);

  InputFile& input_;
  WavFormat format_;
  std::uint64_t remaining_ = 0;  // data bytes left; all of the stream when unknown
  std::vector<std::uint8_t> buffer_;
};

class WavWriter {
 public:
  // The file is opened before any decoding, its format fixed later by
  // start(), so that an output that cannot be created fails early.
  bool open(const std::string& path, std::string* error);
  void start(const WavFormat& format);
  bool started() const { return started_; }
  const WavFormat& format() const { return format_; }
  // Interleaved sample frames in the file's channel count.
  bool write(const std::int16_t* samples, std::size_t frames, std::string* error);
  bool writeSilence(std::size_t frames, std::string* error);
  // Fills in the sizes (RF64 beyond 4 GB) where the output can seek, and
  // completes the file.
  bool close(std::string* error);
  const std::string& name() const { return file_.name(); }
  std::uint64_t framesWritten() const { return frames_; }

 private:
  OutputFile file_;
  WavFormat format_;
  bool started_ = false;
  bool headerWritten_ = false;
  std::uint64_t frames_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace kelodv::tool
