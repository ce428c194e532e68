#include "component_harness.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "common/test_support.h"

namespace kelodv::test {

namespace {
void registerFrom(const char* folder) {
  static std::string current;
  if (current == folder) return;
  unregisterFileComponents();
  current = folder;
  ASSERT_EQ(registerComponentsInFolder(folder), 2);
}

template <typename T>
T probeSymbol(const char* name) {
  void* library = dlopen(KELODV_PROBE_COMPONENT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return library ? reinterpret_cast<T>(dlsym(library, name)) : nullptr;
}
}  // namespace

void registerBuiltComponents() {
  registerFrom(KELODV_COMPONENT_DIR);
}
void registerProbeComponents() {
  registerFrom(KELODV_PROBE_COMPONENT_DIR);
}

const ProbeHooks& probeHooks() {
  static const ProbeHooks hooks{probeSymbol<void (*)(long)>("KELO_ProbeFailAllocationsAfter"),
                                probeSymbol<void (*)()>("KELO_ProbeClearAllocationFailure"),
                                probeSymbol<long (*)()>("KELO_ProbeLiveAllocations")};
  return hooks;
}

std::vector<std::uint8_t> componentFixture(const char* name) {
  return readFile(std::string(KELODV_COMPONENT_FIXTURES) + "/" + name);
}

ComponentDispatchProc loadComponentEntry(const char* libraryPath) {
  void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  return reinterpret_cast<ComponentDispatchProc>(dlsym(library, "KELO_ComponentDispatch"));
}

void ComponentTest::SetUp() {
  if (useProbe()) {
    registerProbeComponents();
    ASSERT_NE(probeHooks().liveAllocations, nullptr);
  } else {
    registerBuiltComponents();
  }
  scriptDialogEvents({});
  blocksAtStart_ = liveHostBlocks();
}

void ComponentTest::TearDown() {
  for (ComponentInstance instance : instances_) closeComponent(instance);
  instances_.clear();
  clearHostAllocationFailure();
  setBaseDecompressorAvailable(true);
  setComponentResFilesAvailable(true);
  EXPECT_EQ(liveHostBlocks(), blocksAtStart_);
  EXPECT_EQ(openInstanceCount(), 0);
  EXPECT_EQ(openDialogCount(), 0);
}

ComponentInstance ComponentTest::open(OSType type) {
  ComponentInstance instance = nullptr;
  EXPECT_EQ(openADefaultComponent(type, kCodecType, &instance), 0);
  if (instance) instances_.push_back(instance);
  return instance;
}

void ComponentTest::close(ComponentInstance instance) {
  std::erase(instances_, instance);
  EXPECT_EQ(closeComponent(instance), 0);
}

std::vector<std::uint8_t> bigEndianWords(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : words) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(w >> shift));
  }
  return out;
}

std::vector<std::uint8_t> handleBytes(Handle h) {
  std::int32_t size = handleSize(h);
  if (size <= 0) return {};
  return std::vector<std::uint8_t>(*h, *h + size);
}

Handle handleWith(const std::vector<std::uint8_t>& bytes) {
  Handle h = newHandle(static_cast<std::int32_t>(bytes.size()));
  if (h && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  if (offset + 4 > bytes.size()) return 0;
  return (static_cast<std::uint32_t>(bytes[offset]) << 24) | (bytes[offset + 1] << 16) |
         (bytes[offset + 2] << 8) | bytes[offset + 3];
}

}  // namespace kelodv::test
