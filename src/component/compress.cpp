// Compression: codec information, limits, and one DV frame per BandCompress.
#include <array>
#include <cstring>

#include "common/allocation.h"
#include "component/component_globals.h"
#include "component/host_calls.h"
#include "component/levels.h"

namespace kelodv::component {
namespace {

constexpr std::int32_t kCompressionTime = 2000;
constexpr std::int32_t kMaxCompressionSize = 288000;
constexpr std::int32_t kResolutionExtensionBytes = 112;
constexpr int kFrameWidth = 720;

std::int32_t frameBytesFor(std::int32_t format) {
  return format == 1 ? static_cast<std::int32_t>(kFrameBytes525)
                     : static_cast<std::int32_t>(kFrameBytes625);
}

void appendText(char* name, std::size_t& length, const char* piece) {
  std::size_t n = std::strlen(piece);
  std::memcpy(name + length, piece, n);
  length += n;
  name[length] = 0;
}

// Names the description after the settings and attaches the KRES extension.
void prepareDescription(const CodecSettings& s, ImageDescriptionHandle description) {
  char name[64];
  std::size_t length = 0;
  name[0] = 0;
  appendText(name, length, "Kelo DV");
  if (Handle extension = NewHandle(kResolutionExtensionBytes)) {
    std::uint8_t* p = *extension;
    std::memset(p, 0, kResolutionExtensionBytes);
    writeBig32(p + 0, fourCC("KRES"));
    writeBig32(p + 4, fourCC("0001"));
    writeBig32(p + 8, s.format == 3 ? 141 : 140);
    appendText(name, length, s.format == 3 ? "25 4:2:0" : "25 4:1:1");
    writeBig32(p + 12, kFrameWidth);
    writeBig32(p + 16, s.system == kSystem525 ? 240 : 288);
    appendText(name, length, s.system == kSystem525 ? " NTSC" : " PAL");
    writeBig32(p + 20, 2);
    writeBig32(p + 24, 0);
    writeBig32(p + 28, static_cast<std::uint32_t>(s.system));
    AddImageDescriptionExtension(description, extension, fourCC("KRES"));
    DisposeHandle(extension);
  }
  appendText(name, length, s.colorInput == 1 ? " 601" : " RGB");
  char* field = reinterpret_cast<char*>((*description)->name);
  std::memcpy(field, name, length + 1);
  c2pstr(field);
}

bool sourceHoldsFrame(const PixMap& pm, std::int32_t rowBytes, int height) {
  return pm.baseAddr && pm.pixelSize == 32 && pm.bounds.right - pm.bounds.left >= kFrameWidth &&
         pm.bounds.bottom - pm.bounds.top >= height && rowBytes >= kFrameWidth * 4;
}

ComponentResult engineError(int status) {
  return status == kStatusNoMemory ? kMemFullErr : kCodecErr;
}

}  // namespace

const std::array<std::uint8_t, 256> kLevelsExpandTable = [] {
  std::array<std::uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    int scaled = ((v - 16) * 255 * 2 + 219) / (219 * 2);  // nearest, for v >= 16
    if (v <= 16) scaled = 0;
    t[v] = static_cast<std::uint8_t>(scaled > 255 ? 255 : scaled);
  }
  return t;
}();

ComponentResult GetCodecInfo(DVCodecGlobals* globals, CodecInfo* info) {
  if (!info) return kParamErr;
  Handle resource = nullptr;
  OSErr error = GetComponentResource(globals->self, fourCC("cdci"), 256, &resource);
  if (error == 0 && resource) {
    if (GetHandleSize(resource) >= static_cast<std::int32_t>(sizeof(CodecInfo))) {
      std::memcpy(info->bytes, *resource, sizeof(CodecInfo));
    } else {
      error = static_cast<OSErr>(kResNotFound);
    }
    DisposeHandle(resource);
  }
  return error;
}

ComponentResult GetCompressionTime(DVCodecGlobals*, PixMap*, const Rect*, std::int16_t,
                                   std::uint32_t*, std::uint32_t*, std::uint32_t* time) {
  if (time) *time = kCompressionTime;
  return 0;
}

