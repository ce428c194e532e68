#include "dv_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "dv_format.h"
#include "kelodv/codec.h"
#include "report.h"

namespace kelodv::tool {
namespace {
constexpr std::size_t kScanChunk = 1 << 16;

std::string bytesText(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}
}  // namespace

DvReader::DvReader(InputFile& input) : input_(input) {}

std::size_t DvReader::ensure(std::size_t n) {
  std::size_t available = end_ - position_;
  if (available >= n || atEnd_) return available;
  if (position_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + position_, available);
    end_ = available;
    position_ = 0;
  }
  if (buffer_.size() < n) buffer_.resize(std::max(n, kMaxFrameBytes + kFrameProbeBytes));
  std::size_t got = input_.read(buffer_.data() + end_, buffer_.size() - end_);
  end_ += got;
  if (end_ < n) {
    atEnd_ = true;
    if (input_.failed()) {
      note(DvNote::kReadError, kNoFrame, 0, "read error: " + systemError(input_.error()));
    }
  }
  return end_ - position_;
}

void DvReader::consume(std::size_t n) {
  position_ += n;
  streamOffset_ += static_cast<std::int64_t>(n);
}

std::size_t DvReader::findFrameStart(std::size_t from, std::size_t to) const {
  const std::uint8_t* p = data();
  for (std::size_t i = from; i < to; ++i) {
    // Cheap first test: a header block ID starts with section type 0 and
    // has block number 0.
    if ((p[i] & 0xE0) == 0 && p[i + 2] == 0 && isFrameStart(p + i)) return i;
  }
  return to;
}

void DvReader::note(DvNote::Kind kind, long frame, std::int64_t bytes, std::string message) {
  notes_.push_back(DvNote{kind, frame, bytes, std::move(message)});
}

std::vector<DvNote> DvReader::takeNotes() {
  return std::exchange(notes_, {});
}

void DvReader::resynchronise() {
  std::int64_t skipped = 0;
  for (;;) {
    std::size_t available = ensure(kFrameProbeBytes + kScanChunk);
    if (available < kFrameProbeBytes) break;
    std::size_t limit = available - kFrameProbeBytes + 1;
    std::size_t found = findFrameStart(0, limit);
    consume(found);
    skipped += static_cast<std::int64_t>(found);
    if (found < limit) break;
  }
  // The last few bytes join the skipped ones unless a frame starts there.
  std::size_t tail = ensure(kFrameProbeBytes);
  if (tail < kFrameProbeBytes && !looksLikeHeader(tail)) {
    consume(tail);
    skipped += static_cast<std::int64_t>(tail);
  }
  if (skipped == 0) return;
  skippedBytes_ += skipped;
  bool atEnd = ensure(kFrameProbeBytes) < kFrameProbeBytes;
  std::string where = atEnd            ? "that are not DV after the last frame"
                      : sawFrameStart_ ? "between frames, resynchronised on the next header block"
                                       : "before the first frame header";
  note(DvNote::kSkippedBytes, atEnd ? kNoFrame : nextIndex_, skipped,
       "skipped " + bytesText(skipped) + " " + where);
}

bool DvReader::looksLikeHeader(std::size_t available) const {
  const std::uint8_t* p = data();
  return available >= 3 && (p[0] & 0xE0) == 0 && (p[1] & 0xF8) == 0 && p[2] == 0;
}

void DvReader::handleTail(std::size_t available) {
  // Fewer bytes remain than any frame start needs.
  auto bytes = static_cast<std::int64_t>(available);
  if (looksLikeHeader(available)) {
    note(DvNote::kTruncatedFrame, nextIndex_++, bytes,
         "truncated: the stream ends " + bytesText(bytes) + " into the frame");
  } else {
    skippedBytes_ += bytes;
    note(DvNote::kSkippedBytes, kNoFrame, bytes,
         "skipped " + bytesText(bytes) + " that are not DV after the last frame");
  }
  consume(available);
}

bool DvReader::next(DvFrame& frame) {
  for (;;) {
    std::size_t available = ensure(kFrameProbeBytes);
    if (available == 0) return false;
    if (available < kFrameProbeBytes) {
      handleTail(available);
      return false;
    }
    const bool expected = sawFrameStart_ && streamOffset_ == previousEnd_;
    if (!(expected ? frameStartMatches(data()) >= kExpectedFrameMatches : isFrameStart(data()))) {
      resynchronise();
      continue;
    }
    sawFrameStart_ = true;
    std::int32_t system = headerSystem(data());
    bool fifty = isFiftyMbit(data());
    std::size_t size = frameBytesFor(system, fifty);
    available = ensure(size + kFrameProbeBytes);
    const long index = nextIndex_;

    bool nextStartsHere = available == size ||
                          (available >= size + kFrameProbeBytes &&
                           frameStartMatches(data() + size) >= kExpectedFrameMatches) ||
                          (available > size && available < size + kFrameProbeBytes);
    if (!nextStartsHere) {
      // Look for the next frame start inside this frame (bytes were lost) or
      // one frame length of the other system further on (wrong 625/50 flag).
      std::int32_t otherSystem = system == kSystem625 ? kSystem525 : kSystem625;
      std::size_t otherSize = frameBytesFor(otherSystem, fifty);
      std::size_t limit = std::min(
          size, available >= kFrameProbeBytes ? available - kFrameProbeBytes + 1 : std::size_t{0});
      std::size_t found = findFrameStart(1, limit);
      bool otherFits = false;
      if (found == otherSize) {
        otherFits = true;
      } else if (found == limit && otherSize > size) {
        available = ensure(otherSize + kFrameProbeBytes);
        otherFits = available == otherSize ||
                    (available >= otherSize + kFrameProbeBytes && isFrameStart(data() + otherSize));
      }
      if (otherFits) {
        note(DvNote::kSizeMismatch, index, 0,
             std::string("the header block says ") + systemName(system) + " but the frame is " +
                 std::to_string(otherSize) + " bytes long; read as " + systemName(otherSystem));
        system = otherSystem;
        size = otherSize;
      } else if (found < limit) {
        ++nextIndex_;
        note(DvNote::kShortFrame, index, static_cast<std::int64_t>(found),
             "only " + std::to_string(found) + " of " + std::to_string(size) +
                 " bytes before the next frame header (bytes lost); frame dropped");
        skippedBytes_ += static_cast<std::int64_t>(found);
        consume(found);
        continue;
      } else if (available < size) {
        ++nextIndex_;
        auto bytes = static_cast<std::int64_t>(available);
        note(DvNote::kTruncatedFrame, index, bytes,
             "truncated: the stream ends after " + std::to_string(available) + " of " +
                 std::to_string(size) + " bytes");
        consume(available);
        return false;
      }
    }
    ++nextIndex_;
    frame.bytes.assign(data(), data() + size);
    frame.index = index;
    frame.offset = streamOffset_;
    frame.system = system;
    frame.fiftyMbit = fifty;
    consume(size);
    previousEnd_ = streamOffset_;
    return true;
  }
}

}  // namespace kelodv::tool
