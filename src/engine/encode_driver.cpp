#include "engine/engine.h"

namespace kelodv {

int DVEngine::encodeFrame(std::uint8_t*, const std::uint8_t*, std::int32_t, std::int32_t,
                          PixelFormatFlags, std::uint32_t) {
  return kStatusNotReady;
}

}  // namespace kelodv
