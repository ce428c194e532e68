#include "output/rgb_pixels.h"

namespace kelodv::tool {

void argbToRgb(const std::uint8_t* src, std::size_t pixels, std::vector<std::uint8_t>& out) {
  out.resize(pixels * 3);
  std::uint8_t* dst = out.data();
  for (std::size_t i = 0; i < pixels; ++i, src += 4, dst += 3) {
    dst[0] = src[1];
    dst[1] = src[2];
    dst[2] = src[3];
  }
}

}  // namespace kelodv::tool
