// Decompression: the band requests of the image sub-codec protocol, driven
// by the host's base image decompressor.
#include <array>

#include "component/component_globals.h"
#include "component/host_calls.h"
#include "component/levels.h"

namespace kelodv::component {
namespace {

struct DecodeFrameRecord {
  std::int32_t width;
  std::int32_t height;
  std::int32_t depth;
  std::int16_t levels;
  // Set by BeginBand when the frame buffer and the destination can hold a
  // whole frame of the chosen system; DrawBand writes nothing otherwise.
  std::uint8_t drawable;
  std::uint8_t spare;
  DVCodecInterface* codec;
};

constexpr OSType kResolutionExtension = fourCC("KRES");
constexpr OSType kLevelsExtension = fourCC("KCLR");
constexpr OSType kExtensionVersion = fourCC("0001");
constexpr int kFrameWidth = 720;

int frameHeight(std::int32_t height) {
  return height == 480 ? 480 : 576;
}

bool destinationHoldsFrame(const CodecDecompressParams& p, std::int32_t rowBytes, int height) {
  const PixMap& pm = p.dstPixMap;
  if (!pm.baseAddr || pm.pixelSize != 32) return false;
  if (p.dstRect.top < pm.bounds.top || p.dstRect.left < pm.bounds.left) return false;
  long rows = static_cast<long>(pm.bounds.bottom) - p.dstRect.top;
  long columns = static_cast<long>(pm.bounds.right) - p.dstRect.left;
  long rowPixels = rowBytes / 4 - (static_cast<long>(p.dstRect.left) - pm.bounds.left);
  return rows >= height && columns >= kFrameWidth && rowPixels >= kFrameWidth;
}

}  // namespace

const std::array<std::uint8_t, 256> kLevelsCompressTable = [] {
  std::array<std::uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) t[v] = static_cast<std::uint8_t>(16 + (219 * v + 127) / 255);
  return t;
}();

void remapLevels(std::uint8_t* pixels, std::int32_t rowBytes, int width, int height,
                 const std::array<std::uint8_t, 256>& table) {
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = pixels + static_cast<std::ptrdiff_t>(y) * rowBytes;
    for (int x = 0; x < width; ++x, p += 4) {
      p[1] = table[p[1]];
      p[2] = table[p[2]];
      p[3] = table[p[3]];
    }
  }
}

Handle findImageDescriptionExtension(ImageDescriptionHandle description, OSType type,
                                     OSType version) {
  std::int32_t count = 0;
  if (CountImageDescriptionExtensionType(description, type, &count) != 0 || count == 0) {
    return nullptr;
  }
  for (std::int32_t index = 1; index <= count; ++index) {
    Handle extension = nullptr;
    if (GetImageDescriptionExtension(description, &extension, type, index) != 0 || !extension) {
      continue;
    }
    if (*extension && GetHandleSize(extension) >= 8 && readBig32(*extension) == type &&
        readBig32(*extension + 4) == version) {
      return extension;
    }
    DisposeHandle(extension);
  }
  return nullptr;
}

ComponentResult Preflight(DVCodecGlobals*, CodecDecompressParams* params) {
  if (!params || !params->capabilities || !params->imageDescription || !*params->imageDescription) {
    return kParamErr;
  }
  ImageDescription* description = *params->imageDescription;
  CodecCapabilities* caps = params->capabilities;
  caps->bandMin = description->height;
  caps->bandInc = description->height;
  // The codec only ever writes 4-byte pixels.
  caps->wantedPixelSize = 32;
  caps->extendWidth = 0;
  caps->extendHeight = 0;
  return 0;
}

ComponentResult Initialize(DVCodecGlobals* globals, ImageSubCodecDecompressCapabilities* caps) {
  if (!caps) return kParamErr;
  caps->decompressRecordSize = sizeof(DecodeFrameRecord);
  caps->canAsync = 0;
  caps->suggestedQueueSize = 0;
  caps->canProvideTrigger = 0;
  createCodecObjects(globals);
  return 0;
}

ComponentResult BeginBand(DVCodecGlobals*, CodecDecompressParams* params,
                          ImageSubCodecDecompressRecord* drp, std::int32_t) {
  if (!params || !drp || !drp->userDecompressRecord || !params->imageDescription ||
      !*params->imageDescription) {
    return kParamErr;
  }
  const PixMap& pm = params->dstPixMap;
  drp->baseAddr =
      pm.baseAddr +
      static_cast<std::ptrdiff_t>(params->dstRect.top - pm.bounds.top) * drp->rowBytes +
      static_cast<std::ptrdiff_t>(params->dstRect.left - pm.bounds.left) * (pm.pixelSize / 8);

  auto* record = static_cast<DecodeFrameRecord*>(drp->userDecompressRecord);
  ImageDescriptionHandle descriptionHandle = params->imageDescription;
  const ImageDescription* description = *descriptionHandle;
  record->width = description->width;
  record->height = description->height;
  record->depth = description->depth;
  if (Handle resolution = findImageDescriptionExtension(descriptionHandle, kResolutionExtension,
                                                        kExtensionVersion)) {
    if (GetHandleSize(resolution) >= 32) {
      record->width = kFrameWidth;
      record->height = readBig32(*resolution + 28) == 1 ? 480 : 576;
    }
    DisposeHandle(resolution);
  }
  record->levels = 1;
  if (Handle levels =
          findImageDescriptionExtension(descriptionHandle, kLevelsExtension, kExtensionVersion)) {
    if (GetHandleSize(levels) >= 12) {
      record->levels = static_cast<std::int16_t>(readBig32(*levels + 8) & 0xFFFF);
    }
    DisposeHandle(levels);
  }
  int height = frameHeight(record->height);
  std::int32_t frameBytes = height == 480 ? kFrameBytes525 : kFrameBytes625;
  record->drawable = params->data && params->bufferSize >= frameBytes &&
                     destinationHoldsFrame(*params, drp->rowBytes, height);
  return 0;
}

ComponentResult DrawBand(DVCodecGlobals* globals, ImageSubCodecDecompressRecord* drp) {
  if (!drp || !drp->userDecompressRecord) return kParamErr;
  auto* record = static_cast<DecodeFrameRecord*>(drp->userDecompressRecord);
  DVCodecInterface* codec = record->height == 480 ? globals->codec525 : globals->codec625;
  record->codec = codec;
  if (!codec || !record->drawable) return 0;
  (void)initGlobalTables();
  codec->setDecodeRowBytes(drp->rowBytes);
  codec->setEncodeRowBytes(drp->rowBytes);
  int status = codec->decodeFrame(drp->codecData, drp->baseAddr, pixel_format::kComponentDecode,
                                  pixel_format::kByteOrder);
  // A rejected frame leaves the destination as it was; remapping it would
  // squeeze the previous picture a second time.
  if (status == kStatusOk && record->levels == 2) {
    remapLevels(drp->baseAddr, drp->rowBytes, kFrameWidth, frameHeight(record->height),
                kLevelsCompressTable);
  }
  return 0;
}

ComponentResult EndBand(DVCodecGlobals*, ImageSubCodecDecompressRecord*, std::int16_t,
                        std::int32_t) {
  return 0;
}

ComponentResult QueueStarting(DVCodecGlobals*) {
  return 0;
}
ComponentResult QueueStopping(DVCodecGlobals*) {
  return 0;
}

}  // namespace kelodv::component
