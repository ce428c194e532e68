#include "component_harness.h"

#include <dlfcn.h>

#include <cstring>

namespace kelodv::test {

void registerBuiltComponents() {
  static const int registered = registerComponentsInFolder(KELODV_COMPONENT_DIR);
  ASSERT_EQ(registered, 2);
}

ComponentDispatchProc loadComponentEntry(const char* libraryPath) {
  void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  return reinterpret_cast<ComponentDispatchProc>(dlsym(library, "KELO_ComponentDispatch"));
}

void ComponentTest::SetUp() {
  registerBuiltComponents();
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
