// Registration, the selector tables with their delegation, and the
// standard requests.
#include "component/component_globals.h"
#include "component_harness.h"

namespace kelodv::test {
namespace {

TEST(ComponentRegistration, RegistersDecompressorAndCompressorFromResources) {
  registerBuiltComponents();
  struct Expected {
    OSType type;
    std::uint32_t registerFlags;
  };
  for (Expected e : {Expected{fourCC("imdc"), 0x00000009}, Expected{fourCC("imco"), 0x80000009}}) {
    Component c = findNextComponent(nullptr, {e.type, kCodecType, kManufacturer, 0, 0});
    ASSERT_NE(c, nullptr);
    ComponentDetails d;
    ASSERT_TRUE(getComponentDetails(c, &d));
    EXPECT_EQ(d.name, "KELO DV Codec");
    EXPECT_EQ(d.info, "Decompresses images stored in KELO DV Format.");
    EXPECT_EQ(d.version, 0x00020001u);
    EXPECT_EQ(d.registerFlags, e.registerFlags);
    EXPECT_EQ(d.entryName, "KELO_ComponentDispatch");
    EXPECT_EQ(findNextComponent(c, {e.type, kCodecType, kManufacturer, 0, 0}), nullptr);
  }
  // Registration runs no component code.
  EXPECT_EQ(openInstanceCount(), 0);
}

class DispatchTest : public ComponentTest {};

enum class Route { kHandled, kDelegated, kUnsupported };

struct SelectorCase {
  std::int16_t selector;
  Route route;
};

// Handled selectors are answered without the base decompressor; delegated
// ones reach it with their own selector; the unsupported ones fail here but
// CanDo still asks the base decompressor about them.
const SelectorCase kSelectors[] = {
    {-1, Route::kHandled},       {-2, Route::kHandled},       {-3, Route::kHandled},
    {-4, Route::kHandled},       {-5, Route::kUnsupported},   {-6, Route::kHandled},
    {-7, Route::kUnsupported},   {-8, Route::kDelegated},     {-9, Route::kDelegated},
    {0x0000, Route::kHandled},   {0x0004, Route::kHandled},   {0x0005, Route::kDelegated},
    {0x0006, Route::kDelegated}, {0x0007, Route::kDelegated}, {0x0008, Route::kHandled},
    {0x0009, Route::kDelegated}, {0x000B, Route::kHandled},   {0x000D, Route::kHandled},
    {0x000E, Route::kDelegated}, {0x0028, Route::kDelegated}, {0x0029, Route::kDelegated},
    {0x0100, Route::kDelegated}, {0x0200, Route::kHandled},   {0x0203, Route::kHandled},
    {0x0206, Route::kHandled},   {0x0207, Route::kDelegated}, {0x0209, Route::kDelegated},
    {0x020A, Route::kDelegated}, {0x0300, Route::kDelegated}, {0x7F00, Route::kDelegated},
};

TEST_F(DispatchTest, CanDoAnswersHandledSelectorsAndAsksTheBaseForTheRest) {
  ComponentInstance codec = open(fourCC("imdc"));
  for (const SelectorCase& c : kSelectors) {
    SCOPED_TRACE(c.selector);
    resetBaseDecompressorLog();
    ComponentResult can = request(codec, kComponentCanDoSelect, c.selector);
    BaseDecompressorLog log = baseDecompressorLog();
    if (c.route == Route::kHandled) {
      EXPECT_EQ(can, 1);
      EXPECT_EQ(log.requests, 0);
    } else {
      EXPECT_EQ(log.requests, 1);
      EXPECT_EQ(log.lastSelector, kComponentCanDoSelect);
      bool baseHandles = c.selector >= 0x0005 && c.selector <= 0x0007;
      EXPECT_EQ(can, baseHandles ? 1 : 0);
    }
  }
}

TEST_F(DispatchTest, UnhandledSelectorsGoToTheBaseDecompressor) {
  ComponentInstance codec = open(fourCC("imco"));
  for (const SelectorCase& c : kSelectors) {
    if (c.route == Route::kHandled) continue;
    SCOPED_TRACE(c.selector);
    resetBaseDecompressorLog();
    ComponentResult result = request(codec, c.selector);
    BaseDecompressorLog log = baseDecompressorLog();
    if (c.route == Route::kUnsupported) {
      EXPECT_EQ(result, kBadComponentSelector);
      EXPECT_EQ(log.requests, 0);
    } else {
      EXPECT_EQ(log.requests, 1);
      EXPECT_EQ(log.lastSelector, c.selector);
      // The base decompressor's own answer comes back unchanged.
      EXPECT_EQ(result, c.selector == kCodecBusySelect ? 0
                        : c.selector == kCodecPreDecompressSelect ||
                                c.selector == kCodecBandDecompressSelect
                            ? kParamErr
                            : kBadComponentSelector);
    }
  }
}

TEST_F(DispatchTest, VersionAndTarget) {
  ComponentInstance codec = open(fourCC("imdc"));
  EXPECT_EQ(request(codec, kComponentVersionSelect), 0x20001);

  auto* globals = static_cast<component::DVCodecGlobals*>(componentInstanceStorage(codec));
  ASSERT_NE(globals, nullptr);
  EXPECT_EQ(globals->self, codec);
  EXPECT_EQ(globals->target, codec);
  EXPECT_NE(globals->delegate, nullptr);
  EXPECT_EQ(globals->codec525, nullptr);
  EXPECT_FALSE(globals->settingsInitialised);
  EXPECT_FALSE(globals->descriptionPrepared);

  auto* other = reinterpret_cast<ComponentInstance>(globals);
  EXPECT_EQ(request(codec, kComponentTargetSelect, other), 0);
  EXPECT_EQ(globals->target, other);
}

TEST_F(DispatchTest, HostRefusesParameterBlocksOfTheWrongSize) {
  ComponentInstance codec = open(fourCC("imdc"));
  // Version takes no parameters, GetSettings one.
  EXPECT_EQ(request(codec, kComponentVersionSelect, 1), kParamErr);
  EXPECT_EQ(request(codec, kCodecGetSettingsSelect), kParamErr);
  ComponentParameters torn = componentParameters(kComponentVersionSelect, {});
  torn.paramSize = 3;
  EXPECT_EQ(callComponent(codec, &torn), kParamErr);
}

TEST_F(DispatchTest, CloseWithoutStorageSucceeds) {
  ComponentDispatchProc entry = loadComponentEntry(KELODV_COMPONENT_LIBRARY);
  ASSERT_NE(entry, nullptr);
  ComponentParameters close = componentParameters(kComponentCloseSelect, {0});
  EXPECT_EQ(entry(&close, nullptr), 0);
  EXPECT_EQ(entry(nullptr, nullptr), kParamErr);
  // Codec requests need an instance's storage.
  Handle h = newHandle(0);
  ComponentParameters get = componentParameters(kCodecGetSettingsSelect, {toSlot(h)});
  EXPECT_EQ(entry(&get, nullptr), kParamErr);
  disposeHandle(h);
}

TEST_F(DispatchTest, NullRecordsInBandAndCompressionRequestsAreRefused) {
  ComponentInstance codec = open(fourCC("imdc"));
  CodecDecompressParams noCapabilities{};
  CodecCompressParams noCompressCapabilities{};
  ImageSubCodecDecompressRecord noRecord{};
  const struct {
    std::int16_t selector;
    std::vector<Slot> args;
  } cases[] = {
      {kCodecPreflightSelect, {0}},
      {kCodecPreflightSelect, {toSlot(&noCapabilities)}},
      {kCodecInitializeSelect, {0}},
      {kCodecBeginBandSelect, {toSlot(&noCapabilities), 0, 0}},
      {kCodecBeginBandSelect, {toSlot(&noCapabilities), toSlot(&noRecord), 0}},
      {kCodecDrawBandSelect, {0}},
      {kCodecDrawBandSelect, {toSlot(&noRecord)}},
      {kCodecPreCompressSelect, {0}},
      {kCodecPreCompressSelect, {toSlot(&noCompressCapabilities)}},
      {kCodecBandCompressSelect, {0}},
      {kCodecBandCompressSelect, {toSlot(&noCompressCapabilities)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    ComponentParameters p = componentParameters(c.selector, {});
    for (std::size_t i = 0; i < c.args.size(); ++i) p.params[i] = c.args[i];
    p.paramSize = static_cast<std::uint8_t>(c.args.size() * sizeof(Slot));
    EXPECT_EQ(callComponent(codec, &p), kParamErr);
  }
}

struct OpenFailure {
  const char* what;
  long allocationsBefore;  // host allocations that succeed; -1 for all
  bool baseAvailable;
  ComponentResult expected;
};

TEST_F(DispatchTest, OpenReportsFailuresAndLeavesNothingBehind) {
  const OpenFailure cases[] = {
      {"storage", 0, true, kMemFullErr},
      {"base decompressor storage", 1, true, kMemFullErr},
      {"no base decompressor", -1, false, kInvalidComponentId},
  };
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(c.what);
    setBaseDecompressorAvailable(c.baseAvailable);
    failHostAllocationsAfter(c.allocationsBefore);
    ComponentInstance instance = nullptr;
    EXPECT_EQ(openADefaultComponent(fourCC("imdc"), kCodecType, &instance), c.expected);
    EXPECT_EQ(instance, nullptr);
    clearHostAllocationFailure();
    setBaseDecompressorAvailable(true);
    EXPECT_EQ(liveHostBlocks(), blocksAtStart_);
    EXPECT_EQ(openInstanceCount(), 0);
  }
}

TEST_F(DispatchTest, CloseReleasesTheDelegateAndStorage) {
  ComponentInstance codec = open(fourCC("imco"));
  EXPECT_EQ(openInstanceCount(), 2);  // the codec and its base decompressor
  close(codec);
  EXPECT_EQ(openInstanceCount(), 0);
  EXPECT_EQ(liveHostBlocks(), blocksAtStart_);
}

}  // namespace
}  // namespace kelodv::test
