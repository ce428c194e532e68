#include "kelodv/encoder.h"

#include <memory>

#include "common/aligned_buffer.h"
#include "engine/frame_layout.h"
#include "engine/frame_structure.h"
#include "engine/picture_convert.h"
#include "kelodv/codec.h"
#include "kelodv/engine_options.h"

namespace kelodv {
namespace {

constexpr std::size_t kScratchAlignment = 64;
constexpr std::ptrdiff_t kMaxEngineRowBytes = 0xFFFF / 2;

}  // namespace

struct Encoder::State : HookedAllocation {
  EncoderOptions options;
  std::int32_t chroma = 0;
  std::unique_ptr<DVCodecInterface> codec;
  AlignedBuffer scratch;  // the engine's input when it cannot read the caller's rows

  std::int32_t height() const { return pictureHeight(options.system); }
  Status encode(const Picture& picture, std::uint8_t* frame, std::size_t size);
};

Encoder::~Encoder() {
  delete state_;
}

Encoder::Encoder(Encoder&& other) noexcept : state_(other.state_) {
  other.state_ = nullptr;
}

Encoder& Encoder::operator=(Encoder&& other) noexcept {
  if (this != &other) {
    delete state_;
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

Status Encoder::create(const EncoderOptions& options, Encoder* out) noexcept {
  if (!out) return kStatusNullPointer;
  const std::int32_t system = options.system;
  std::int32_t chroma = options.chroma;
  if (chroma == 0) chroma = system == kSystem625 ? kChroma420 : kChroma411;
  const bool valid = (system == kSystem525 && chroma == kChroma411) ||
                     (system == kSystem625 && (chroma == kChroma411 || chroma == kChroma420));
  if (!valid || (options.aspect != Aspect::k4x3 && options.aspect != Aspect::k16x9)) {
    return kStatusBadArgument;
  }
  if (!globalTablesReady() && initGlobalTables() != kStatusOk) return kStatusNoMemory;
  State* state = new (std::nothrow) State;
  if (!state) return kStatusNoMemory;
  state->options = options;
  state->chroma = chroma;
  state->codec.reset(createCodecObject(system));
  if (!state->codec) {
    delete state;
    return kStatusNoMemory;
  }
  if (setEncodeQuality(state->codec.get(), options.quality) != kStatusOk) {
    delete state;
    return kStatusBadEncodeQuality;
  }
  delete out->state_;
  out->state_ = state;
  return kStatusOk;
}

std::size_t Encoder::frameBytes() const noexcept {
  return state_ ? frameBytesFor(state_->options.system, false) : 0;
}

std::int32_t Encoder::width() const noexcept {
  return state_ ? kPictureWidth : 0;
}

std::int32_t Encoder::height() const noexcept {
  return state_ ? state_->height() : 0;
}

Status Encoder::encode(const Picture& picture, std::uint8_t* frame, std::size_t size) noexcept {
  if (!state_) return kStatusNotReady;
  try {
    return state_->encode(picture, frame, size);
  } catch (...) {
    return kStatusInternalError;
  }
}

Status Encoder::State::encode(const Picture& picture, std::uint8_t* frame, std::size_t size) {
  if (!frame) return kStatusNullPointer;
  const std::size_t frameBytes = frameBytesFor(options.system, false);
  if (size < frameBytes) return kStatusBufferTooSmall;
  const Status checked = checkPicture(picture, kPictureWidth, height(), chroma);
  if (checked != kStatusOk) return checked;

  const bool fourByte = usesFourBytePixels(picture.format);
  const PixelFormatFlags word =
      fourByte ? pixel_format::kComponentEncode : pixel_format::kEngineDefaultEncode;
  const std::ptrdiff_t stride = picture.planes[0].stride;
  int status = kStatusOk;
  const Plane* p = picture.planes;
  const bool planar = picture.format == PictureFormat::kPlanar411 ||
                      picture.format == PictureFormat::kPlanar420 ||
                      picture.format == PictureFormat::kPlanar422;
  if (planar && picture.range == Range::kVideo && p[1].stride == p[2].stride) {
    // The engine reads the planes itself.
    PlanarInput in;
    in.y = p[0].data;
    in.cb = p[1].data;
    in.cr = p[2].data;
    in.yStride = p[0].stride;
    in.chromaStride = p[1].stride;
    in.layout = picture.format == PictureFormat::kPlanar411   ? kChroma411
                : picture.format == PictureFormat::kPlanar420 ? kChroma420
                                                              : kChroma422;
    (void)codec->setEncodeRowBytes(0);
    status = encodePlanarFrame(codec.get(), frame, in, kRate25, chroma);
  } else if (isEngineLayout(picture.format) && picture.range == Range::kVideo &&
             stride <= kMaxEngineRowBytes) {
    (void)codec->setEncodeRowBytes(static_cast<std::int32_t>(stride));
    status = codec->encodeFrame(frame, picture.planes[0].data, kRate25, chroma, word,
                                engineByteOrder(picture.format) ? pixel_format::kByteOrder : 0);
  } else {
    const std::size_t bytes =
        static_cast<std::size_t>(kPictureWidth) * height() * (fourByte ? 4 : 2);
    if (!scratch.reserve(bytes, kScratchAlignment)) return kStatusNoMemory;
    convertToEngine(picture, scratch.data());
    (void)codec->setEncodeRowBytes(0);
    status = codec->encodeFrame(frame, scratch.data(), kRate25, chroma, word,
                                fourByte ? pixel_format::kByteOrder : 0);
  }
  if (status != kStatusOk) return static_cast<Status>(status);
  if (options.aspect == Aspect::k16x9) markDisplayAspect(frame, frameBytes, true);
  return kStatusOk;
}

}  // namespace kelodv
