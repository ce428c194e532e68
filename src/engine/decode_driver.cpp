#include "engine/engine.h"

namespace kelodv {

int DVEngine::decodeFrame(const std::uint8_t*, std::uint8_t*, PixelFormatFlags, std::uint32_t) {
  return kStatusNotReady;
}
int DVEngine::decodeSegment(const std::uint8_t*, PixelFormatFlags, std::uint32_t, std::int32_t,
                            std::int16_t*, std::int32_t*, std::int32_t*) {
  return kStatusNotReady;
}

}  // namespace kelodv
