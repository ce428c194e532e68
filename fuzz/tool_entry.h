// Entry functions of the command-line tool's reader fuzz targets, shared with
// the replay test that runs the committed corpora in the ordinary test build.
// Each returns false when a reader breaks one of its own promises.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dv_format.h"
#include "dv_reader.h"
#include "engine/frame_layout.h"
#include "input_file.h"
#include "kelodv/codec.h"
#include "png_io.h"
#include "wav.h"
#include "y4m.h"

namespace kelodv::fuzz {

// Hands `bytes` to an InputFile as standard input, delivered in chunks of
// the sizes in `chunks` (cycled) and ending in a read error when
// `failAtEnd`, so that short reads and errors reach the reader's buffering.
class ChunkedInput {
 public:
  ChunkedInput(const std::vector<std::uint8_t>& bytes, std::vector<std::size_t> chunks,
               bool failAtEnd)
      : bytes_(bytes), chunks_(std::move(chunks)), failAtEnd_(failAtEnd) {
    cookie_io_functions_t io{};
    io.read = &ChunkedInput::readChunk;
    file_ = fopencookie(this, "rb", io);
    saved_ = stdin;
    if (file_) {
      // The tool reads "-" from stdin; glibc lets it be reassigned.
      stdin = file_;
      std::string error;
      ok_ = input.open("-", &error);
    }
  }
  ~ChunkedInput() {
    stdin = saved_;
    if (file_) std::fclose(file_);
  }
  ChunkedInput(const ChunkedInput&) = delete;
  ChunkedInput& operator=(const ChunkedInput&) = delete;
  bool ok() const { return ok_; }

  tool::InputFile input;

 private:
  static ssize_t readChunk(void* cookie, char* out, std::size_t n) {
    auto* self = static_cast<ChunkedInput*>(cookie);
    std::size_t left = self->bytes_.size() - self->position_;
    if (left == 0) {
      if (!self->failAtEnd_) return 0;
      errno = EIO;
      return -1;
    }
    std::size_t chunk =
        self->chunks_.empty() ? n : self->chunks_[self->next_++ % self->chunks_.size()];
    chunk = std::min({chunk == 0 ? 1 : chunk, n, left});
    std::memcpy(out, self->bytes_.data() + self->position_, chunk);
    self->position_ += chunk;
    return static_cast<ssize_t>(chunk);
  }

