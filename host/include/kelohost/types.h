// Binary interface between the host ("QuickTime.qts") and the components it
// loads. The records keep the classic field order but use native 64-bit
// layout: parameter blocks carry one pointer-sized slot per parameter, and
// pointers and sizes in records are full width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelodv::host {

using OSType = std::uint32_t;
using OSErr = std::int16_t;
using ComponentResult = std::int32_t;
// One parameter of a component call or host call.
using Slot = std::intptr_t;
using Ptr = std::uint8_t*;
// A handle is the address of a master pointer that the memory manager owns.
using Handle = std::uint8_t**;

struct ComponentRecord;
struct ComponentInstanceRecord;
using Component = ComponentRecord*;
using ComponentInstance = ComponentInstanceRecord*;
struct DialogRecord;
using DialogPtr = DialogRecord*;
struct ControlRecord;
using ControlRef = ControlRecord*;
struct GrafPort;
using GrafPtr = GrafPort*;

constexpr OSType fourCC(const char (&s)[5]) {
  return (static_cast<OSType>(static_cast<std::uint8_t>(s[0])) << 24) |
         (static_cast<OSType>(static_cast<std::uint8_t>(s[1])) << 16) |
         (static_cast<OSType>(static_cast<std::uint8_t>(s[2])) << 8) |
         static_cast<OSType>(static_cast<std::uint8_t>(s[3]));
}

// Result codes.
inline constexpr ComponentResult kNoErr = 0;
inline constexpr ComponentResult kParamErr = -50;
inline constexpr ComponentResult kMemFullErr = -108;
inline constexpr ComponentResult kNilHandleErr = -109;
inline constexpr ComponentResult kResNotFound = -192;
inline constexpr ComponentResult kResFNotFound = -193;
inline constexpr ComponentResult kHostNotResolved = -2095;
inline constexpr ComponentResult kInvalidComponentId = -3000;
inline constexpr ComponentResult kCodecErr = -8960;
inline constexpr ComponentResult kBadComponentSelector = static_cast<ComponentResult>(0x80008002u);

inline constexpr int kMaxComponentParams = 8;

// Component parameter block: paramSize is the byte size of the used slots;
// params[0] is the first parameter of the call.
struct ComponentParameters {
  std::uint8_t flags;
  std::uint8_t paramSize;
  std::int16_t what;
  Slot params[kMaxComponentParams];
};

inline int parameterCount(const ComponentParameters& p) {
  return p.paramSize / static_cast<int>(sizeof(Slot));
}

// Standard component selectors.
inline constexpr std::int16_t kComponentOpenSelect = -1;
inline constexpr std::int16_t kComponentCloseSelect = -2;
inline constexpr std::int16_t kComponentCanDoSelect = -3;
inline constexpr std::int16_t kComponentVersionSelect = -4;
inline constexpr std::int16_t kComponentRegisterSelect = -5;
inline constexpr std::int16_t kComponentTargetSelect = -6;
inline constexpr std::int16_t kComponentUnregisterSelect = -7;

// Image codec selectors.
inline constexpr std::int16_t kCodecGetCodecInfoSelect = 0x0000;
inline constexpr std::int16_t kCodecGetCompressionTimeSelect = 0x0001;
inline constexpr std::int16_t kCodecGetMaxCompressionSizeSelect = 0x0002;
inline constexpr std::int16_t kCodecPreCompressSelect = 0x0003;
inline constexpr std::int16_t kCodecBandCompressSelect = 0x0004;
inline constexpr std::int16_t kCodecPreDecompressSelect = 0x0005;
inline constexpr std::int16_t kCodecBandDecompressSelect = 0x0006;
inline constexpr std::int16_t kCodecBusySelect = 0x0007;
inline constexpr std::int16_t kCodecGetCompressedImageSizeSelect = 0x0008;
inline constexpr std::int16_t kCodecRequestSettingsSelect = 0x000B;
inline constexpr std::int16_t kCodecGetSettingsSelect = 0x000C;
inline constexpr std::int16_t kCodecSetSettingsSelect = 0x000D;
inline constexpr std::int16_t kCodecPreflightSelect = 0x0200;
inline constexpr std::int16_t kCodecInitializeSelect = 0x0201;
inline constexpr std::int16_t kCodecBeginBandSelect = 0x0202;
inline constexpr std::int16_t kCodecDrawBandSelect = 0x0203;
inline constexpr std::int16_t kCodecEndBandSelect = 0x0204;
inline constexpr std::int16_t kCodecQueueStartingSelect = 0x0205;
inline constexpr std::int16_t kCodecQueueStoppingSelect = 0x0206;

