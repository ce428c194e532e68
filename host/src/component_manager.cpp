// Component manager: registration from resource files, lookup, instances
// with storage, and calls into component code.
#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unordered_set>

#include "host_internal.h"

namespace kelodv::host {

struct ComponentRecord {
  ComponentDetails details;
  ComponentDispatchProc entry = nullptr;
  void* library = nullptr;
  bool builtIn = false;
};

struct ComponentInstanceRecord {
  Component component;
  void* storage;
};

namespace {

constexpr std::size_t kThingBytes = 70;  // with one platform entry
constexpr std::uint32_t kDoAutoVersion = 1;

std::vector<std::unique_ptr<ComponentRecord>> components;
std::unordered_set<ComponentInstanceRecord*> liveInstances;
bool baseAvailable = true;

const ResourceData* find(const std::vector<ResourceData>& resources, OSType type, std::int16_t id) {
  for (const auto& r : resources) {
    if (r.type == type && r.id == id) return &r;
  }
  return nullptr;
}

std::string pascalString(const ResourceData* r) {
  if (!r || r->data.empty()) return {};
  std::size_t length = std::min<std::size_t>(r->data[0], r->data.size() - 1);
  return std::string(r->data.begin() + 1, r->data.begin() + 1 + static_cast<long>(length));
}

// The entry point named by a NUL-terminated 'dlle' resource.
std::string entryName(const ResourceData* r) {
  if (!r) return {};
  auto end = std::find(r->data.begin(), r->data.end(), 0);
  return std::string(r->data.begin(), end);
}

bool sameDescription(const ComponentDescription& a, const ComponentDescription& b) {
  return a.componentType == b.componentType && a.componentSubType == b.componentSubType &&
         a.componentManufacturer == b.componentManufacturer;
}

// Adds a registration unless the same component is already there with a
// version at least as new (auto-versioning).
void addRegistration(std::unique_ptr<ComponentRecord> record) {
  for (auto& existing : components) {
    if (!sameDescription(existing->details.description, record->details.description)) continue;
    if (!(record->details.registerFlags & kDoAutoVersion)) continue;
    if (existing->details.version >= record->details.version) return;
    existing = std::move(record);
    return;
  }
  components.push_back(std::move(record));
}

using Problems = std::vector<RegistrationProblem>;

void note(Problems* problems, const std::filesystem::path& path, std::string reason) {
  if (problems) problems->push_back({path.string(), std::move(reason)});
}

int registerFile(const std::filesystem::path& resourcePath, Problems* problems) {
  using internal::big16;
  using internal::big32;
  std::vector<ResourceData> resources;
  if (!readResourceFile(resourcePath.string(), &resources)) {
    std::ifstream probe(resourcePath, std::ios::binary);
    note(problems, resourcePath,
         probe ? "malformed resource file" : "cannot read the resource file");
    return 0;
  }
  std::filesystem::path library = resourcePath;
  library.replace_extension(".so");
  std::error_code error;
  const bool haveLibrary = std::filesystem::is_regular_file(library, error);
  int registered = 0, described = 0;
  for (const auto& r : resources) {
    if (r.type != fourCC("thng")) continue;
    ++described;
    if (r.data.size() < kThingBytes) {
      note(problems, resourcePath, "component resource " + std::to_string(r.id) + " is truncated");
      continue;
    }
    const std::uint8_t* d = r.data.data();
    auto record = std::make_unique<ComponentRecord>();
    ComponentDetails& details = record->details;
    details.description = {big32(d), big32(d + 4), big32(d + 8), big32(d + 12), big32(d + 16)};
    details.name =
        pascalString(find(resources, big32(d + 26), static_cast<std::int16_t>(big16(d + 30))));
    details.info =
        pascalString(find(resources, big32(d + 32), static_cast<std::int16_t>(big16(d + 36))));
    details.version = big32(d + 44);
    details.registerFlags = big32(d + 48);
    std::uint32_t platforms = big32(d + 54);
    for (std::uint32_t p = 0; p < platforms && 58 + (p + 1) * 12 <= r.data.size(); ++p) {
      const std::uint8_t* platform = d + 58 + p * 12;
      const ResourceData* code =
          find(resources, big32(platform + 4), static_cast<std::int16_t>(big16(platform + 8)));
      if (code && code->type == fourCC("dlle")) {
        details.entryName = entryName(code);
        break;
      }
    }
    if (details.entryName.empty()) {
      note(problems, resourcePath,
           "component \"" + details.name + "\" names no code resource (dlle) for this platform");
      continue;
    }
    // A component whose code cannot be found would shadow a working one in
    // lookups; leave it out.
    if (!haveLibrary) {
      note(problems, library, "code library of component \"" + details.name + "\" not found");
      continue;
    }
    details.resourceFile = std::filesystem::absolute(resourcePath).string();
    details.library = std::filesystem::absolute(library).string();
    addRegistration(std::move(record));
    ++registered;
  }
  if (described == 0) note(problems, resourcePath, "no component resource (thng) in the file");
  return registered;
}

bool matches(const ComponentRecord& c, const ComponentDescription& looking) {
  const ComponentDescription& d = c.details.description;
  if (looking.componentType && looking.componentType != d.componentType) return false;
  if (looking.componentSubType && looking.componentSubType != d.componentSubType) return false;
  if (looking.componentManufacturer && looking.componentManufacturer != d.componentManufacturer) {
    return false;
  }
  return (d.componentFlags & looking.componentFlagsMask) ==
         (looking.componentFlags & looking.componentFlagsMask);
}

bool loadCode(ComponentRecord& c, std::string* reason = nullptr) {
  if (c.entry) return true;
  auto fail = [&](std::string why) {
    if (reason) *reason = std::move(why);
    return false;
  };
  if (c.details.library.empty() || c.details.library[0] != '/') {
    return fail("no code library");
  }
  void* library = dlopen(c.details.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    return fail(why ? why : "cannot load " + c.details.library);
  }
  auto entry = reinterpret_cast<ComponentDispatchProc>(dlsym(library, c.details.entryName.c_str()));
  if (!entry) {
    dlclose(library);
    return fail("no entry point " + c.details.entryName + " in " + c.details.library);
  }
  c.library = library;
  c.entry = entry;
  return true;
}

ComponentResult sendOpenOrClose(ComponentInstanceRecord* instance, std::int16_t what) {
  ComponentParameters p = componentParameters(what, {toSlot(instance)});
  return instance->component->entry(&p, instance->storage);
}

}  // namespace

int registerComponentsInFolder(const std::string& folder) {
  return registerComponentsInFolder(folder, nullptr);
}

int registerComponentsInFolder(const std::string& folder, Problems* problems) {
  std::error_code error;
  std::vector<std::filesystem::path> files;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    note(problems, folder, error.message());
    return 0;
  }
  // increment(error) rather than ++, which throws on a failing read.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    std::error_code typeError;
    if (entries->is_regular_file(typeError) && entries->path().extension() == ".rsrc") {
      files.push_back(entries->path());
    }
  }
  if (files.empty()) note(problems, folder, "no component resource files (*.rsrc)");
  std::sort(files.begin(), files.end());
  int registered = 0;
  for (const auto& f : files) registered += registerFile(f, problems);
  return registered;
}

