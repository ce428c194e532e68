// Keeps every frame slot of a recording in the output: decoded pictures go
// to the writer as they are, and a frame that cannot be decoded takes the
// previous picture, a black one, or no slot, so that the frame count,
// numbering and timing of the recording survive damage.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "output/output.h"

namespace kelodv::tool {

enum class MissingPolicy { kRepeat, kBlack, kSkip };
// "repeat", "black", "skip".
std::optional<MissingPolicy> parseMissingPolicy(const std::string& text);

class FrameSlots {
 public:
  FrameSlots(PictureWriter& writer, MissingPolicy policy) : writer_(writer), policy_(policy) {}

  // A decoded picture; its bytes are kept (swapped out) as the previous one.
  bool picture(const OutputFormat& format, long index, std::vector<std::uint8_t>& bytes,
               std::string* error);
  // A frame that cannot be decoded. Slots before the first picture wait for
  // it, since the stream's format is not known yet.
  bool missing(long index, std::string* error);
  // What a replaced frame becomes, for the problem line.
  const char* replacement() const;

  // The last decoded picture written, as written.
  const std::vector<std::uint8_t>& previousPicture() const { return previous_; }
  long written() const { return written_; }
  long replaced() const { return replaced_; }

 private:
  bool writeBlack(const OutputFormat& format, long index, std::string* error);

  PictureWriter& writer_;
  MissingPolicy policy_;
  std::vector<long> waiting_;
  std::optional<OutputFormat> previousFormat_;
  std::vector<std::uint8_t> previous_;
  std::optional<OutputFormat> blackFormat_;
  std::vector<std::uint8_t> black_;
  long written_ = 0, replaced_ = 0;
};

}  // namespace kelodv::tool
