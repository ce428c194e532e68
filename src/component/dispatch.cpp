// The component's one exported entry point, its selector tables and the
// standard requests.
#include <cstddef>
#include <type_traits>

#include "component/component_globals.h"
#include "component/host_calls.h"

namespace kelodv::component {
namespace {

// Each handler is reached through a thunk that takes one pointer-sized slot
// per parameter, the form in which the host unpacks parameter blocks.
template <typename T>
T fromSlot(Slot s) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(s);
  } else {
    return static_cast<T>(s);
  }
}

template <typename>
using SlotOf = Slot;

template <auto F>
struct Thunk;

template <typename... A, ComponentResult (*F)(DVCodecGlobals*, A...)>
struct Thunk<F> {
  static constexpr int kArity = sizeof...(A) + 1;  // with the storage
  static ComponentResult call(void* storage, SlotOf<A>... slots) {
    return F(static_cast<DVCodecGlobals*>(storage), fromSlot<A>(slots)...);
  }
};

enum class EntryKind : std::uint8_t { kDelegate, kHandler, kUnsupported, kAnswerZero };

struct DispatchEntry {
  EntryKind kind;
  ComponentFunction handler;
  std::uint32_t procInfo;
};

template <auto F, std::uint32_t ProcInfo>
constexpr DispatchEntry handler() {
  static_assert(kelodv::host::procInfoParameterCount(ProcInfo) == Thunk<F>::kArity,
                "procedure information does not match the handler");
  return {EntryKind::kHandler, reinterpret_cast<ComponentFunction>(&Thunk<F>::call), ProcInfo};
}

constexpr DispatchEntry kDelegated{EntryKind::kDelegate, nullptr, 0};
constexpr DispatchEntry kUnsupported{EntryKind::kUnsupported, nullptr, 0};

// Selectors -8 to -1, indexed by selector + 8.
const DispatchEntry kStandardTable[8] = {
    kDelegated,                // -8
    kUnsupported,              // -7 Unregister
    handler<Target, 0x3F0>(),  // -6
    kUnsupported,              // -5 Register
    handler<Version, 0xF0>(),  // -4
    handler<CanDo, 0x2F0>(),   // -3
    handler<Close, 0x3F0>(),   // -2
    handler<Open, 0x3F0>(),    // -1
};

constexpr int kGroup0Count = 41;
constexpr int kGroup2Count = 10;

struct Group0Table {
  DispatchEntry entries[kGroup0Count];
};
struct Group2Table {
  DispatchEntry entries[kGroup2Count];
};

Group0Table makeGroup0() {
  Group0Table t{};
  for (auto& e : t.entries) e = kDelegated;
  t.entries[0x00] = handler<GetCodecInfo, 0x3F0>();
  t.entries[0x01] = handler<GetCompressionTime, 0xFEFF0>();
  t.entries[0x02] = handler<GetMaxCompressionSize, 0x3EFF0>();
  t.entries[0x03] = handler<PreCompress, 0x3F0>();
  t.entries[0x04] = handler<BandCompress, 0x3F0>();
  t.entries[0x08] = handler<GetCompressedImageSize, 0x3FFF0>();
  t.entries[0x0B] = handler<RequestSettings, 0x3FF0>();
  t.entries[0x0C] = handler<GetSettings, 0x3F0>();
  t.entries[0x0D] = handler<SetSettings, 0x3F0>();
  return t;
}

Group2Table makeGroup2() {
  Group2Table t{};
  for (auto& e : t.entries) e = kDelegated;
  t.entries[0x00] = handler<Preflight, 0x3F0>();
  t.entries[0x01] = handler<Initialize, 0x3F0>();
  t.entries[0x02] = handler<BeginBand, 0x3FF0>();
  t.entries[0x03] = handler<DrawBand, 0x3F0>();
  t.entries[0x04] = handler<EndBand, 0x3BF0>();
  t.entries[0x05] = handler<QueueStarting, 0xF0>();
  t.entries[0x06] = handler<QueueStopping, 0xF0>();
  return t;
}

