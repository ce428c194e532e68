// Checks the host makes on what programs and components hand it.
#include <cstring>

#include "component_harness.h"

namespace kelodv::test {
namespace {

TEST(HostMemory, HandlesAreCheckedBeforeUse) {
  long live = liveHostBlocks();
  Handle h = newHandle(16);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(handleSize(h), 16);
  EXPECT_EQ(newHandle(-1), nullptr);
  std::uint8_t* foreign[1] = {nullptr};
  EXPECT_EQ(handleSize(foreign), 0);
  EXPECT_EQ(handleSize(nullptr), 0);
  disposeHandle(foreign);  // not the host's: ignored
  disposeHandle(h);
  disposeHandle(h);  // already gone: ignored
  EXPECT_EQ(liveHostBlocks(), live);

  failHostAllocationsAfter(1);
  Handle first = newHandle(4);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(newHandle(4), nullptr);
  clearHostAllocationFailure();
  disposeHandle(first);
  EXPECT_EQ(liveHostBlocks(), live);
}

TEST(HostImageDescriptions, ExtensionsAreBoundsChecked) {
  ImageDescriptionHandle d = newImageDescription(fourCC("KEdv"), 720, 480, 24);
  ASSERT_NE(d, nullptr);
  Handle ext = handleWith(bigEndianWords({fourCC("KCLR"), fourCC("0001"), 2}));
  ASSERT_EQ(addImageDescriptionExtension(d, ext, fourCC("KCLR")), 0);
  ASSERT_EQ(addImageDescriptionExtension(d, ext, fourCC("KCLR")), 0);
  std::int32_t count = 0;
  EXPECT_EQ(countImageDescriptionExtensionType(d, fourCC("KCLR"), &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ((*d)->idSize, static_cast<std::int32_t>(sizeof(ImageDescription) + 2 * 20));

  Handle got = nullptr;
  EXPECT_EQ(getImageDescriptionExtension(d, &got, fourCC("KCLR"), 2), 0);
  EXPECT_EQ(handleBytes(got), handleBytes(ext));
  disposeHandle(got);
  EXPECT_NE(getImageDescriptionExtension(d, &got, fourCC("KCLR"), 3), 0);
  EXPECT_EQ(got, nullptr);

  // A first atom claiming more bytes than the description holds ends the
  // list there.
  std::uint8_t* atom = reinterpret_cast<std::uint8_t*>(*d) + sizeof(ImageDescription);
  std::memcpy(atom, bigEndianWords({0x7FFFFFFF}).data(), 4);
  EXPECT_EQ(countImageDescriptionExtensionType(d, fourCC("KCLR"), &count), 0);
  EXPECT_EQ(count, 0);

  auto* notADescription = reinterpret_cast<ImageDescriptionHandle>(ext);
  EXPECT_EQ(countImageDescriptionExtensionType(notADescription, fourCC("KCLR"), &count), kParamErr);
  EXPECT_EQ(addImageDescriptionExtension(d, nullptr, fourCC("KCLR")), kParamErr);
  disposeHandle(ext);
  disposeImageDescription(d);
}

TEST(HostComponents, StaleInstancesAndMissingFoldersAreRefused) {
  registerBuiltComponents();
  EXPECT_EQ(registerComponentsInFolder("/nonexistent/kelodv"), 0);
  ComponentInstance instance = nullptr;
  ASSERT_EQ(openADefaultComponent(fourCC("imdc"), kCodecType, &instance), 0);
  ASSERT_EQ(closeComponent(instance), 0);
  EXPECT_EQ(closeComponent(instance), kBadComponentInstance);
  EXPECT_EQ(request(instance, kComponentVersionSelect), kBadComponentInstance);
  EXPECT_EQ(openComponent(nullptr, &instance), kInvalidComponentId);
  EXPECT_EQ(openADefaultComponent(fourCC("imdc"), fourCC("none"), &instance), kInvalidComponentId);
  EXPECT_EQ(openInstanceCount(), 0);
}

}  // namespace
}  // namespace kelodv::test