ComponentResult GetMaxCompressionSize(DVCodecGlobals*, PixMap*, const Rect*, std::int16_t,
                                      std::uint32_t, std::int32_t* size) {
  if (!size) return kParamErr;
  *size = kMaxCompressionSize;
  return 0;
}

ComponentResult GetCompressedImageSize(DVCodecGlobals*, ImageDescriptionHandle, Ptr, std::int32_t,
                                       void*, std::int32_t* size) {
  if (!size) return kParamErr;
  *size = kMaxCompressionSize;
  return 0;
}

ComponentResult PreCompress(DVCodecGlobals* globals, CodecCompressParams* params) {
  if (!params || !params->capabilities) return kParamErr;
  createCodecObjects(globals);
  CodecCapabilities* caps = params->capabilities;
  caps->flags = 0x800000;
  caps->wantedPixelSize = 32;
  caps->extendWidth = 0;
  caps->bandMin =
      static_cast<std::int16_t>(params->srcPixMap.bounds.bottom - params->srcPixMap.bounds.top);
  caps->bandInc = 0;
  caps->pad = 0;
  caps->time = kCompressionTime;
  if (!globals->settingsInitialised) globals->settings = kDefaultSettings;
  globals->settingsInitialised = true;
  params->requestedBufferWidth = kFrameWidth;
  params->requestedBufferHeight = globals->settings.system == kSystem525 ? 480 : 576;
  return 0;
}

ComponentResult BandCompress(DVCodecGlobals* globals, CodecCompressParams* params) {
  if (!params) return kParamErr;
  const CodecSettings& s = globals->settings;
  params->compressedDataSize = 0;
  if (!knownFormat(s.format) || !params->imageDescription || !*params->imageDescription) {
    return kParamErr;
  }
  std::int32_t frameBytes = frameBytesFor(s.format);
  PixMap& source = params->srcPixMap;
  bool system525 = s.system == kSystem525;
  DVCodecInterface* codec = system525 ? globals->codec525 : globals->codec625;
  std::int32_t system = system525 ? kSystem525 : kSystem625;
  std::int32_t chroma = s.format == 3 ? kChroma420 : kChroma411;
  // The full row bytes: the 16-bit field cannot describe a padded source.
  std::int32_t rowBytes = QTGetPixMapPtrRowBytes(&source);

  // Nothing is written without a codec object, and nothing is read or
  // written beyond the caller's buffers.
  int height = system525 ? 480 : 576;
  if (!codec) return kMemFullErr;
  if (!params->data || params->bufferSize < frameBytes ||
      !sourceHoldsFrame(source, rowBytes, height)) {
    return kParamErr;
  }
  if (!globals->descriptionPrepared) {
    prepareDescription(s, params->imageDescription);
    globals->descriptionPrepared = true;
  }

  // Colour input 2 is read through the expand table; the caller's picture
  // stays as it was, so the remap runs on a private copy of the lines the
  // engine reads.
  const std::uint8_t* pixels = source.baseAddr;
  std::uint8_t* copy = nullptr;
  if (s.colorInput == 2) {
    std::size_t bytes = static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height);
    copy = static_cast<std::uint8_t*>(allocateBytes(bytes));
    if (!copy) return kMemFullErr;
    std::memcpy(copy, source.baseAddr, bytes);
    remapLevels(copy, rowBytes, kFrameWidth, height, kLevelsExpandTable);
    pixels = copy;
  }

  codec->setEncodeRowBytes(rowBytes);
  codec->setDecodeRowBytes(rowBytes);
  codec->setSystem(system);
  int status = codec->encodeFrame(params->data, pixels, kRate25, chroma,
                                  pixel_format::kComponentEncode, pixel_format::kByteOrder);
  releaseBytes(copy);
  if (status != kStatusOk) return engineError(status);

  params->compressedDataSize = frameBytes;
  params->bufferSize = frameBytes;
  (*params->imageDescription)->dataSize = frameBytes;
  return 0;
}

}  // namespace kelodv::component