const Group0Table kGroup0 = makeGroup0();
const Group2Table kGroup2 = makeGroup2();

// nullptr when the selector lies outside every table.
const DispatchEntry* lookupEntry(std::int16_t selector) {
  if (selector < 0) return selector >= -8 ? &kStandardTable[selector + 8] : nullptr;
  int group = selector >> 8;
  int index = selector & 0xFF;
  if (group == 0 && index < kGroup0Count) return &kGroup0.entries[index];
  if (group == 2 && index < kGroup2Count) return &kGroup2.entries[index];
  return nullptr;
}

ComponentResult dispatch(ComponentParameters* params, void* storage) {
  if (!params) return kParamErr;
  const DispatchEntry* entry = lookupEntry(params->what);
  if (!entry || entry->kind == EntryKind::kDelegate) {
    auto* globals = static_cast<DVCodecGlobals*>(storage);
    return DelegateComponentCall(params, globals ? globals->delegate : nullptr);
  }
  if (entry->kind == EntryKind::kUnsupported) return kBadComponentSelector;
  if (entry->kind == EntryKind::kAnswerZero) return 0;
  if (entry->procInfo == 0) return kBadComponentSelector;
  // Codec requests work on the instance's storage; only the standard
  // requests make sense without it.
  if (!storage && params->what >= 0) return kParamErr;
  return CallComponentFunctionWithStorage(storage, params, entry->handler, entry->procInfo);
}

}  // namespace

ComponentResult Open(DVCodecGlobals*, ComponentInstance self) {
  auto* globals = reinterpret_cast<DVCodecGlobals*>(NewPtrClear(sizeof(DVCodecGlobals)));
  OSErr error = MemError();
  if (error != 0) return error;
  if (!globals) return kMemFullErr;
  SetComponentInstanceStorage(self, globals);
  globals->self = self;
  globals->target = self;
  globals->reserved = 0;
  globals->codec525 = nullptr;
  globals->codec625 = nullptr;
  // Checked again where the tables are needed.
  (void)initGlobalTables();
  globals->settings = kDefaultSettings;
  globals->settingsInitialised = false;
  globals->descriptionPrepared = false;
  error = OpenADefaultComponent(fourCC("imdc"), fourCC("base"), &globals->delegate);
  if (error != 0) return error;
  ComponentSetTarget(globals->delegate, self);
  return 0;
}

ComponentResult Close(DVCodecGlobals* globals, ComponentInstance) {
  if (!globals) return 0;
  if (globals->delegate) CloseComponent(globals->delegate);
  delete globals->codec525;
  delete globals->codec625;
  globals->codec525 = nullptr;
  globals->codec625 = nullptr;
  DisposePtr(reinterpret_cast<Ptr>(globals));
  return 0;
}

ComponentResult CanDo(DVCodecGlobals* globals, std::int16_t selector) {
  const DispatchEntry* entry = lookupEntry(selector);
  if (entry && entry->kind != EntryKind::kDelegate && entry->kind != EntryKind::kUnsupported) {
    return 1;
  }
  if (globals && globals->delegate)
    return ComponentFunctionImplemented(globals->delegate, selector);
  return 0;
}

ComponentResult Version(DVCodecGlobals*) {
  return 0x20001;
}

ComponentResult Target(DVCodecGlobals* globals, ComponentInstance target) {
  if (globals) globals->target = target;
  return 0;
}

void createCodecObjects(DVCodecGlobals* globals) {
  if (globals->codec525 && globals->codec625) return;
  if (!globals->codec525) globals->codec525 = createCodecObject(kSystem525);
  if (!globals->codec625) globals->codec625 = createCodecObject(kSystem625);
}

}  // namespace kelodv::component

extern "C" __attribute__((visibility("default"))) kelodv::host::ComponentResult
KELO_ComponentDispatch(kelodv::host::ComponentParameters* params, void* storage) {
  return kelodv::component::dispatch(params, storage);
}
