// The engine's A,R,G,B or B,G,R,A pixels to the RGB outputs' bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace kelodv::tool {

enum class RgbOrder { kRgb, kArgb, kBgra };

// Opaque alpha; levels expanded to full range unless expandRange is false.
// The source is A,R,G,B for kRgb and kArgb, B,G,R,A for kBgra.
void convertRgbPixels(const std::uint8_t* src, std::size_t pixels, RgbOrder order, bool expandRange,
                      std::vector<std::uint8_t>& out);

}  // namespace kelodv::tool
