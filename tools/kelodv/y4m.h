// YUV4MPEG2 streams: the stream header and the frames that follow it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input_file.h"
#include "picture.h"

namespace kelodv::tool {

struct Y4mStreamInfo {
  int width = 0;
  int height = 0;
  int rateNumerator = 0;  // 0 when the header gives none
  int rateDenominator = 0;
  char interlace = '?';  // p, t, b, m, or ? when absent
  int aspectNumerator = 0;
  int aspectDenominator = 0;
  ChromaLayout layout = ChromaLayout::k420Jpeg;
  bool fullRange = false;  // XCOLORRANGE=FULL
};

// A pixel aspect that makes the picture wider than halfway between 4:3 and
// 16:9: the BT.601 16:9 aspects (118:81, 40:33) and the square-based ones
// (64:45, 32:27) alike. False when the header gives none.
bool y4mIsWidescreen(const Y4mStreamInfo& info);
// Frame rate and field order that do not match a DV system, as warnings.
std::vector<std::string> checkY4mAgainstSystem(const Y4mStreamInfo& info, std::int32_t system);

// The header line, newline included.
std::string formatY4mHeader(const Y4mStreamInfo& info);

class Y4mReader {
 public:
  explicit Y4mReader(InputFile& input) : input_(input) {}
  // False with *error set when the stream does not start with a valid header.
  bool readHeader(std::string* error);
  const Y4mStreamInfo& info() const { return info_; }
  // False at the end of the stream; *error is set when the stream ends
  // inside a frame or a frame header is malformed. With payloadAt, a frame
  // lying wholly within a regular file is passed over: *payloadAt is where
  // its planes start, for readPayload() (else -1).
  bool readFrame(PlanarPicture& picture, std::string* error, std::int64_t* payloadAt = nullptr);
  // The planes readFrame() passed over; any thread, while reading goes on.
  bool readPayload(std::int64_t payloadAt, PlanarPicture& picture, std::string* error) const;

 private:
  bool readLine(std::string& line, std::size_t limit, bool* clean);

  InputFile& input_;
  Y4mStreamInfo info_;
};

}  // namespace kelodv::tool