bool loadComponentCode(Component component, std::string* reason) {
  for (auto& c : components) {
    if (c.get() == component) return loadCode(*c, reason);
  }
  if (reason) *reason = "not a registered component";
  return false;
}

void unregisterFileComponents() {
  std::erase_if(components, [](const std::unique_ptr<ComponentRecord>& c) {
    if (c->builtIn) return false;
    for (auto* instance : liveInstances) {
      if (instance->component == c.get()) return false;
    }
    return true;
  });
}

Component findNextComponent(Component previous, const ComponentDescription& looking) {
  static const bool builtIns = (internal::registerBaseDecompressor(), true);
  (void)builtIns;
  bool started = previous == nullptr;
  for (auto& c : components) {
    if (!started) {
      started = c.get() == previous;
      continue;
    }
    if (c->builtIn && c->details.description.componentSubType == fourCC("base") && !baseAvailable) {
      continue;
    }
    if (matches(*c, looking)) return c.get();
  }
  return nullptr;
}

bool getComponentDetails(Component component, ComponentDetails* details) {
  for (auto& c : components) {
    if (c.get() == component) {
      *details = c->details;
      return true;
    }
  }
  return false;
}

ComponentResult openComponent(Component component, ComponentInstance* instance) {
  if (!instance) return kParamErr;
  *instance = nullptr;
  auto it = std::find_if(components.begin(), components.end(),
                         [&](const auto& c) { return c.get() == component; });
  if (it == components.end()) return kInvalidComponentId;
  if (!loadCode(**it)) return kInvalidComponentId;
  auto* record = new ComponentInstanceRecord{component, nullptr};
  liveInstances.insert(record);
  ComponentResult result = sendOpenOrClose(record, kComponentOpenSelect);
  if (result != 0) {
    // A failed Open still gets its Close, so that attached storage is freed.
    sendOpenOrClose(record, kComponentCloseSelect);
    liveInstances.erase(record);
    delete record;
    return result;
  }
  *instance = record;
  return 0;
}

