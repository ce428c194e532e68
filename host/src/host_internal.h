// The host's services behind theQuickTimeDispatcher.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelohost/host.h"

namespace kelodv::host::internal {

// Memory manager.
OSErr memError();
void setMemError(OSErr error);
Ptr newPtrClear(std::int32_t size);
void disposePtr(Ptr p);
Handle newHandleClear(std::int32_t size);
bool isLiveHandle(Handle h);
OSErr setHandleSize(Handle h, std::int32_t size);

// Component manager.
bool isLiveInstance(ComponentInstance instance);
void setInstanceStorage(ComponentInstance instance, void* storage);
ComponentResult delegateComponentCall(ComponentParameters* params, ComponentInstance delegate);
ComponentResult callComponentFunctionWithStorage(void* storage, ComponentParameters* params,
                                                 ComponentFunction function,
                                                 std::uint32_t procInfo);
// The resource file a component instance was registered from.
const std::string* instanceResourceFile(ComponentInstance instance);
ComponentResult registerBuiltInComponent(const ComponentDescription& description,
                                         const std::string& name, ComponentDispatchProc entry);
bool baseDecompressorAvailable();
void registerBaseDecompressor();

// Resources.
OSErr getComponentResource(ComponentInstance instance, OSType type, std::int16_t id,
                           Handle* resource);
OSErr openAComponentResFile(ComponentInstance instance, std::int16_t* refNum);
OSErr closeComponentResFile(std::int16_t refNum);
// Searches the open resource files, most recent first.
const std::vector<std::uint8_t>* findResource(OSType type, std::int16_t id);

// Image descriptions and pixel maps.
std::int32_t pixMapRowBytes(const PixMap* pixMap);
char* c2pstr(char* s);

// Dialogs, controls and ports.
DialogPtr getNewDialog(std::int16_t id);
void disposeDialog(DialogPtr dialog);
void modalDialog(ModalFilterProcPtr filter, std::int16_t* itemHit);
void getDialogItem(DialogPtr dialog, std::int16_t item, std::int16_t* kind, Handle* itemHandle,
                   Rect* box);
OSErr setDialogDefaultItem(DialogPtr dialog, std::int16_t item);
OSErr setDialogCancelItem(DialogPtr dialog, std::int16_t item);
std::int16_t getControlValue(ControlRef control);
void setControlValue(ControlRef control, std::int16_t value);
void setPort(GrafPtr port);
void getPort(GrafPtr* port);

// Big-endian fields of resources and extensions.
inline std::uint32_t big32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
inline std::uint16_t big16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline void putBig32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace kelodv::host::internal
