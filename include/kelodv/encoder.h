// An encoder object for embedding: pictures of any named format into whole
// 25 Mbit/s DV frames.
//
// One object must not be used by two threads at once; separate objects may
// run in parallel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelodv/encode_quality.h"
#include "kelodv/export.h"
#include "kelodv/picture.h"
#include "kelodv/probe.h"
#include "kelodv/status.h"

namespace kelodv {

struct EncoderOptions {
  std::int32_t system = 2;  // kSystem525 (1) or kSystem625 (2)
  // kChroma411 or kChroma420 (625/50 only); 0 picks the system's consumer
  // format: 4:1:1 for 525/60, 4:2:0 for 625/50.
  std::int32_t chroma = 0;
  Aspect aspect = Aspect::k4x3;  // written into every video control pack
  EncodeQuality quality = kDefaultEncodeQuality;
};

class KELODV_API Encoder {
 public:
  Encoder() noexcept = default;  // empty: encode() returns kStatusNotReady
  ~Encoder();
  Encoder(Encoder&& other) noexcept;
  Encoder& operator=(Encoder&& other) noexcept;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // kStatusOk; kStatusNullPointer; kStatusBadArgument (system, chroma or
  // aspect outside the values above); kStatusBadEncodeQuality; kStatusNoMemory. *out is left
  // unchanged on failure.
  [[nodiscard]] static Status create(const EncoderOptions& options, Encoder* out) noexcept;

  bool valid() const noexcept { return state_ != nullptr; }
  // Bytes of one encoded frame (120000 or 144000), 0 for an empty object.
  std::size_t frameBytes() const noexcept;
  // Picture size the encoder takes: 720 x 480 or 720 x 576 (0 when empty).
  std::int32_t width() const noexcept;
  std::int32_t height() const noexcept;

  // Encodes picture into frame (size at least frameBytes()). Planar 4:1:1 and
  // 4:2:0 pictures must be in the encoder's chroma format; 4:2:2 and RGB
  // pictures are accepted by every encoder, their chroma taken at the
  // encoder's sample sites.
  // kStatusOk; kStatusNotReady; kStatusNullPointer; kStatusBufferTooSmall
  // (frame or a plane); kStatusUnsupportedFormat; kStatusBadArgument
  // (width, height or stride wrong); kStatusNoMemory. frame is untouched
  // unless kStatusOk is returned.
  [[nodiscard]] Status encode(const Picture& picture, std::uint8_t* frame,
                              std::size_t size) noexcept;

  struct State;

 private:
  State* state_ = nullptr;
};

}  // namespace kelodv
