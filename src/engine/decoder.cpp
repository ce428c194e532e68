#include "kelodv/decoder.h"

#include <cstring>
#include <memory>

#include "common/aligned_buffer.h"
#include "engine/picture_convert.h"
#include "kelodv/codec.h"
#include "kelodv/concealment.h"
#include "kelodv/engine_options.h"

namespace kelodv {
namespace {

constexpr std::size_t kScratchAlignment = 64;
// The engine's geometry word holds the step of two rows in 16 bits.
constexpr std::ptrdiff_t kMaxEngineRowBytes = 0xFFFF / 2;

int systemSlot(std::int32_t system) {
  return system == kSystem625 ? 1 : 0;
}

// Status of the process-wide tables, building them on first use.
Status readyTables() {
  if (globalTablesReady()) return kStatusOk;
  return initGlobalTables() == kStatusOk ? kStatusOk : kStatusNoMemory;
}

}  // namespace

struct Decoder::State : HookedAllocation {
  DecoderOptions options;
  std::unique_ptr<DVCodecInterface> codecs[2];
  AlignedBuffer scratch;  // the engine's picture when it cannot use the caller's rows
  // Concealment: the previous engine picture, and what it was decoded as.
  AlignedBuffer previous;
  std::int32_t previousSystem = 0;
  bool previousFourByte = false;
  std::int32_t concealed = 0;
  FrameDamage damage{};

  DVCodecInterface* codec(std::int32_t system) {
    std::unique_ptr<DVCodecInterface>& slot = codecs[systemSlot(system)];
    if (!slot) slot.reset(createCodecObject(system));
    return slot.get();
  }

