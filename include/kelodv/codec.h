// KeloDV engine interface: decodes and encodes whole 25 Mbit/s DV frames
// (525/60 4:1:1, 625/50 4:2:0 and 625/50 4:1:1).
//
// Typical use:
//   kelodv::initGlobalTables();
//   std::unique_ptr<kelodv::DVCodecInterface> codec(kelodv::createCodecObject(kelodv::kSystem625));
//   codec->decodeFrame(frame, pixels, kelodv::pixel_format::kComponentDecode, 0x8000);
//
// initGlobalTables() and createCodecObject() may be called from any thread
// at any time (the tables are built once; a build that ran out of memory is
// retried by the next call). One codec object must not be used by two
// threads at once; separate objects may run in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "kelodv/export.h"
#include "kelodv/pixel_format.h"
#include "kelodv/status.h"

namespace kelodv {

// DVSystem.
inline constexpr std::int32_t kSystem525 = 1;  // 525/60: 720 x 480, 10 DIF sequences
inline constexpr std::int32_t kSystem625 = 2;  // 625/50: 720 x 576, 12 DIF sequences
// DVRate.
inline constexpr std::int32_t kRate50 = 1;
inline constexpr std::int32_t kRate25 = 2;
// ChromaFormat.
inline constexpr std::int32_t kChroma411 = 8;
inline constexpr std::int32_t kChroma420 = 4;
inline constexpr std::int32_t kChroma422 = 2;

inline constexpr std::size_t kFrameBytes525 = 120000;
inline constexpr std::size_t kFrameBytes625 = 144000;

// Picture size of a DVSystem, and the DIF sequences of one 25 Mbit/s channel.
inline constexpr int kPictureWidth = 720;
constexpr int pictureHeight(std::int32_t system) {
  return system == kSystem625 ? 576 : 480;
}
constexpr int sequencesPerChannel(std::int32_t system) {
  return system == kSystem625 ? 12 : 10;
}

// The engine operations return the status codes of kelodv/status.h: 0,
// kStatusRefused (-1), kStatusNoMemory, kStatusNotReady or
// kStatusBadApplicationId.

class KELODV_API DVCodecInterface {
 public:
  [[nodiscard]] virtual int decodeFrame(const std::uint8_t* frame, std::uint8_t* destination,
                                        PixelFormatFlags format, std::uint32_t flags) = 0;
  [[nodiscard]] virtual int encodeFrame(std::uint8_t* destination, const std::uint8_t* source,
                                        std::int32_t rate, std::int32_t chroma,
                                        PixelFormatFlags format, std::uint32_t flags) = 0;
  [[nodiscard]] virtual int decodeSegment(const std::uint8_t* frame, PixelFormatFlags format,
                                          std::uint32_t flags, std::int32_t index,
                                          std::int16_t* output, std::int32_t* modeBits,
                                          std::int32_t* blocksPerMacroblock) = 0;
  virtual int setDecodeRowBytes(std::int32_t rowBytes) = 0;
  virtual int setEncodeRowBytes(std::int32_t rowBytes) = 0;
  virtual void setSystem(std::int32_t system) = 0;
  virtual std::int32_t getSystem() = 0;
  virtual int setEncodeRate(std::int32_t rate) = 0;
  virtual std::int32_t getEncodeRate() = 0;
  virtual int setDecodeFieldGap(std::int32_t bytes) = 0;
  virtual int setEncodeFieldGap(std::int32_t bytes) = 0;
  virtual ~DVCodecInterface() = default;

  // Codec objects are allocated through the library's allocator; plain
  // `delete` releases them.
  static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;
};

// Process-wide initialisation: builds every shared table once. 0, or -2.
// Thread-safe; once built, a call costs one atomic load.
[[nodiscard]] KELODV_API int initGlobalTables();
KELODV_API bool globalTablesReady();
// Frees the shared tables; used only when an initialisation fails (and by
// tests). No codec may be in use meanwhile.
KELODV_API void freeGlobalTables();

// A new codec object for DVSystem 1 or 2, or nullptr (tables not ready,
// bad system, out of memory).
KELODV_API DVCodecInterface* createCodecObject(std::int32_t system);

}  // namespace kelodv
