// A decoder object for embedding: whole DV frames into pictures of any named
// format, with every buffer size checked before anything is written.
//
//   kelodv::Decoder decoder;
//   if (kelodv::Decoder::create({}, &decoder) != kelodv::kStatusOk) ...
//   kelodv::Picture picture;
//   (void)kelodv::wrapPicture(&picture, kelodv::PictureFormat::kPlanar420,
//                             kelodv::Range::kVideo, 720, 576, buffer, bufferSize);
//   kelodv::Status s = decoder.decode(frame, frameSize, picture);
//
// One object must not be used by two threads at once; separate objects may
// run in parallel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelodv/export.h"
#include "kelodv/picture.h"
#include "kelodv/probe.h"
#include "kelodv/status.h"

namespace kelodv {

struct DecoderOptions {
  // kSystem525 or kSystem625: frames of the other system are refused with
  // kStatusWrongSystem. 0 accepts both.
  std::int32_t system = 0;
  // Macroblocks whose data cannot be trusted (marked erroneous by the
  // recorder, or codes no valid macroblock has) are replaced by the same
  // place of the previous decoded picture (mid grey for the first one).
  // Off: damaged data is decoded as it is, as the engine does.
  bool conceal = false;
};

class KELODV_API Decoder {
 public:
  Decoder() noexcept = default;  // empty: decode() returns kStatusNotReady
  ~Decoder();
  Decoder(Decoder&& other) noexcept;
  Decoder& operator=(Decoder&& other) noexcept;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Makes *out a ready decoder (building the process-wide tables if needed).
  // kStatusOk; kStatusNullPointer; kStatusBadArgument (system not 0,
  // kSystem525 or kSystem625); kStatusNoMemory. *out is left unchanged on failure.
  [[nodiscard]] static Status create(const DecoderOptions& options, Decoder* out) noexcept;

  bool valid() const noexcept { return state_ != nullptr; }

  // Decodes the frame of `size` bytes into picture, whose width and height
  // must be the frame's (720 x 480 or 720 x 576). info, if not null, receives
  // the probe of the frame whenever probing succeeded.
  // kStatusOk; kStatusNotReady (empty object); kStatusNullPointer (frame, or a
  // plane the format uses); kStatusBufferTooSmall (size below the frame's
  // bytes, or a plane's size below (rows - 1) * stride + row bytes);
  // kStatusDamagedFrame; kStatusBadApplicationId; kStatusUnsupportedRate
  // (50 Mbit/s); kStatusWrongSystem; kStatusUnsupportedFormat (unknown format
  // or range, or planar 4:1:1 or 4:2:0 other than the stream's own chroma);
  // kStatusBadArgument (width, height or stride wrong); kStatusNoMemory.
  // The picture is untouched unless kStatusOk is returned.
  [[nodiscard]] Status decode(const std::uint8_t* frame, std::size_t size, const Picture& picture,
                              FrameInfo* info = nullptr) noexcept;

  // Macroblocks the last successful decode concealed (0 without conceal).
  std::int32_t concealedMacroblocks() const noexcept;

  struct State;

 private:
  State* state_ = nullptr;
};

}  // namespace kelodv
