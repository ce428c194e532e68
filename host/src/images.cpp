// Image descriptions with their extensions, pixel maps, and the image
// compression manager's steps for one frame.
#include <cstring>

#include "host_internal.h"

namespace kelodv::host {
namespace {

constexpr std::size_t kDescriptionBytes = sizeof(ImageDescription);
constexpr std::size_t kAtomHeaderBytes = 8;

// The extension atoms follow the description: big-endian size (header
// included) and type, then the data.
struct AtomView {
  std::uint8_t* base;
  std::size_t size;
};

bool descriptionBytes(ImageDescriptionHandle description, AtomView* view) {
  auto h = reinterpret_cast<Handle>(description);
  if (!internal::isLiveHandle(h)) return false;
  std::int32_t size = handleSize(h);
  if (size < static_cast<std::int32_t>(kDescriptionBytes)) return false;
  *view = {*h, static_cast<std::size_t>(size)};
  return true;
}

template <typename F>
void forEachAtom(const AtomView& view, F&& visit) {
  std::size_t offset = kDescriptionBytes;
  while (offset + kAtomHeaderBytes <= view.size) {
    std::size_t size = internal::big32(view.base + offset);
    if (size < kAtomHeaderBytes || size > view.size - offset) return;
    if (!visit(internal::big32(view.base + offset + 4), view.base + offset + kAtomHeaderBytes,
               size - kAtomHeaderBytes)) {
      return;
    }
    offset += size;
  }
}

}  // namespace

ImageDescriptionHandle newImageDescription(OSType codecType, std::int16_t width,
                                           std::int16_t height, std::int16_t depth) {
  Handle h = internal::newHandleClear(static_cast<std::int32_t>(kDescriptionBytes));
  if (!h) return nullptr;
  auto* d = reinterpret_cast<ImageDescription*>(*h);
  d->idSize = static_cast<std::int32_t>(kDescriptionBytes);
  d->cType = codecType;
  d->width = width;
  d->height = height;
  d->depth = depth;
  d->hRes = d->vRes = 72 << 16;
  d->frameCount = 1;
  d->clutID = -1;
  return reinterpret_cast<ImageDescriptionHandle>(h);
}

void disposeImageDescription(ImageDescriptionHandle description) {
  disposeHandle(reinterpret_cast<Handle>(description));
}

OSErr addImageDescriptionExtension(ImageDescriptionHandle description, Handle extension,
                                   OSType type) {
  AtomView view{};
  if (!descriptionBytes(description, &view) || !internal::isLiveHandle(extension)) {
    return static_cast<OSErr>(kParamErr);
  }
  std::int32_t length = handleSize(extension);
  auto h = reinterpret_cast<Handle>(description);
  std::int32_t oldSize = static_cast<std::int32_t>(view.size);
  if (internal::setHandleSize(h, oldSize + 8 + length) != 0) return internal::memError();
  std::uint8_t* atom = *h + oldSize;
  internal::putBig32(atom, static_cast<std::uint32_t>(8 + length));
  internal::putBig32(atom + 4, type);
  if (length > 0) std::memcpy(atom + 8, *extension, static_cast<std::size_t>(length));
  reinterpret_cast<ImageDescription*>(*h)->idSize = oldSize + 8 + length;
  return 0;
}

OSErr countImageDescriptionExtensionType(ImageDescriptionHandle description, OSType type,
                                         std::int32_t* count) {
  AtomView view{};
  if (!count || !descriptionBytes(description, &view)) return static_cast<OSErr>(kParamErr);
  *count = 0;
  forEachAtom(view, [&](OSType t, const std::uint8_t*, std::size_t) {
    if (t == type) ++*count;
    return true;
  });
  return 0;
}

OSErr getImageDescriptionExtension(ImageDescriptionHandle description, Handle* extension,
                                   OSType type, std::int32_t index) {
  AtomView view{};
  if (!extension || !descriptionBytes(description, &view)) return static_cast<OSErr>(kParamErr);
  *extension = nullptr;
  OSErr result = static_cast<OSErr>(kParamErr);
  std::int32_t seen = 0;
  forEachAtom(view, [&](OSType t, const std::uint8_t* data, std::size_t size) {
    if (t != type || ++seen != index) return true;
    Handle h = internal::newHandleClear(static_cast<std::int32_t>(size));
    if (!h) {
      result = static_cast<OSErr>(kMemFullErr);
      return false;
    }
    if (size) std::memcpy(*h, data, size);
    *extension = h;
    result = 0;
    return false;
  });
  return result;
}

std::vector<ResourceData> imageDescriptionExtensions(ImageDescriptionHandle description) {
  std::vector<ResourceData> out;
  AtomView view{};
  if (!descriptionBytes(description, &view)) return out;
  forEachAtom(view, [&](OSType t, const std::uint8_t* data, std::size_t size) {
    out.push_back({t, 0, std::vector<std::uint8_t>(data, data + size)});
    return true;
  });
  return out;
}

std::string imageDescriptionName(ImageDescriptionHandle description) {
  AtomView view{};
  if (!descriptionBytes(description, &view)) return {};
  const ImageDescription* d = *description;
  std::size_t length = d->name[0] < sizeof(d->name) ? d->name[0] : sizeof(d->name) - 1;
  return std::string(reinterpret_cast<const char*>(d->name + 1), length);
}

PixMap makePixMap(Ptr base, std::int32_t rowBytes, Rect bounds, std::int16_t pixelSize) {
  PixMap pm{};
  pm.baseAddr = base;
  pm.rowBytes = static_cast<std::int16_t>(0x8000 | (rowBytes < 0x4000 ? rowBytes : 0x3FFF));
  pm.bounds = bounds;
  pm.pixelSize = pixelSize;
  pm.pixelFormat = static_cast<OSType>(pixelSize);
  pm.fullRowBytes = rowBytes;
  return pm;
}

ComponentResult decompressImage(ComponentInstance decompressor, const std::uint8_t* data,
                                std::int32_t size, ImageDescriptionHandle description,
                                PixMap* destination, const Rect& destinationRect) {
  if (!destination || !data) return kParamErr;
  CodecCapabilities caps{};
  CodecDecompressParams p{};
  p.imageDescription = description;
  p.data = const_cast<Ptr>(data);
  p.bufferSize = size;
  p.capabilities = &caps;
  p.srcRect = {0, 0, 0, 0};
  p.dstPixMap = *destination;
  p.dstRect = destinationRect;
  if (description && internal::isLiveHandle(reinterpret_cast<Handle>(description))) {
    p.srcRect = {0, 0, (*description)->height, (*description)->width};
  }
  ComponentParameters pre = componentParameters(kCodecPreDecompressSelect, {toSlot(&p)});
  ComponentResult result = callComponent(decompressor, &pre);
  if (result != 0) return result;
  // This host does no depth conversion.
  if (caps.wantedPixelSize != destination->pixelSize) return kParamErr;
  ComponentParameters band = componentParameters(kCodecBandDecompressSelect, {toSlot(&p)});
  return callComponent(decompressor, &band);
}

ComponentResult compressImage(ComponentInstance compressor, PixMap* source,
                              ImageDescriptionHandle description, std::uint8_t* data,
                              std::int32_t bufferSize, std::int32_t* compressedSize) {
  if (!source || !compressedSize) return kParamErr;
  *compressedSize = 0;
  CodecCapabilities caps{};
  CodecCompressParams p{};
  p.imageDescription = description;
  p.data = data;
  p.bufferSize = bufferSize;
  p.capabilities = &caps;
  p.srcPixMap = *source;
  ComponentParameters pre = componentParameters(kCodecPreCompressSelect, {toSlot(&p)});
  ComponentResult result = callComponent(compressor, &pre);
  if (result != 0) return result;
  ComponentParameters band = componentParameters(kCodecBandCompressSelect, {toSlot(&p)});
  result = callComponent(compressor, &band);
  *compressedSize = p.compressedDataSize;
  return result;
}

namespace internal {

std::int32_t pixMapRowBytes(const PixMap* pixMap) {
  if (!pixMap) return 0;
  return pixMap->fullRowBytes ? pixMap->fullRowBytes : (pixMap->rowBytes & 0x3FFF);
}

char* c2pstr(char* s) {
  if (!s) return s;
  std::size_t length = std::strlen(s);
  if (length > 255) length = 255;
  std::memmove(s + 1, s, length);
  s[0] = static_cast<char>(length);
  return s;
}

}  // namespace internal
}  // namespace kelodv::host
