#include "output/frame_slots.h"

namespace kelodv::tool {

std::optional<MissingPolicy> parseMissingPolicy(const std::string& text) {
  if (text == "repeat") return MissingPolicy::kRepeat;
  if (text == "black") return MissingPolicy::kBlack;
  if (text == "skip") return MissingPolicy::kSkip;
  return std::nullopt;
}

const char* FrameSlots::replacement() const {
  switch (policy_) {
    case MissingPolicy::kRepeat:
      return previousFormat_ ? "replaced by the previous picture" : "replaced by a black picture";
    case MissingPolicy::kBlack:
      return "replaced by a black picture";
    case MissingPolicy::kSkip:
      break;
  }
  return "left out";
}

bool FrameSlots::picture(const OutputFormat& format, long index, std::vector<std::uint8_t>& bytes,
                         std::string* error) {
  for (long waiting : waiting_) {
    if (!writeBlack(format, waiting, error)) return false;
  }
  waiting_.clear();
  if (!writer_.write(format, index, bytes, error)) return false;
  ++written_;
  previousFormat_ = format;
  previous_.swap(bytes);
  return true;
}

bool FrameSlots::missing(long index, std::string* error) {
  ++replaced_;
  if (policy_ == MissingPolicy::kSkip) return true;
  if (!previousFormat_) {
    waiting_.push_back(index);
    return true;
  }
  if (policy_ == MissingPolicy::kBlack) return writeBlack(*previousFormat_, index, error);
  if (!writer_.write(*previousFormat_, index, previous_, error)) return false;
  ++written_;
  return true;
}

bool FrameSlots::writeBlack(const OutputFormat& format, long index, std::string* error) {
  if (blackFormat_ && blackFormat_->system == format.system &&
      blackFormat_->chroma == format.chroma) {
    if (!writer_.write(format, index, black_, error)) return false;
    ++written_;
    return true;
  }
  // The engine's black in the writer's engine picture, converted as any
  // decoded picture is.
  const EnginePicture picture = writer_.enginePicture();
  const std::size_t pixels = static_cast<std::size_t>(format.width) * format.height;
  std::vector<std::uint8_t> engine;
  if (picture.fourByte) {
    // Final pixels carry their levels and an opaque alpha already.
    engine.assign(pixels * 4, picture.rgb == RgbOutput::kFullRange ? 0 : 16);
    if (picture.rgb != RgbOutput::kComponent) {
      for (std::size_t i = picture.byteOrder ? 0 : 3; i < engine.size(); i += 4) engine[i] = 255;
    }
  } else {
    engine.resize(pixels * 2);
    for (std::size_t i = 0; i < engine.size(); i += 2) {
      engine[i + (picture.byteOrder ? 1 : 0)] = 16;
      engine[i + (picture.byteOrder ? 0 : 1)] = 128;
    }
  }
  std::vector<std::uint8_t> black;
  if (picture.direct) {
    black.swap(engine);
  } else {
    writer_.convert(format, engine.data(), black);
  }
  // The old black goes only after this write, which ends any reading of it.
  const bool ok = writer_.write(format, index, black, error);
  black_.swap(black);
  blackFormat_ = format;
  if (!ok) return false;
  ++written_;
  return true;
}

}  // namespace kelodv::tool
