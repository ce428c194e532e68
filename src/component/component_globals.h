// Per-instance storage of the DV codec component and the handlers that the
// dispatch tables reach.
#pragma once

#include <cstdint>

#include "kelodv/codec.h"
#include "kelohost/types.h"

namespace kelodv::component {

using kelodv::host::ComponentInstance;
using kelodv::host::ComponentResult;
using kelodv::host::fourCC;
using kelodv::host::Handle;
using kelodv::host::OSType;

inline constexpr OSType kManufacturer = fourCC("KELO");
inline constexpr OSType kCodecType = fourCC("KEdv");

// The compressor's choices, in native byte order.
struct CodecSettings {
  std::int32_t signature;
  std::int32_t version;
  std::int32_t reservedA;
  std::int32_t colorInput;
  std::int32_t format;
  std::int32_t system;
  std::int32_t reservedB;
};

inline constexpr CodecSettings kDefaultSettings{
    static_cast<std::int32_t>(kManufacturer), 1, 2, 1, 1, 1, 0};
inline constexpr std::int32_t kSettingsRecordBytes = 28;

struct DVCodecGlobals {
  ComponentInstance self;
  ComponentInstance delegate;
  ComponentInstance target;
  std::int32_t reserved;
  DVCodecInterface* codec525;
  DVCodecInterface* codec625;
  CodecSettings settings;
  bool settingsInitialised;
  bool descriptionPrepared;
};

// Formats 1 to 3 are the only ones with a frame size, rate and name.
inline bool knownFormat(std::int32_t format) {
  return format >= 1 && format <= 3;
}
inline std::int32_t systemForFormat(std::int32_t format) {
  return format == 1 ? kSystem525 : kSystem625;
}

void createCodecObjects(DVCodecGlobals* globals);

// Big-endian access to records exchanged with the host.
inline std::uint32_t readBig32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
inline void writeBig32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Standard requests.
ComponentResult Open(DVCodecGlobals* unused, ComponentInstance self);
ComponentResult Close(DVCodecGlobals* globals, ComponentInstance self);
ComponentResult CanDo(DVCodecGlobals* globals, std::int16_t selector);
ComponentResult Version(DVCodecGlobals* globals);
ComponentResult Target(DVCodecGlobals* globals, ComponentInstance target);

// Compression.
ComponentResult GetCodecInfo(DVCodecGlobals* globals, kelodv::host::CodecInfo* info);
ComponentResult GetCompressionTime(DVCodecGlobals* globals, kelodv::host::PixMap* source,
                                   const kelodv::host::Rect* rect, std::int16_t depth,
                                   std::uint32_t* spatialQuality, std::uint32_t* temporalQuality,
                                   std::uint32_t* time);
ComponentResult GetMaxCompressionSize(DVCodecGlobals* globals, kelodv::host::PixMap* source,
                                      const kelodv::host::Rect* rect, std::int16_t depth,
                                      std::uint32_t quality, std::int32_t* size);
ComponentResult GetCompressedImageSize(DVCodecGlobals* globals,
                                       kelodv::host::ImageDescriptionHandle description,
                                       kelodv::host::Ptr data, std::int32_t bufferSize,
                                       void* dataProc, std::int32_t* size);
ComponentResult PreCompress(DVCodecGlobals* globals, kelodv::host::CodecCompressParams* params);
ComponentResult BandCompress(DVCodecGlobals* globals, kelodv::host::CodecCompressParams* params);

// Settings.
ComponentResult RequestSettings(DVCodecGlobals* globals, Handle settings,
                                const kelodv::host::Rect* rect,
                                kelodv::host::ModalFilterProcPtr filter);
ComponentResult GetSettings(DVCodecGlobals* globals, Handle settings);
ComponentResult SetSettings(DVCodecGlobals* globals, Handle settings);
ComponentResult runSettingsDialog(DVCodecGlobals* globals, kelodv::host::ModalFilterProcPtr filter,
                                  CodecSettings* working);

// Decompression (image sub-codec band requests).
ComponentResult Preflight(DVCodecGlobals* globals, kelodv::host::CodecDecompressParams* params);
ComponentResult Initialize(DVCodecGlobals* globals,
                           kelodv::host::ImageSubCodecDecompressCapabilities* capabilities);
ComponentResult BeginBand(DVCodecGlobals* globals, kelodv::host::CodecDecompressParams* params,
                          kelodv::host::ImageSubCodecDecompressRecord* record, std::int32_t flags);
ComponentResult DrawBand(DVCodecGlobals* globals,
                         kelodv::host::ImageSubCodecDecompressRecord* record);
ComponentResult EndBand(DVCodecGlobals* globals,
                        kelodv::host::ImageSubCodecDecompressRecord* record, std::int16_t result,
                        std::int32_t flags);
ComponentResult QueueStarting(DVCodecGlobals* globals);
ComponentResult QueueStopping(DVCodecGlobals* globals);

Handle findImageDescriptionExtension(kelodv::host::ImageDescriptionHandle description, OSType type,
                                     OSType version);

}  // namespace kelodv::component