// Host call selectors of theQuickTimeDispatcher.
namespace hostcall {
inline constexpr std::uint32_t kComponentCall = 0x10000;
inline constexpr std::uint32_t kCloseComponent = 0x10008;
inline constexpr std::uint32_t kSetComponentInstanceStorage = 0x1000D;
inline constexpr std::uint32_t kCloseComponentResFile = 0x10018;
inline constexpr std::uint32_t kDelegateComponentCall = 0x10024;
inline constexpr std::uint32_t kOpenADefaultComponent = 0x1002E;
inline constexpr std::uint32_t kOpenAComponentResFile = 0x1002F;
inline constexpr std::uint32_t kGetComponentResource = 0x10035;
inline constexpr std::uint32_t kGetControlValue = 0xB0013;
inline constexpr std::uint32_t kSetControlValue = 0xB0014;
inline constexpr std::uint32_t kGetNewDialog = 0xC0004;
inline constexpr std::uint32_t kDisposeDialog = 0xC0007;
inline constexpr std::uint32_t kModalDialog = 0xC0008;
inline constexpr std::uint32_t kGetDialogItem = 0xC0018;
inline constexpr std::uint32_t kSetDialogDefaultItem = 0xC0026;
inline constexpr std::uint32_t kSetDialogCancelItem = 0xC0027;
inline constexpr std::uint32_t kMemError = 0x150006;
inline constexpr std::uint32_t kNewHandle = 0x15000A;
inline constexpr std::uint32_t kNewPtrClear = 0x150011;
inline constexpr std::uint32_t kDisposePtr = 0x15002F;
inline constexpr std::uint32_t kDisposeHandle = 0x150032;
inline constexpr std::uint32_t kSetHandleSize = 0x150033;
inline constexpr std::uint32_t kGetHandleSize = 0x150034;
inline constexpr std::uint32_t kSetPort = 0x1E0005;
inline constexpr std::uint32_t kGetPort = 0x1E0006;
inline constexpr std::uint32_t kC2PStr = 0x280017;
inline constexpr std::uint32_t kGetImageDescriptionExtension = 0x30020;
inline constexpr std::uint32_t kAddImageDescriptionExtension = 0x30021;
inline constexpr std::uint32_t kCountImageDescriptionExtensionType = 0x3003B;
inline constexpr std::uint32_t kQTGetPixMapPtrRowBytes = 0x3008D;
}  // namespace hostcall

// The three entry points of the host library.
using QuickTimeDispatcherProc = Slot (*)(std::uint32_t selector, const Slot* args,
                                         std::uint32_t count);
using CallComponentProc = ComponentResult (*)(ComponentInstance instance,
                                              ComponentParameters* params);
// A component function as stored in a dispatch table; the host calls it as
// ComponentResult (*)(void* storage, Slot x N) with N from the procedure
// information word.
using ComponentFunction = void (*)();
using CallComponentFunctionWithStorageProc = ComponentResult (*)(void* storage,
                                                                 ComponentParameters* params,
                                                                 ComponentFunction function,
                                                                 std::uint32_t procInfo);
// The entry point a component library exports.
using ComponentDispatchProc = ComponentResult (*)(ComponentParameters* params, void* storage);

