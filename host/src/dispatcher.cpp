// The host library's three entry points. theQuickTimeDispatcher serves every
// host call by selector, with the arguments as pointer-sized slots.
#include "host_internal.h"

namespace kelodv::host {
namespace {

template <typename T>
T arg(const Slot* args, std::uint32_t i) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(args[i]);
  } else {
    return static_cast<T>(args[i]);
  }
}

Slot dispatch(std::uint32_t selector, const Slot* a, std::uint32_t count) {
  using namespace internal;
  auto need = [&](std::uint32_t n) { return count == n && (n == 0 || a != nullptr); };
  switch (selector) {
    case hostcall::kComponentCall:
      if (!need(2)) break;
      return callComponent(arg<ComponentInstance>(a, 0), arg<ComponentParameters*>(a, 1));
    case hostcall::kCloseComponent:
      if (!need(1)) break;
      return closeComponent(arg<ComponentInstance>(a, 0));
    case hostcall::kSetComponentInstanceStorage:
      if (!need(2)) break;
      setInstanceStorage(arg<ComponentInstance>(a, 0), arg<void*>(a, 1));
      return 0;
    case hostcall::kCloseComponentResFile:
      if (!need(1)) break;
      return closeComponentResFile(arg<std::int16_t>(a, 0));
    case hostcall::kDelegateComponentCall:
      if (!need(2)) break;
      return delegateComponentCall(arg<ComponentParameters*>(a, 0), arg<ComponentInstance>(a, 1));
    case hostcall::kOpenADefaultComponent:
      if (!need(3)) break;
      return openADefaultComponent(arg<OSType>(a, 0), arg<OSType>(a, 1),
                                   arg<ComponentInstance*>(a, 2));
    case hostcall::kOpenAComponentResFile:
      if (!need(2)) break;
      return openAComponentResFile(arg<ComponentInstance>(a, 0), arg<std::int16_t*>(a, 1));
    case hostcall::kGetComponentResource:
      if (!need(4)) break;
      return getComponentResource(arg<ComponentInstance>(a, 0), arg<OSType>(a, 1),
                                  arg<std::int16_t>(a, 2), arg<Handle*>(a, 3));
    case hostcall::kGetControlValue:
      if (!need(1)) break;
      return getControlValue(arg<ControlRef>(a, 0));
    case hostcall::kSetControlValue:
      if (!need(2)) break;
      setControlValue(arg<ControlRef>(a, 0), arg<std::int16_t>(a, 1));
      return 0;
    case hostcall::kGetNewDialog:
      if (!need(3)) break;
      return toSlot(getNewDialog(arg<std::int16_t>(a, 0)));
    case hostcall::kDisposeDialog:
      if (!need(1)) break;
      disposeDialog(arg<DialogPtr>(a, 0));
      return 0;
    case hostcall::kModalDialog:
      if (!need(2)) break;
      modalDialog(arg<ModalFilterProcPtr>(a, 0), arg<std::int16_t*>(a, 1));
      return 0;
    case hostcall::kGetDialogItem:
      if (!need(5)) break;
      getDialogItem(arg<DialogPtr>(a, 0), arg<std::int16_t>(a, 1), arg<std::int16_t*>(a, 2),
                    arg<Handle*>(a, 3), arg<Rect*>(a, 4));
      return 0;
    case hostcall::kSetDialogDefaultItem:
      if (!need(2)) break;
      return setDialogDefaultItem(arg<DialogPtr>(a, 0), arg<std::int16_t>(a, 1));
    case hostcall::kSetDialogCancelItem:
      if (!need(2)) break;
      return setDialogCancelItem(arg<DialogPtr>(a, 0), arg<std::int16_t>(a, 1));
    case hostcall::kMemError:
      if (!need(0)) break;
      return memError();
    case hostcall::kNewHandle:
      if (!need(1)) break;
      return toSlot(newHandleClear(arg<std::int32_t>(a, 0)));
    case hostcall::kNewPtrClear:
      if (!need(1)) break;
      return toSlot(newPtrClear(arg<std::int32_t>(a, 0)));
    case hostcall::kDisposePtr:
      if (!need(1)) break;
      disposePtr(arg<Ptr>(a, 0));
      return 0;
    case hostcall::kDisposeHandle:
      if (!need(1)) break;
      disposeHandle(arg<Handle>(a, 0));
      return 0;
    case hostcall::kSetHandleSize:
      if (!need(2)) break;
      setHandleSize(arg<Handle>(a, 0), arg<std::int32_t>(a, 1));
      return 0;
    case hostcall::kGetHandleSize:
      if (!need(1)) break;
      return handleSize(arg<Handle>(a, 0));
    case hostcall::kSetPort:
      if (!need(1)) break;
      setPort(arg<GrafPtr>(a, 0));
      return 0;
    case hostcall::kGetPort:
      if (!need(1)) break;
      getPort(arg<GrafPtr*>(a, 0));
      return 0;
    case hostcall::kC2PStr:
      if (!need(1)) break;
      return toSlot(c2pstr(arg<char*>(a, 0)));
    case hostcall::kQTGetPixMapPtrRowBytes:
      if (!need(1)) break;
      return pixMapRowBytes(arg<const PixMap*>(a, 0));
    case hostcall::kGetImageDescriptionExtension:
      if (!need(4)) break;
      return getImageDescriptionExtension(arg<ImageDescriptionHandle>(a, 0), arg<Handle*>(a, 1),
                                          arg<OSType>(a, 2), arg<std::int32_t>(a, 3));
    case hostcall::kAddImageDescriptionExtension:
      if (!need(3)) break;
      return addImageDescriptionExtension(arg<ImageDescriptionHandle>(a, 0), arg<Handle>(a, 1),
                                          arg<OSType>(a, 2));
    case hostcall::kCountImageDescriptionExtensionType:
      if (!need(3)) break;
      return countImageDescriptionExtensionType(arg<ImageDescriptionHandle>(a, 0),
                                                arg<OSType>(a, 1), arg<std::int32_t*>(a, 2));
    default:
      break;
  }
  return kParamErr;
}

}  // namespace
}  // namespace kelodv::host

using kelodv::host::ComponentInstance;
using kelodv::host::ComponentParameters;
using kelodv::host::ComponentResult;
using kelodv::host::Slot;

extern "C" KELOHOST_API Slot
hostQuickTimeDispatcher(std::uint32_t selector, const Slot* args,
                        std::uint32_t count) __asm__("theQuickTimeDispatcher");
extern "C" KELOHOST_API ComponentResult hostCallComponent(
    ComponentInstance instance, ComponentParameters* params) __asm__("_CallComponent");
extern "C" KELOHOST_API ComponentResult hostCallComponentFunctionWithStorage(
    void* storage, ComponentParameters* params, kelodv::host::ComponentFunction function,
    std::uint32_t procInfo) __asm__("_CallComponentFunctionWithStorage");

Slot hostQuickTimeDispatcher(std::uint32_t selector, const Slot* args, std::uint32_t count) {
  return kelodv::host::dispatch(selector, args, count);
}

ComponentResult hostCallComponent(ComponentInstance instance, ComponentParameters* params) {
  return kelodv::host::callComponent(instance, params);
}

ComponentResult hostCallComponentFunctionWithStorage(void* storage, ComponentParameters* params,
                                                     kelodv::host::ComponentFunction function,
                                                     std::uint32_t procInfo) {
  return kelodv::host::internal::callComponentFunctionWithStorage(storage, params, function,
                                                                  procInfo);
}
