// Named picture formats and the description of a caller's picture buffers,
// shared by the decoder (destination) and the encoder (source).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelodv/export.h"
#include "kelodv/status.h"

namespace kelodv {

enum class PictureFormat : std::int32_t {
  // Three planes Y, Cb, Cr, one byte per sample.
  kPlanar411 = 1,  // chroma 180 x height: the 4:1:1 stream's own samples
  kPlanar420 = 2,  // chroma 360 x height/2: the 4:2:0 stream's own samples
  kPlanar422 = 3,  // chroma 360 x height
  // One plane, two bytes per pixel.
  kUyvy = 4,  // Cb, Y0, Cr, Y1
  kYuy2 = 5,  // Y0, Cb, Y1, Cr
  // One plane of RGB; the alpha bytes of decoded pictures are 255 and are
  // ignored by the encoder.
  kArgb = 6,
  kBgra = 7,
  kRgba = 8,
  kRgb24 = 9,  // R, G, B
};

enum class Range : std::int32_t {
  kVideo = 0,  // luma and RGB 16..235, chroma 16..240 (as coded)
  kFull = 1,   // every component 0..255
};

struct Plane {
  std::uint8_t* data = nullptr;
  std::ptrdiff_t stride = 0;  // bytes from one row to the next; at least the row's bytes
  std::size_t size = 0;       // bytes that may be accessed from data
};

inline constexpr int kMaxPlanes = 3;

// A picture in caller memory. The encoder only reads it.
struct Picture {
  PictureFormat format = PictureFormat::kYuy2;
  Range range = Range::kVideo;
  std::int32_t width = 0;
  std::int32_t height = 0;
  Plane planes[kMaxPlanes] = {};
};

// The 256-entry level maps of Range::kFull, as the named formats convert:
// video levels (luma and RGB 16..235, chroma 16..240) to 0..255 on decode,
// and back on encode.
struct FullRangeMaps {
  const std::uint8_t* videoToFullLuma;
  const std::uint8_t* videoToFullChroma;
  const std::uint8_t* fullToVideoLuma;
  const std::uint8_t* fullToVideoChroma;
};
KELODV_API FullRangeMaps fullRangeMaps() noexcept;

// Planes of a format (1 or 3), or 0 for an unknown format.
KELODV_API int planeCount(PictureFormat format) noexcept;

// Bytes of one row and number of rows of plane p of a width x height picture,
// as tightly packed as the format allows.
// kStatusOk; kStatusUnsupportedFormat (unknown format); kStatusBadArgument
// (p outside the format's planes, width or height not positive, or not a size
// the format can hold); kStatusNullPointer.
[[nodiscard]] KELODV_API Status planeGeometry(PictureFormat format, std::int32_t width,
                                              std::int32_t height, int p, std::size_t* rowBytes,
                                              std::int32_t* rows) noexcept;

// Bytes of a tightly packed width x height picture, all planes; 0 when the
// format or size is unusable.
KELODV_API std::size_t pictureBytes(PictureFormat format, std::int32_t width,
                                    std::int32_t height) noexcept;

// Describes one caller buffer of `size` bytes as a tightly packed picture,
// planes one after the other.
// kStatusOk; kStatusNullPointer; kStatusUnsupportedFormat; kStatusBadArgument
// (bad range, width or height); kStatusBufferTooSmall (size < pictureBytes).
[[nodiscard]] KELODV_API Status wrapPicture(Picture* picture, PictureFormat format, Range range,
                                            std::int32_t width, std::int32_t height,
                                            std::uint8_t* buffer, std::size_t size) noexcept;

}  // namespace kelodv
