#include "component/host_calls.h"

#include <dlfcn.h>

#include <cstring>
#include <initializer_list>
#include <type_traits>

namespace kelodv::component {
namespace {

constexpr const char kHostLibraryName[] = "QuickTime.qts";

struct HostEntries {
  void* library = nullptr;
  CallComponentFunctionWithStorageProc callWithStorage = nullptr;
  CallComponentProc callComponent = nullptr;
  QuickTimeDispatcherProc dispatcher = nullptr;
};

HostEntries entries;

// The host's library directory is fixed when the host is built and
// installed; the component never looks in the current directory or on a
// search path of the caller's choosing.
void* loadHostLibrary() {
  if (void* loaded = dlopen(kHostLibraryName, RTLD_NOW | RTLD_NOLOAD)) return loaded;
  const char* directory = KELODV_HOST_LIBRARY_DIR;
  if (directory[0] != '/') return nullptr;
  char path[4096];
  std::size_t length = std::strlen(directory);
  if (length + 1 + sizeof(kHostLibraryName) > sizeof(path)) return nullptr;
  std::memcpy(path, directory, length);
  path[length] = '/';
  std::memcpy(path + length + 1, kHostLibraryName, sizeof(kHostLibraryName));
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

template <typename T>
T lookup(void* library, const char* name) {
  return reinterpret_cast<T>(dlsym(library, name));
}

Slot call(std::uint32_t selector, std::initializer_list<Slot> args, Slot unresolved) {
  if (!resolveHostEntries()) return unresolved;
  return entries.dispatcher(selector, args.begin(), static_cast<std::uint32_t>(args.size()));
}

template <typename T>
Slot slot(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<Slot>(value);
  } else {
    return static_cast<Slot>(value);
  }
}

Slot errorCall(std::uint32_t selector, std::initializer_list<Slot> args) {
  return call(selector, args, kHostNotResolved);
}

template <typename T>
T pointerCall(std::uint32_t selector, std::initializer_list<Slot> args) {
  return reinterpret_cast<T>(call(selector, args, 0));
}

}  // namespace

bool resolveHostEntries() {
  if (entries.dispatcher) return true;
  void* library = loadHostLibrary();
  if (!library) return false;
  HostEntries found;
  found.library = library;
  found.callWithStorage =
      lookup<CallComponentFunctionWithStorageProc>(library, "_CallComponentFunctionWithStorage");
  found.callComponent = lookup<CallComponentProc>(library, "_CallComponent");
  found.dispatcher = lookup<QuickTimeDispatcherProc>(library, "theQuickTimeDispatcher");
  if (!found.callWithStorage || !found.callComponent || !found.dispatcher) {
    dlclose(library);
    return false;
  }
  entries = found;
  return true;
}

ComponentResult CallComponentFunctionWithStorage(void* storage, ComponentParameters* params,
                                                 ComponentFunction function,
                                                 std::uint32_t procInfo) {
  if (!resolveHostEntries()) return kHostNotResolved;
  return entries.callWithStorage(storage, params, function, procInfo);
}

namespace {
ComponentResult componentCall(ComponentInstance instance, std::int16_t what,
                              std::initializer_list<Slot> args) {
  ComponentParameters params{};
  params.what = what;
  int n = 0;
  for (Slot a : args) params.params[n++] = a;
  params.paramSize = static_cast<std::uint8_t>(n * sizeof(Slot));
  return static_cast<ComponentResult>(
      errorCall(hostcall::kComponentCall, {slot(instance), slot(&params)}));
}
}  // namespace

ComponentResult ComponentSetTarget(ComponentInstance instance, ComponentInstance target) {
  return componentCall(instance, kComponentTargetSelect, {slot(target)});
}
ComponentResult ComponentFunctionImplemented(ComponentInstance instance, std::int16_t selector) {
  return componentCall(instance, kComponentCanDoSelect, {slot(selector)});
}
ComponentResult CloseComponent(ComponentInstance instance) {
  return static_cast<ComponentResult>(errorCall(hostcall::kCloseComponent, {slot(instance)}));
}
void SetComponentInstanceStorage(ComponentInstance instance, void* storage) {
  errorCall(hostcall::kSetComponentInstanceStorage, {slot(instance), slot(storage)});
}
OSErr CloseComponentResFile(std::int16_t refNum) {
  return static_cast<OSErr>(errorCall(hostcall::kCloseComponentResFile, {slot(refNum)}));
}
std::int16_t OpenAComponentResFile(ComponentInstance instance, std::int16_t* refNum) {
  return static_cast<std::int16_t>(
      errorCall(hostcall::kOpenAComponentResFile, {slot(instance), slot(refNum)}));
}
ComponentResult DelegateComponentCall(ComponentParameters* params, ComponentInstance delegate) {
  return static_cast<ComponentResult>(
      errorCall(hostcall::kDelegateComponentCall, {slot(params), slot(delegate)}));
}
OSErr OpenADefaultComponent(OSType type, OSType subtype, ComponentInstance* instance) {
  return static_cast<OSErr>(
      errorCall(hostcall::kOpenADefaultComponent, {slot(type), slot(subtype), slot(instance)}));
}
OSErr GetComponentResource(ComponentInstance instance, OSType type, std::int16_t id,
                           Handle* resource) {
  return static_cast<OSErr>(errorCall(hostcall::kGetComponentResource,
                                      {slot(instance), slot(type), slot(id), slot(resource)}));
}

std::int16_t GetControlValue(ControlRef control) {
  return static_cast<std::int16_t>(call(hostcall::kGetControlValue, {slot(control)}, 0));
}
void SetControlValue(ControlRef control, std::int16_t value) {
  call(hostcall::kSetControlValue, {slot(control), slot(value)}, 0);
}
DialogPtr GetNewDialog(std::int16_t id, void* storage, void* behind) {
  return pointerCall<DialogPtr>(hostcall::kGetNewDialog, {slot(id), slot(storage), slot(behind)});
}
void DisposeDialog(DialogPtr dialog) {
  call(hostcall::kDisposeDialog, {slot(dialog)}, 0);
}
void ModalDialog(ModalFilterProcPtr filter, std::int16_t* itemHit) {
  if (!resolveHostEntries()) {
    *itemHit = 2;  // nothing to show: behave as Cancel
    return;
  }
  call(hostcall::kModalDialog, {slot(filter), slot(itemHit)}, 0);
}
void GetDialogItem(DialogPtr dialog, std::int16_t item, std::int16_t* kind, Handle* itemHandle,
                   Rect* box) {
  call(hostcall::kGetDialogItem,
       {slot(dialog), slot(item), slot(kind), slot(itemHandle), slot(box)}, 0);
}
OSErr SetDialogDefaultItem(DialogPtr dialog, std::int16_t item) {
  return static_cast<OSErr>(errorCall(hostcall::kSetDialogDefaultItem, {slot(dialog), slot(item)}));
}
OSErr SetDialogCancelItem(DialogPtr dialog, std::int16_t item) {
  return static_cast<OSErr>(errorCall(hostcall::kSetDialogCancelItem, {slot(dialog), slot(item)}));
}

OSErr MemError() {
  return static_cast<OSErr>(errorCall(hostcall::kMemError, {}));
}
Handle NewHandle(std::int32_t size) {
  return pointerCall<Handle>(hostcall::kNewHandle, {slot(size)});
}
Ptr NewPtrClear(std::int32_t size) {
  return pointerCall<Ptr>(hostcall::kNewPtrClear, {slot(size)});
}
void DisposePtr(Ptr p) {
  call(hostcall::kDisposePtr, {slot(p)}, 0);
}
void DisposeHandle(Handle h) {
  call(hostcall::kDisposeHandle, {slot(h)}, 0);
}
void SetHandleSize(Handle h, std::int32_t size) {
  call(hostcall::kSetHandleSize, {slot(h), slot(size)}, 0);
}
std::int32_t GetHandleSize(Handle h) {
  return static_cast<std::int32_t>(call(hostcall::kGetHandleSize, {slot(h)}, 0));
}

void SetPort(GrafPtr port) {
  call(hostcall::kSetPort, {slot(port)}, 0);
}
void GetPort(GrafPtr* port) {
  call(hostcall::kGetPort, {slot(port)}, 0);
}
char* c2pstr(char* s) {
  return pointerCall<char*>(hostcall::kC2PStr, {slot(s)});
}
std::int32_t QTGetPixMapPtrRowBytes(PixMap* pixMap) {
  return static_cast<std::int32_t>(call(hostcall::kQTGetPixMapPtrRowBytes, {slot(pixMap)}, 0));
}
OSErr GetImageDescriptionExtension(ImageDescriptionHandle description, Handle* extension,
                                   OSType type, std::int32_t index) {
  return static_cast<OSErr>(
      errorCall(hostcall::kGetImageDescriptionExtension,
                {slot(description), slot(extension), slot(type), slot(index)}));
}
OSErr AddImageDescriptionExtension(ImageDescriptionHandle description, Handle extension,
                                   OSType type) {
  return static_cast<OSErr>(errorCall(hostcall::kAddImageDescriptionExtension,
                                      {slot(description), slot(extension), slot(type)}));
}
OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle description, OSType type,
                                         std::int32_t* count) {
  return static_cast<OSErr>(errorCall(hostcall::kCountImageDescriptionExtensionType,
                                      {slot(description), slot(type), slot(count)}));
}

}  // namespace kelodv::component
