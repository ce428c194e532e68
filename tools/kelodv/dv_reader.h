// Reads whole DIF frames from a raw DV stream. Bytes that do not belong to a
// frame are skipped by resynchronising on the next frame's header block, and
// every irregularity is reported as a note.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input_file.h"

namespace kelodv::tool {

struct DvFrame {
  std::vector<std::uint8_t> bytes;
  long index = 0;           // frame number in the stream, counting dropped frames
  std::int64_t offset = 0;  // byte offset of the frame in the stream
  std::int32_t system = 0;  // DVSystem
  bool fiftyMbit = false;
};

struct DvNote {
  enum Kind { kSkippedBytes, kShortFrame, kTruncatedFrame, kSizeMismatch, kReadError };
  Kind kind;
  long frame;  // frame concerned, or the one read next; kNoFrame after the last
  std::int64_t bytes;
  std::string message;
};

class DvReader {
 public:
  explicit DvReader(InputFile& input);

  // The next whole frame, or false at the end of the stream.
  bool next(DvFrame& frame);
  // Notes made since the previous call.
  std::vector<DvNote> takeNotes();

  bool sawFrameStart() const { return sawFrameStart_; }
  std::int64_t skippedBytes() const { return skippedBytes_; }
  long framesSeen() const { return nextIndex_; }

 private:
  std::size_t ensure(std::size_t n);
  const std::uint8_t* data() const { return buffer_.data() + position_; }
  void consume(std::size_t n);
  // Offset from the current position of the first frame start in [from, to),
  // or to when there is none.
  std::size_t findFrameStart(std::size_t from, std::size_t to) const;
  // Skips to the next frame start, or to the last few bytes of the stream.
  void resynchronise();
  void note(DvNote::Kind kind, long frame, std::int64_t bytes, std::string message);
  void handleTail(std::size_t available);
  // The first bytes of the remaining `available` could begin a header block.
  bool looksLikeHeader(std::size_t available) const;

  InputFile& input_;
  std::vector<std::uint8_t> buffer_;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  std::int64_t streamOffset_ = 0;  // offset of buffer_[position_]
  std::int64_t previousEnd_ = -1;  // where the last frame handed out ended
  bool atEnd_ = false;
  bool sawFrameStart_ = false;
  long nextIndex_ = 0;
  std::int64_t skippedBytes_ = 0;
  std::vector<DvNote> notes_;
};

}  // namespace kelodv::tool
