// Opens the built component through the host, as an application would, and
// sends it requests as parameter blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kelohost/host.h"

namespace kelodv::test {

using namespace kelodv::host;

inline constexpr OSType kCodecType = fourCC("KEdv");
inline constexpr OSType kManufacturer = fourCC("KELO");

// Registers the components of the build's component folder (or of the test
// build's folder) in place of any registered before.
void registerBuiltComponents();
void registerProbeComponents();

// The allocation hooks of the codec inside the test build of the component.
struct ProbeHooks {
  void (*failAllocationsAfter)(long);
  void (*clearAllocationFailure)();
  long (*liveAllocations)();
};
const ProbeHooks& probeHooks();

std::vector<std::uint8_t> componentFixture(const char* name);

// The entry point of a component library, loaded straight with dlopen.
ComponentDispatchProc loadComponentEntry(const char* libraryPath);

template <typename... A>
ComponentResult request(ComponentInstance instance, std::int16_t what, A... args) {
  ComponentParameters p = componentParameters(what, {toSlot(args)...});
  return callComponent(instance, &p);
}

// An open decompressor or compressor instance of the KEdv codec, closed at
// the end of the test; the host's blocks must all be released by then.
class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual bool useProbe() const { return false; }
  ComponentInstance open(OSType type);
  void close(ComponentInstance instance);

  std::vector<ComponentInstance> instances_;
  long blocksAtStart_ = 0;
};

std::vector<std::uint8_t> bigEndianWords(std::initializer_list<std::uint32_t> words);
std::vector<std::uint8_t> handleBytes(Handle h);
Handle handleWith(const std::vector<std::uint8_t>& bytes);
std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset);

}  // namespace kelodv::test
