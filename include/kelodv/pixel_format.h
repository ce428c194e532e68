// The pixel format word that describes a caller's pixels, and the geometry
// word that says where the lines of a picture lie.
#pragma once

#include <cstdint>

namespace kelodv {

using PixelFormatFlags = std::uint32_t;

namespace pixel_format {

// Bits 1-3: chroma format code, ORed in by the engine.
inline constexpr std::uint32_t kChromaMask = 0xE;
// Bits 12-14: bytes per pixel.
inline constexpr std::uint32_t kPixelSizeMask = 0x7000;
inline constexpr std::uint32_t kFourBytePixels = 0x1000;
inline constexpr std::uint32_t kTwoBytePixels = 0x2000;
// Bit 15, passed in the flags argument of the engine operations: A,R,G,B
// (4-byte) or Cb,Y0,Cr,Y1 (2-byte) when set; B,G,R,A or Y0,Cb,Y1,Cr when clear.
inline constexpr std::uint32_t kByteOrder = 0x8000;
// Bits 16-23: picture layout.
inline constexpr std::uint32_t kLayoutMask = 0xFF0000;
inline constexpr std::uint32_t kLayoutFieldsSecondFirst = 0x10000;
inline constexpr std::uint32_t kLayoutFieldsFirstFirst = 0x20000;
inline constexpr std::uint32_t kLayoutInterleaved = 0x40000;
inline constexpr std::uint32_t kLayoutInterleavedSecondField = 0x80000;
inline constexpr std::uint32_t kLayoutInterleavedAlt = 0x100000;
// Bits 24-27: decode scale.
inline constexpr std::uint32_t kScaleMask = 0xF000000;
inline constexpr std::uint32_t kScaleFull = 0x1000000;
inline constexpr std::uint32_t kScaleHalf = 0x2000000;
inline constexpr std::uint32_t kScaleQuarter = 0x4000000;
// Bits 29-30: DCT-mode and block controls. Encoding: exactly one of them
// forces its DCT mode and codes only each macroblock's first block, both code
// no block, and either reads 2-byte input with the 0..255 clamp. Decoding:
// kForceDct88 alone outputs only the first block, both output none.
inline constexpr std::uint32_t kForceDct248 = 0x20000000;
inline constexpr std::uint32_t kForceDct88 = 0x40000000;
// The earlier names of the two controls.
[[deprecated("use kForceDct248")]] inline constexpr std::uint32_t kControl29 = kForceDct248;
[[deprecated("use kForceDct88")]] inline constexpr std::uint32_t kControl30 = kForceDct88;
// Bit 31: set in every encode word the system produces; nothing reads it.
inline constexpr std::uint32_t kEncodeMark = 0x80000000;

// The words the system itself uses.
inline constexpr PixelFormatFlags kComponentDecode = 0x1041000;
inline constexpr PixelFormatFlags kComponentEncode = 0x81041000;
inline constexpr PixelFormatFlags kEngineDefaultDecode = 0x2102000;
inline constexpr PixelFormatFlags kEngineDefaultEncode = 0x81042000;

constexpr std::uint32_t layout(PixelFormatFlags f) {
  return f & kLayoutMask;
}
constexpr std::uint32_t scale(PixelFormatFlags f) {
  return f & kScaleMask;
}
constexpr bool isFourByte(PixelFormatFlags f) {
  return (f & kPixelSizeMask) == kFourBytePixels;
}
constexpr bool isTwoByte(PixelFormatFlags f) {
  return (f & kPixelSizeMask) == kTwoBytePixels;
}
constexpr bool isFieldSeparated(PixelFormatFlags f) {
  return (f & (kLayoutFieldsSecondFirst | kLayoutFieldsFirstFirst)) != 0;
}

// Geometry word: low 16 bits (unsigned) the byte step between two lines of
// one field, high 16 bits (signed) the line count f; the second field starts
// f * step / 2 bytes (plus any field gap) after the first.
constexpr std::int32_t makeGeometry(std::int32_t step, std::int32_t count) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(step) +
                                   (static_cast<std::uint32_t>(count) << 16));
}
constexpr std::uint32_t geometryStep(std::int32_t geometry) {
  return static_cast<std::uint32_t>(geometry) & 0xFFFF;
}
constexpr std::int32_t geometryCount(std::int32_t geometry) {
  return geometry >> 16;
}

}  // namespace pixel_format
}  // namespace kelodv
