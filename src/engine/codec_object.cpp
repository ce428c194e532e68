#include "engine/engine.h"

namespace kelodv {

void* DVCodecInterface::operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocateBytes(bytes);
}
void DVCodecInterface::operator delete(void* p) noexcept {
  releaseBytes(p);
}
void DVCodecInterface::operator delete(void* p, const std::nothrow_t&) noexcept {
  releaseBytes(p);
}

DVCodecObject::~DVCodecObject() {
  delete engine_;
}

int DVCodecObject::decodeFrame(const std::uint8_t* frame, std::uint8_t* destination,
                               PixelFormatFlags format, std::uint32_t flags) {
  return engine_->decodeFrame(frame, destination, format, flags);
}
int DVCodecObject::encodeFrame(std::uint8_t* destination, const std::uint8_t* source,
                               std::int32_t rate, std::int32_t chroma, PixelFormatFlags format,
                               std::uint32_t flags) {
  return engine_->encodeFrame(destination, source, rate, chroma, format, flags);
}
int DVCodecObject::decodeSegment(const std::uint8_t* frame, PixelFormatFlags format,
                                 std::uint32_t flags, std::int32_t index, std::int16_t* output,
                                 std::int32_t* modeBits, std::int32_t* blocksPerMacroblock) {
  return engine_->decodeSegment(frame, format, flags, index, output, modeBits, blocksPerMacroblock);
}
int DVCodecObject::setDecodeRowBytes(std::int32_t rowBytes) {
  return engine_->setDecodeRowBytes(rowBytes);
}
int DVCodecObject::setEncodeRowBytes(std::int32_t rowBytes) {
  return engine_->setEncodeRowBytes(rowBytes);
}
void DVCodecObject::setSystem(std::int32_t system) {
  if (system == kSystem525 || system == kSystem625) engine_->setSystem(system);
}
std::int32_t DVCodecObject::getSystem() {
  return engine_->system;
}
int DVCodecObject::setEncodeRate(std::int32_t rate) {
  return engine_->setEncodeRate(rate);
}
std::int32_t DVCodecObject::getEncodeRate() {
  return engine_->encode.rate;
}
int DVCodecObject::setDecodeFieldGap(std::int32_t bytes) {
  return engine_->setDecodeFieldGap(bytes);
}
int DVCodecObject::setEncodeFieldGap(std::int32_t bytes) {
  return engine_->setEncodeFieldGap(bytes);
}

int setEncodeQuality(DVCodecInterface* codec, EncodeQuality quality) {
  auto* object = dynamic_cast<DVCodecObject*>(codec);
  if (object == nullptr) return kStatusBadEncodeQuality;
  switch (quality) {
    case EncodeQuality::kClassic:
    case EncodeQuality::kFast:
    case EncodeQuality::kBest:
      object->engine()->encodeQuality = quality;
      return kStatusOk;
  }
  return kStatusBadEncodeQuality;
}

EncodeQuality getEncodeQuality(const DVCodecInterface* codec) {
  const auto* object = dynamic_cast<const DVCodecObject*>(codec);
  return object != nullptr ? object->engine()->encodeQuality : EncodeQuality::kClassic;
}

}  // namespace kelodv