  const std::vector<std::uint8_t>& bytes_;
  std::vector<std::size_t> chunks_;
  bool failAtEnd_;
  std::size_t position_ = 0, next_ = 0;
  std::FILE* file_ = nullptr;
  std::FILE* saved_ = nullptr;
  bool ok_ = false;
};

// Whole DV frames are far larger than a fuzz input, so the input describes
// the stream in runs. Byte 0: bits 0-2 pick the chunk sizes, bit 3 ends the
// stream in a read error. Then runs: a byte t < 0x80 is followed by t + 1
// literal bytes; t >= 0x80 by a 16-bit big-endian count c and a fill byte,
// giving ((t & 0x7F) << 16 | c) copies of it. The stream is capped at two
// of the largest frames and the start of a third.
inline std::vector<std::uint8_t> expandDvStream(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kCap = 2 * tool::kMaxFrameBytes + tool::kFrameProbeBytes;
  std::vector<std::uint8_t> stream;
  std::size_t i = 0;
  while (i < size && stream.size() < kCap) {
    const std::uint8_t t = data[i++];
    if (t < 0x80) {
      std::size_t n = std::min<std::size_t>(t + 1u, size - i);
      stream.insert(stream.end(), data + i, data + i + n);
      i += n;
    } else {
      if (size - i < 3) break;
      std::size_t n = (std::size_t(t & 0x7F) << 16) | (std::size_t(data[i]) << 8) | data[i + 1];
      stream.insert(stream.end(), std::min(n, kCap - stream.size()), data[i + 2]);
      i += 3;
    }
  }
  if (stream.size() > kCap) stream.resize(kCap);
  return stream;
}

inline std::vector<std::size_t> chunkSizes(std::uint8_t select) {
  // Mostly large chunks with a few tiny ones, so that runs stay fast.
  static const std::vector<std::size_t> kPatterns[8] = {
      {},         {1, 65535},        {7, 80, 1, 16384},  {640}, {639, 1, 641},
      {4096, 13}, {65536, 65537, 3}, {120000, 143999, 1}};
  return kPatterns[select & 7];
}

// The DV reader over the stream, then what "info" reads from each frame.
inline bool dvReaderEntry(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return true;
  const std::vector<std::uint8_t> stream = expandDvStream(data + 1, size - 1);
  ChunkedInput source(stream, chunkSizes(data[0]), (data[0] & 8) != 0);
  if (!source.ok()) return true;
  tool::DvReader reader(source.input);
  tool::DvFrame frame;
  std::int64_t previousOffset = 0;
  long expectedIndex = 0;
  bool good = true;
  while (reader.next(frame)) {
    const std::size_t bytes = frame.bytes.size();
    // Frames come in order without gaps, each of its system's size, with a
    // lost-block map that covers it and counts what it marks.
    good = good && bytes == tool::frameBytesFor(frame.system, frame.fiftyMbit) &&
           frame.index == expectedIndex && frame.offset >= previousOffset &&
           std::size_t(frame.offset) < stream.size() && frame.lost.size() * 80 == bytes &&
           std::count(frame.lost.begin(), frame.lost.end(), 1) == frame.lostBlocks &&
           frame.lostBlocks <= int(frame.lost.size()) && frame.repairedBlocks >= 0;
    if (!good) break;
    previousOffset = frame.offset;
    ++expectedIndex;
    for (const tool::DvNote& n : reader.takeNotes()) good = good && n.bytes >= 0;

    std::int32_t rate = 0, chroma = 0;
    detectFrameFormat(frame.bytes.data(), frame.system, &rate, &chroma);
    tool::countMarkedBlocks(frame.bytes.data(), bytes);
    tool::applicationId(frame.bytes.data());
    tool::displayAspect(frame.bytes.data());
  }
  reader.takeNotes();
  return good && reader.skippedBytes() >= 0 &&
         reader.skippedBytes() <= std::int64_t(stream.size()) &&
         reader.framesSeen() == expectedIndex;
}

// A Y4M stream: the header, then frames while they fit in memory that a
// tool-sized picture could need (the tool refuses other sizes before it
// reads a frame).
inline bool y4mReaderEntry(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> stream(data, data + size);
  ChunkedInput source(stream, {}, false);
  if (!source.ok()) return true;
  tool::Y4mReader reader(source.input);
  std::string error;
  if (!reader.readHeader(&error)) return !error.empty();
  const tool::Y4mStreamInfo& info = reader.info();
  if (info.width <= 0 || info.height <= 0) return false;
  tool::PlanarPicture picture;
  picture.width = info.width;
  picture.height = info.height;
  picture.layout = info.layout;
  if (picture.totalBytes() > std::size_t(4) << 20) return true;
  for (int frames = 0; frames < 64; ++frames) {
    error.clear();
    if (!reader.readFrame(picture, &error)) break;
    if (picture.data.size() != picture.totalBytes()) return false;
  }
  return true;
}

// A PNG file: either refused with a message or read as 8-bit RGB within the
// tool's size limit.
inline bool pngReaderEntry(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> stream(data, data + size);
  ChunkedInput source(stream, {}, false);
  if (!source.ok()) return true;
  tool::RgbImage image;
  std::string error;
  if (!tool::readPng(source.input, image, &error)) return !error.empty();
  return image.width > 0 && image.height > 0 && image.width <= tool::kMaxPngDimension &&
         image.height <= tool::kMaxPngDimension &&
         image.pixels.size() == std::size_t(image.width) * image.height * 3;
}

// A WAV file: refused with a message, or a 16-bit PCM format whose
// samples read in whole frames to the end.
inline bool wavReaderEntry(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> stream(data, data + size);
  ChunkedInput source(stream, {7, 1, 300}, false);
  if (!source.ok()) return true;
  tool::WavReader reader(source.input);
  std::string error;
  if (!reader.readHeader(&error)) return !error.empty();
  const int channels = reader.format().channels;
  if (channels < 1 || channels > 8) return false;
  std::vector<std::int16_t> samples(std::size_t(100) * channels);
  std::size_t total = 0;
  for (std::size_t got; (got = reader.read(samples.data(), 100)) > 0;) {
    if (got > 100) return false;
    total += got;
  }
  return total * 2 * channels <= size;
}

}  // namespace kelodv::fuzz