// Procedure information word: bits 4-5 the result size, then two bits per
// parameter (1, 2 or 4 bytes; 0 ends the list).
constexpr int procInfoParameterCount(std::uint32_t procInfo) {
  int n = 0;
  for (int shift = 6; shift < 32 && ((procInfo >> shift) & 3) != 0; shift += 2) ++n;
  return n;
}

struct Rect {
  std::int16_t top, left, bottom, right;
};

// rowBytes keeps the classic 16-bit field (bit 15 marks a pixel map);
// fullRowBytes is what QTGetPixMapPtrRowBytes reports.
struct PixMap {
  Ptr baseAddr;
  std::int16_t rowBytes;
  Rect bounds;
  std::int16_t pixelSize;
  OSType pixelFormat;
  std::int32_t fullRowBytes;
};

struct ImageDescription {
  std::int32_t idSize;  // bytes including the extensions that follow
  OSType cType;
  std::int32_t resvd1;
  std::int16_t resvd2;
  std::int16_t dataRefIndex;
  std::int16_t version;
  std::int16_t revisionLevel;
  OSType vendor;
  std::uint32_t temporalQuality;
  std::uint32_t spatialQuality;
  std::int16_t width;
  std::int16_t height;
  std::int32_t hRes;
  std::int32_t vRes;
  std::int32_t dataSize;
  std::int16_t frameCount;
  std::uint8_t name[32];  // length-prefixed
  std::int16_t depth;
  std::int16_t clutID;
};
using ImageDescriptionPtr = ImageDescription*;
using ImageDescriptionHandle = ImageDescription**;

struct CodecCapabilities {
  std::int32_t flags;
  std::int16_t wantedPixelSize;
  std::int16_t extendWidth;
  std::int16_t extendHeight;
  std::int16_t bandMin;
  std::int16_t bandInc;
  std::int16_t pad;
  std::uint32_t time;
  std::int32_t flags2;
};

struct CodecDecompressParams {
  void* sequenceID;
  ImageDescriptionHandle imageDescription;
  Ptr data;
  std::int32_t bufferSize;
  std::int32_t frameNumber;
  std::int32_t startLine;
  std::int32_t stopLine;
  std::int32_t conditionFlags;
  std::uint16_t callerFlags;
  CodecCapabilities* capabilities;
  Rect srcRect;
  PixMap dstPixMap;
  Rect dstRect;
};

struct CodecCompressParams {
  void* sequenceID;
  ImageDescriptionHandle imageDescription;
  Ptr data;
  std::int32_t bufferSize;
  std::int32_t frameNumber;
  std::int32_t startLine;
  std::int32_t stopLine;
  std::int32_t conditionFlags;
  std::uint16_t callerFlags;
  CodecCapabilities* capabilities;
  PixMap srcPixMap;
  std::uint32_t spatialQuality;
  std::uint32_t temporalQuality;
  std::int32_t compressedDataSize;
  std::int16_t requestedBufferWidth;
  std::int16_t requestedBufferHeight;
};

struct ImageSubCodecDecompressCapabilities {
  std::int32_t recordSize;
  std::int32_t decompressRecordSize;
  std::uint8_t canAsync;
  std::int16_t suggestedQueueSize;
  std::uint8_t canProvideTrigger;
};

struct ImageSubCodecDecompressRecord {
  Ptr baseAddr;
  std::int32_t rowBytes;
  Ptr codecData;
  void* userDecompressRecord;
  std::int32_t frameType;
};

// The codec information record, exactly as stored in the 'cdci' resource
// (72 bytes, big-endian).
struct CodecInfo {
  std::uint8_t bytes[72];
};

struct EventRecord {
  std::uint16_t what;
  Slot message;
};
using ModalFilterProcPtr = std::uint8_t (*)(DialogPtr dialog, EventRecord* event,
                                            std::int16_t* itemHit);

}  // namespace kelodv::host
