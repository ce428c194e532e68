// Calls into the host library. Each call makes sure the host's entry points
// are resolved and passes its selector to the host's dispatcher; until they
// are, result codes read kHostNotResolved and pointers come back null.
#pragma once

#include <cstdint>

#include "kelohost/types.h"

namespace kelodv::component {

using namespace kelodv::host;

bool resolveHostEntries();

ComponentResult CallComponentFunctionWithStorage(void* storage, ComponentParameters* params,
                                                 ComponentFunction function,
                                                 std::uint32_t procInfo);

// Component Manager.
ComponentResult ComponentSetTarget(ComponentInstance instance, ComponentInstance target);
ComponentResult ComponentFunctionImplemented(ComponentInstance instance, std::int16_t selector);
ComponentResult CloseComponent(ComponentInstance instance);
void SetComponentInstanceStorage(ComponentInstance instance, void* storage);
OSErr CloseComponentResFile(std::int16_t refNum);
std::int16_t OpenAComponentResFile(ComponentInstance instance, std::int16_t* refNum);
ComponentResult DelegateComponentCall(ComponentParameters* params, ComponentInstance delegate);
OSErr OpenADefaultComponent(OSType type, OSType subtype, ComponentInstance* instance);
OSErr GetComponentResource(ComponentInstance instance, OSType type, std::int16_t id,
                           Handle* resource);

// Controls and dialogs.
std::int16_t GetControlValue(ControlRef control);
void SetControlValue(ControlRef control, std::int16_t value);
DialogPtr GetNewDialog(std::int16_t id, void* storage, void* behind);
void DisposeDialog(DialogPtr dialog);
void ModalDialog(ModalFilterProcPtr filter, std::int16_t* itemHit);
void GetDialogItem(DialogPtr dialog, std::int16_t item, std::int16_t* kind, Handle* itemHandle,
                   Rect* box);
OSErr SetDialogDefaultItem(DialogPtr dialog, std::int16_t item);
OSErr SetDialogCancelItem(DialogPtr dialog, std::int16_t item);

// Memory.
OSErr MemError();
Handle NewHandle(std::int32_t size);
Ptr NewPtrClear(std::int32_t size);
void DisposePtr(Ptr p);
void DisposeHandle(Handle h);
void SetHandleSize(Handle h, std::int32_t size);
std::int32_t GetHandleSize(Handle h);

// Ports, strings, pixel maps, image descriptions.
void SetPort(GrafPtr port);
void GetPort(GrafPtr* port);
char* c2pstr(char* s);
std::int32_t QTGetPixMapPtrRowBytes(PixMap* pixMap);
OSErr GetImageDescriptionExtension(ImageDescriptionHandle description, Handle* extension,
                                   OSType type, std::int32_t index);
OSErr AddImageDescriptionExtension(ImageDescriptionHandle description, Handle extension,
                                   OSType type);
OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle description, OSType type,
                                         std::int32_t* count);

}  // namespace kelodv::component
