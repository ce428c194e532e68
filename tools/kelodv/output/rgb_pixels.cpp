#include "output/rgb_pixels.h"

#include "picture.h"

namespace kelodv::tool {

void convertRgbPixels(const std::uint8_t* src, std::size_t pixels, RgbOrder order, bool expandRange,
                      std::vector<std::uint8_t>& out) {
  out.resize(pixels * (order == RgbOrder::kRgb ? 3 : 4));
  auto level = [&](std::uint8_t v) { return expandRange ? videoToFullLevel(v) : v; };
  std::uint8_t* dst = out.data();
  for (std::size_t i = 0; i < pixels; ++i, src += 4) {
    switch (order) {
      case RgbOrder::kRgb:
        *dst++ = level(src[1]);
        *dst++ = level(src[2]);
        *dst++ = level(src[3]);
        break;
      case RgbOrder::kArgb:
        *dst++ = 255;
        *dst++ = level(src[1]);
        *dst++ = level(src[2]);
        *dst++ = level(src[3]);
        break;
      case RgbOrder::kBgra:
        *dst++ = level(src[0]);
        *dst++ = level(src[1]);
        *dst++ = level(src[2]);
        *dst++ = 255;
        break;
    }
  }
}

}  // namespace kelodv::tool