  Status decode(const std::uint8_t* frame, std::size_t size, const Picture& picture,
                FrameInfo* info);
  Status decodeConcealed(DVCodecInterface* engine, const std::uint8_t* frame, const FrameInfo& info,
                         const Picture& picture);
};

Decoder::~Decoder() {
  delete state_;
}

Decoder::Decoder(Decoder&& other) noexcept : state_(other.state_) {
  other.state_ = nullptr;
}

Decoder& Decoder::operator=(Decoder&& other) noexcept {
  if (this != &other) {
    delete state_;
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

Status Decoder::create(const DecoderOptions& options, Decoder* out) noexcept {
  if (!out) return kStatusNullPointer;
  if (options.system != 0 && options.system != kSystem525 && options.system != kSystem625) {
    return kStatusBadArgument;
  }
  if (readyTables() != kStatusOk) return kStatusNoMemory;
  State* state = new (std::nothrow) State;
  if (!state) return kStatusNoMemory;
  state->options = options;
  // A decoder fixed to one system has its engine from the start, so running
  // out of memory shows here rather than at the first frame.
  if (options.system != 0 && !state->codec(options.system)) {
    delete state;
    return kStatusNoMemory;
  }
  delete out->state_;
  out->state_ = state;
  return kStatusOk;
}

Status Decoder::decode(const std::uint8_t* frame, std::size_t size, const Picture& picture,
                       FrameInfo* info) noexcept {
  if (!state_) return kStatusNotReady;
  try {
    return state_->decode(frame, size, picture, info);
  } catch (...) {
    return kStatusInternalError;
  }
}

std::int32_t Decoder::concealedMacroblocks() const noexcept {
  return state_ ? state_->concealed : 0;
}

Status Decoder::State::decode(const std::uint8_t* frame, std::size_t size, const Picture& picture,
                              FrameInfo* info) {
  FrameInfo frameInfo;
  const Status probed = probe(frame, size, &frameInfo);
  if (info && (probed == kStatusOk || probed == kStatusBadApplicationId)) *info = frameInfo;
  if (probed != kStatusOk) return probed;
  if (frameInfo.rate == kRate50) return kStatusUnsupportedRate;
  if (size < frameInfo.frameBytes) return kStatusBufferTooSmall;
  if (options.system != 0 && frameInfo.system != options.system) return kStatusWrongSystem;
  const Status checked = checkPicture(picture, frameInfo.width, frameInfo.height, frameInfo.chroma);
  if (checked != kStatusOk) return checked;

  DVCodecInterface* engine = codec(frameInfo.system);
  if (!engine) return kStatusNoMemory;
  concealed = 0;
  if (options.conceal) return decodeConcealed(engine, frame, frameInfo, picture);
  const bool fourByte = usesFourBytePixels(picture.format);
  const PixelFormatFlags word =
      (fourByte ? pixel_format::kFourBytePixels : pixel_format::kTwoBytePixels) |
      pixel_format::kLayoutInterleaved | pixel_format::kScaleFull;
  const std::ptrdiff_t stride = picture.planes[0].stride;
  if (isEngineLayout(picture.format) && stride <= kMaxEngineRowBytes) {
    // The engine writes the caller's rows: RGB in its final levels with an
    // opaque alpha; 2-byte pixels at the video range, expanded afterwards
    // for the full range.
    (void)engine->setDecodeRowBytes(static_cast<std::int32_t>(stride));
    if (fourByte) {
      const RgbOutput rgb =
          picture.range == Range::kFull ? RgbOutput::kFullRange : RgbOutput::kVideoRange;
      if (setDecodeRgbOutput(engine, rgb) != kStatusOk) return kStatusInternalError;
    }
    const int status =
        engine->decodeFrame(frame, picture.planes[0].data, word,
                            engineByteOrder(picture.format) ? pixel_format::kByteOrder : 0);
    if (status != kStatusOk) return static_cast<Status>(status);
    if (!fourByte) finishEngineLayout(picture);
    return kStatusOk;
  }
  const std::size_t bytes =
      static_cast<std::size_t>(frameInfo.width) * frameInfo.height * (fourByte ? 4 : 2);
  if (!scratch.reserve(bytes, kScratchAlignment)) return kStatusNoMemory;
  (void)engine->setDecodeRowBytes(0);
  // The conversions below take the component's RGB levels.
  if (fourByte && setDecodeRgbOutput(engine, RgbOutput::kComponent) != kStatusOk) {
    return kStatusInternalError;
  }
  const int status =
      engine->decodeFrame(frame, scratch.data(), word, fourByte ? pixel_format::kByteOrder : 0);
  if (status != kStatusOk) return static_cast<Status>(status);
  convertFromEngine(scratch.data(), picture);
  return kStatusOk;
}

// Always through the engine's own picture, which the next frame's
// concealment reads.
Status Decoder::State::decodeConcealed(DVCodecInterface* engine, const std::uint8_t* frame,
                                       const FrameInfo& info, const Picture& picture) {
  const bool fourByte = usesFourBytePixels(picture.format);
  const PixelFormatFlags word =
      (fourByte ? pixel_format::kFourBytePixels : pixel_format::kTwoBytePixels) |
      pixel_format::kLayoutInterleaved | pixel_format::kScaleFull;
  const std::uint32_t flags = fourByte ? pixel_format::kByteOrder : 0;
  const std::size_t bytes = static_cast<std::size_t>(info.width) * info.height * (fourByte ? 4 : 2);
  if (!scratch.reserve(bytes, kScratchAlignment)) return kStatusNoMemory;
  const bool samePrevious =
      previous.size() >= bytes && previousSystem == info.system && previousFourByte == fourByte;
  if (!samePrevious) {
    previousSystem = 0;
    if (!previous.reserve(bytes, kScratchAlignment)) return kStatusNoMemory;
  }
  (void)engine->setDecodeRowBytes(0);
  // The conversions below take the component's RGB levels.
  if (fourByte && setDecodeRgbOutput(engine, RgbOutput::kComponent) != kStatusOk) {
    return kStatusInternalError;
  }
  damage.lostBlocks = nullptr;
  int status = decodeFrameWithDamage(engine, frame, scratch.data(), word, flags, &damage);
  if (status != kStatusOk) return static_cast<Status>(status);
  status = concealFromPrevious(engine, damage, samePrevious ? previous.data() : nullptr,
                               scratch.data(), word, flags);
  if (status != kStatusOk) return static_cast<Status>(status);
  std::memcpy(previous.data(), scratch.data(), bytes);
  previousSystem = info.system;
  previousFourByte = fourByte;
  concealed = damage.concealedMacroblocks;
  convertFromEngine(scratch.data(), picture);
  return kStatusOk;
}

}  // namespace kelodv