ComponentResult openADefaultComponent(OSType type, OSType subtype, ComponentInstance* instance) {
  Component c = findNextComponent(nullptr, {type, subtype, 0, 0, 0});
  if (!c) {
    if (instance) *instance = nullptr;
    return kInvalidComponentId;
  }
  return openComponent(c, instance);
}

ComponentResult closeComponent(ComponentInstance instance) {
  if (!internal::isLiveInstance(instance)) return kBadComponentInstance;
  ComponentResult result = sendOpenOrClose(instance, kComponentCloseSelect);
  liveInstances.erase(instance);
  delete instance;
  return result;
}

ComponentResult callComponent(ComponentInstance instance, ComponentParameters* params) {
  if (!internal::isLiveInstance(instance)) return kBadComponentInstance;
  if (!params || params->paramSize % sizeof(Slot) != 0 ||
      parameterCount(*params) > kMaxComponentParams) {
    return kParamErr;
  }
  return instance->component->entry(params, instance->storage);
}

void* componentInstanceStorage(ComponentInstance instance) {
  return internal::isLiveInstance(instance) ? instance->storage : nullptr;
}

int openInstanceCount() {
  return static_cast<int>(liveInstances.size());
}

void setBaseDecompressorAvailable(bool available) {
  baseAvailable = available;
}

namespace internal {

bool isLiveInstance(ComponentInstance instance) {
  return instance && liveInstances.count(instance) != 0;
}

void setInstanceStorage(ComponentInstance instance, void* storage) {
  if (isLiveInstance(instance)) instance->storage = storage;
}

ComponentResult delegateComponentCall(ComponentParameters* params, ComponentInstance delegate) {
  return callComponent(delegate, params);
}

ComponentResult callComponentFunctionWithStorage(void* storage, ComponentParameters* params,
                                                 ComponentFunction function,
                                                 std::uint32_t procInfo) {
  if (!params || !function) return kParamErr;
  int n = parameterCount(*params);
  if (params->paramSize % sizeof(Slot) != 0 || n > kMaxComponentParams ||
      procInfoParameterCount(procInfo) != n + 1) {
    return kParamErr;
  }
  const Slot* s = params->params;
  using R = ComponentResult;
  switch (n) {
    case 0:
      return reinterpret_cast<R (*)(void*)>(function)(storage);
    case 1:
      return reinterpret_cast<R (*)(void*, Slot)>(function)(storage, s[0]);
    case 2:
      return reinterpret_cast<R (*)(void*, Slot, Slot)>(function)(storage, s[0], s[1]);
    case 3:
      return reinterpret_cast<R (*)(void*, Slot, Slot, Slot)>(function)(storage, s[0], s[1], s[2]);
    case 4:
      return reinterpret_cast<R (*)(void*, Slot, Slot, Slot, Slot)>(function)(storage, s[0], s[1],
                                                                              s[2], s[3]);
    case 5:
      return reinterpret_cast<R (*)(void*, Slot, Slot, Slot, Slot, Slot)>(function)(
          storage, s[0], s[1], s[2], s[3], s[4]);
    case 6:
      return reinterpret_cast<R (*)(void*, Slot, Slot, Slot, Slot, Slot, Slot)>(function)(
          storage, s[0], s[1], s[2], s[3], s[4], s[5]);
    case 7:
      return reinterpret_cast<R (*)(void*, Slot, Slot, Slot, Slot, Slot, Slot, Slot)>(function)(
          storage, s[0], s[1], s[2], s[3], s[4], s[5], s[6]);
    default:
      return reinterpret_cast<R (*)(void*, Slot, Slot, Slot, Slot, Slot, Slot, Slot, Slot)>(
          function)(storage, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
  }
}

const std::string* instanceResourceFile(ComponentInstance instance) {
  if (!isLiveInstance(instance) || instance->component->details.resourceFile.empty()) {
    return nullptr;
  }
  return &instance->component->details.resourceFile;
}

ComponentResult registerBuiltInComponent(const ComponentDescription& description,
                                         const std::string& name, ComponentDispatchProc entry) {
  auto record = std::make_unique<ComponentRecord>();
  record->details.description = description;
  record->details.name = name;
  record->details.version = 0x00010001;
  record->entry = entry;
  record->builtIn = true;
  components.push_back(std::move(record));
  return 0;
}

bool baseDecompressorAvailable() {
  return baseAvailable;
}

}  // namespace internal
}  // namespace kelodv::host
