// Checks of caller picture descriptions and the conversions between them and
// the engine's own pictures: full-size, tightly packed 2-byte Y0,Cb,Y1,Cr or
// 4-byte pixels whose last three bytes are R,G,B, always at the video range.
#pragma once

#include <cstdint>

#include "kelodv/picture.h"

namespace kelodv {

// The picture suits a width x height frame of ChromaFormat chroma: known
// format and range, planar 4:1:1 or 4:2:0 only in that chroma, the size,
// every plane the format uses present, strides at least a row, sizes
// covering every row. The statuses of Decoder::decode and Encoder::encode.
Status checkPicture(const Picture& picture, std::int32_t width, std::int32_t height,
                    std::int32_t chroma);

// Which engine picture a format goes through.
bool usesFourBytePixels(PictureFormat format);
// The format is the engine's own pixel layout (2-byte in either byte order,
// or A,R,G,B / B,G,R,A), so at the video range the engine can use the
// caller's rows directly.
bool isEngineLayout(PictureFormat format);
// The engine's byte-order flag for such a format (UYVY, ARGB).
bool engineByteOrder(PictureFormat format);

// Engine picture to the caller's. The 2-byte source is Y0,Cb,Y1,Cr; the
// 4-byte source has R,G,B in bytes 1-3. chroma says where a planar 4:1:1 or
// 4:2:0 picture's samples lie.
void convertFromEngine(const std::uint8_t* engine, const Picture& picture);
// After the engine wrote 2-byte pixels into the caller's rows: the full
// range when asked for. (RGB comes from the engine in its final levels.)
void finishEngineLayout(const Picture& picture);

// Caller picture to the engine's (Y0,Cb,Y1,Cr, or A,R,G,B), at the video range.
void convertToEngine(const Picture& picture, std::uint8_t* engine);

}  // namespace kelodv
