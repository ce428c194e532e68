// Encodes a grey 625/50 picture and decodes it again through the installed
// public headers and library alone.
#include <kelodv/codec.h>
#include <kelodv/pixel_format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main() {
  if (kelodv::initGlobalTables() != kelodv::kStatusOk) return 1;
  std::unique_ptr<kelodv::DVCodecInterface> codec(kelodv::createCodecObject(kelodv::kSystem625));
  if (!codec) return 2;
  std::vector<std::uint8_t> pixels(720 * 576 * 4, 128), frame(kelodv::kFrameBytes625);
  if (codec->encodeFrame(frame.data(), pixels.data(), kelodv::kRate25, kelodv::kChroma420,
                         kelodv::pixel_format::kComponentEncode, 0x8000) != kelodv::kStatusOk) {
    return 3;
  }
  std::vector<std::uint8_t> decoded(pixels.size());
  if (codec->decodeFrame(frame.data(), decoded.data(), kelodv::pixel_format::kComponentDecode,
                         0x8000) != kelodv::kStatusOk) {
    return 4;
  }
  int worst = 0;
  for (std::size_t i = 0; i < decoded.size(); i += 4) {
    for (int c = 1; c < 4; ++c) worst = std::max(worst, std::abs(decoded[i + c] - 128));
  }
  std::printf("kelodv consumer: grey 128 came back within %d levels\n", worst);
  return worst <= 2 ? 0 : 5;
}
