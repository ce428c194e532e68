// Resolution of the host's entry points: every host call fails with -2095
// until the host library is found, first among the loaded modules and else
// in the host's own library directory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "kelohost/types.h"

namespace {

using namespace kelodv::host;

ComponentDispatchProc entryOf(const char* library) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  return handle ? reinterpret_cast<ComponentDispatchProc>(dlsym(handle, "KELO_ComponentDispatch"))
                : nullptr;
}

ComponentResult version(ComponentDispatchProc entry) {
  ComponentParameters p{};
  p.what = kComponentVersionSelect;
  return entry(&p, nullptr);
}

ComponentResult openWithoutHost(ComponentDispatchProc entry) {
  ComponentParameters p{};
  p.what = kComponentOpenSelect;
  p.paramSize = sizeof(Slot);
  return entry(&p, nullptr);
}

TEST(HostCallResolution, CallsFailUntilTheHostLibraryIsPresent) {
  ASSERT_EQ(dlopen("QuickTime.qts", RTLD_NOW | RTLD_NOLOAD), nullptr);

  // The installed component looks in the install directory, which holds no
  // host in the build tree.
  ComponentDispatchProc installed = entryOf(KELODV_COMPONENT_LIBRARY);
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(version(installed), kHostNotResolved);
  EXPECT_EQ(openWithoutHost(installed), kHostNotResolved);
  EXPECT_EQ(version(installed), kHostNotResolved);  // and keeps trying

  // The test build's host directory is the build tree's: it loads the host
  // from there by its full path.
  ComponentDispatchProc probe = entryOf(KELODV_PROBE_COMPONENT_LIBRARY);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(version(probe), 0x20001);
  void* loaded = dlopen("QuickTime.qts", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded, dlopen(KELODV_HOST_LIBRARY, RTLD_NOW | RTLD_NOLOAD));

  // Now that the host is loaded, the installed component finds it too.
  EXPECT_EQ(version(installed), 0x20001);
}

}  // namespace
