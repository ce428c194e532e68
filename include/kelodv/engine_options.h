// Engine options beyond the codec interface, for callers that embed the
// engine: final RGB pixels straight from the decoder, and planar YCbCr
// pictures straight into the encoder. Both work on codec objects made by
// createCodecObject(); the component never uses them, so its pixels stay as
// they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelodv/codec.h"
#include "kelodv/export.h"
#include "kelodv/status.h"

namespace kelodv {

// What 4-byte decodes (A,R,G,B or B,G,R,A, any scale and layout) write.
enum class RgbOutput : std::int32_t {
  kComponent = 0,   // the default: video levels, alpha byte 0, as the component takes them
  kVideoRange = 1,  // video levels, alpha 255
  kFullRange = 2,   // levels 16..235 expanded to 0..255 (clamped beyond), alpha 255
};

// Applies to the codec object's following decodes (decodeFrame and the
// concealing decode). kStatusOk, or kStatusBadArgument for a value outside
// RgbOutput or an object createCodecObject did not make (nothing changes).
[[nodiscard]] KELODV_API int setDecodeRgbOutput(DVCodecInterface* codec, RgbOutput output);

// One picture as three planes of 8-bit video-range samples, 720 pixels wide
// and 480 (525/60) or 576 (625/50) lines high.
//   layout kChroma411: 180 chroma samples per line, every line; sample c
//     colours pixels 4c..4c+3. Encodes to 4:1:1 frames only.
//   layout kChroma420: 360 samples per row, one row per two lines, in the
//     stream's siting: in each 16-line band m, Cr row 8m + i colours lines
//     16m + {0,1,4,5,8,9,12,13}[i] and Cb row 8m + i lines
//     16m + {2,3,6,7,10,11,14,15}[i]. Encodes to 625/50 4:2:0 frames only.
//   layout kChroma422: 360 samples per line, every line; sample c colours
//     pixels 2c and 2c + 1, read exactly as the 2-byte pixel input. Encodes
//     to any format.
// Strides are bytes from one line (or chroma row) to the next; at least the
// plane's width.
struct PlanarInput {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* cb = nullptr;
  const std::uint8_t* cr = nullptr;
  std::ptrdiff_t yStride = 0;
  std::ptrdiff_t chromaStride = 0;
  std::int32_t layout = 0;  // kChroma411, kChroma420 or kChroma422
};

// encodeFrame for a planar picture: the same frame, byte for byte, as
// encodeFrame of the same samples interleaved into the default 2-byte input
// (pixel_format::kEngineDefaultEncode, flags 0). Statuses, with nothing
// written on failure:
//   kStatusBadArgument       a foreign codec object, a missing plane or
//                            destination, a stride below the plane's width,
//                            an unknown layout
//   kStatusUnsupportedFormat a layout that cannot feed the frame's chroma format
//   kStatusFiftyMbit         a rate encodeFrame refuses (anything but kRate25)
//   kStatusNotReady, kStatusNoMemory as encodeFrame
[[nodiscard]] KELODV_API int encodePlanarFrame(DVCodecInterface* codec, std::uint8_t* destination,
                                               const PlanarInput& picture, std::int32_t rate,
                                               std::int32_t chroma);

}  // namespace kelodv
