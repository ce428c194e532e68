// Encodes a grey 625/50 picture and decodes it again through the installed
// public headers and library alone, built as C++17: once through the
// embedding objects, once through the engine interface.
#include <kelodv/codec.h>
#include <kelodv/decoder.h>
#include <kelodv/encoder.h>
#include <kelodv/pixel_format.h>
#include <kelodv/version.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main() {
  kelodv::Encoder encoder;
  kelodv::Decoder decoder;
  if (kelodv::Encoder::create({}, &encoder) != kelodv::kStatusOk ||
      kelodv::Decoder::create({}, &decoder) != kelodv::kStatusOk) {
    return 1;
  }
  std::vector<std::uint8_t> pixels(720 * 576 * 3, 128), frame(encoder.frameBytes());
  kelodv::Picture picture;
  if (kelodv::wrapPicture(&picture, kelodv::PictureFormat::kRgb24, kelodv::Range::kFull, 720, 576,
                          pixels.data(), pixels.size()) != kelodv::kStatusOk ||
      encoder.encode(picture, frame.data(), frame.size()) != kelodv::kStatusOk) {
    return 2;
  }
  std::vector<std::uint8_t> decoded(pixels.size());
  picture.planes[0].data = decoded.data();
  const kelodv::Status status = decoder.decode(frame.data(), frame.size(), picture);
  if (status != kelodv::kStatusOk) {
    std::fprintf(stderr, "decode: %s\n", kelodv::statusText(status));
    return 3;
  }
  int worst = 0;
  for (std::uint8_t v : decoded) worst = std::max(worst, std::abs(v - 128));

  // The engine interface the component uses.
  std::unique_ptr<kelodv::DVCodecInterface> codec(kelodv::createCodecObject(kelodv::kSystem625));
  std::vector<std::uint8_t> argb(720 * 576 * 4);
  if (!codec ||
      codec->decodeFrame(frame.data(), argb.data(), kelodv::pixel_format::kComponentDecode,
                         kelodv::pixel_format::kByteOrder) != kelodv::kStatusOk) {
    return 4;
  }
  std::printf("kelodv %s consumer: grey 128 came back within %d levels\n", kelodv_version_string(),
              worst);
  return worst <= 2 ? 0 : 5;
}
