// The settings record through GetSettings, SetSettings and RequestSettings,
// and the configuration dialog driven by scripted item hits.
#include "component_harness.h"

namespace kelodv::test {
namespace {

constexpr std::uint32_t kSignature = fourCC("KELO");

class SettingsTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    codec_ = open(fourCC("imco"));
  }

  std::vector<std::uint8_t> settings() {
    Handle h = newHandle(0);
    EXPECT_EQ(request(codec_, kCodecGetSettingsSelect, h), 0);
    std::vector<std::uint8_t> bytes = handleBytes(h);
    disposeHandle(h);
    return bytes;
  }

  ComponentResult setSettings(const std::vector<std::uint8_t>& bytes) {
    Handle h = handleWith(bytes);
    ComponentResult result = request(codec_, kCodecSetSettingsSelect, h);
    disposeHandle(h);
    return result;
  }

  // Runs RequestSettings on a handle holding `bytes` and returns the handle's
  // contents afterwards.
  std::vector<std::uint8_t> requestSettings(const std::vector<std::uint8_t>& bytes,
                                            const std::vector<DialogEvent>& events,
                                            ComponentResult expected = 0,
                                            ModalFilterProcPtr filter = nullptr) {
    scriptDialogEvents(events);
    Handle h = handleWith(bytes);
    Rect where{0, 0, 0, 0};
    GrafPtr port = currentPort();
    EXPECT_EQ(request(codec_, kCodecRequestSettingsSelect, h, &where, filter), expected);
    EXPECT_EQ(currentPort(), port);
    std::vector<std::uint8_t> out = handleBytes(h);
    disposeHandle(h);
    return out;
  }

  ComponentInstance codec_ = nullptr;
};

const std::vector<std::uint8_t> kDefaults = bigEndianWords({kSignature, 1, 2, 1, 1, 1, 0});
const std::vector<std::uint8_t> kPal411 = bigEndianWords({kSignature, 1, 5, 0, 2, 2, 0});

TEST_F(SettingsTest, NewInstanceHasTheDefaults) {
  EXPECT_EQ(settings(), kDefaults);
}

struct SetCase {
  const char* what;
  std::vector<std::uint8_t> record;  // empty: a null handle
  bool nullHandle;
  ComponentResult result;
  std::vector<std::uint8_t> after;
};

TEST_F(SettingsTest, SetSettingsAcceptsOnlyWholeRecordsOfThisCodec) {
  std::vector<std::uint8_t> shortRecord(kPal411.begin(), kPal411.begin() + 20);
  const SetCase cases[] = {
      {"null handle restores the defaults", {}, true, 0, kDefaults},
      {"empty handle restores the defaults", {}, false, 0, kDefaults},
      {"20 bytes are ignored", shortRecord, false, 0, kPal411},
      {"another signature", bigEndianWords({fourCC("ABCD"), 1, 0, 0, 3, 2, 0}), false, kParamErr,
       kPal411},
      {"version 0 is ignored", bigEndianWords({kSignature, 0, 0, 0, 3, 2, 0}), false, 0, kPal411},
      {"signature, version and reserved B are normalised",
       bigEndianWords({kSignature, 7, 9, 2, 3, 2, 5, 99}), false, 0,
       bigEndianWords({kSignature, 1, 9, 2, 3, 2, 0})},
      {"the system follows the format", bigEndianWords({kSignature, 1, 0, 1, 3, 1, 0}), false, 0,
       bigEndianWords({kSignature, 1, 0, 1, 3, 2, 0})},
      {"format 1 is 525/60", bigEndianWords({kSignature, 1, 0, 1, 1, 2, 0}), false, 0,
       bigEndianWords({kSignature, 1, 0, 1, 1, 1, 0})},
      {"unknown formats are refused", bigEndianWords({kSignature, 1, 0, 1, 4, 2, 0}), false,
       kParamErr, kPal411},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(setSettings(kPal411), 0);
    if (c.nullHandle) {
      EXPECT_EQ(request(codec_, kCodecSetSettingsSelect, static_cast<Handle>(nullptr)), c.result);
    } else {
      EXPECT_EQ(setSettings(c.record), c.result);
    }
    EXPECT_EQ(settings(), c.after);
  }
}

TEST_F(SettingsTest, GetSettingsNeedsAHandleThatCanHoldTheRecord) {
  EXPECT_EQ(request(codec_, kCodecGetSettingsSelect, static_cast<Handle>(nullptr)), kParamErr);
  Handle h = newHandle(0);
  failHostAllocationsAfter(0);
  EXPECT_EQ(request(codec_, kCodecGetSettingsSelect, h), kMemFullErr);
  clearHostAllocationFailure();
  EXPECT_EQ(handleSize(h), 0);
  disposeHandle(h);
}

TEST_F(SettingsTest, DialogOkStoresTheChoices) {
  std::vector<std::uint8_t> out = requestSettings({}, {{4, 0}, {5, 3}, {1, 0}});
  EXPECT_EQ(out, bigEndianWords({kSignature, 1, 0, 0, 3, 2, 0}));
  EXPECT_EQ(settings(), out);

  // The dialog opened on the instance's settings: 601 input and NTSC.
  std::string text = lastDialogText();
  EXPECT_NE(text.find("Kelo DV Codec Configuration - v1.0.0"), std::string::npos) << text;
  EXPECT_NE(text.find("(*) RGB Levels (0-255)"), std::string::npos) << text;
  EXPECT_NE(text.find("Resolutions: [DV25 PAL 420]"), std::string::npos) << text;
  EXPECT_NE(text.find("<< OK >>"), std::string::npos) << text;
  EXPECT_NE(text.find("Color Input:"), std::string::npos) << text;
}

TEST_F(SettingsTest, DialogSessions) {
  struct Session {
    const char* what;
    std::vector<std::uint8_t> handle;
    std::vector<DialogEvent> events;
    std::vector<std::uint8_t> written;
  };
  const Session sessions[] = {
      {"NTSC in the pop-up sets system 1",
       kPal411,
       {{5, 1}, {3, 0}, {1, 0}},
       bigEndianWords({kSignature, 1, 0, 1, 1, 1, 0})},
      {"radio buttons toggle",
       kPal411,
       {{3, 0}, {4, 0}, {3, 0}, {1, 0}},
       bigEndianWords({kSignature, 1, 0, 1, 2, 2, 0})},
      {"Cancel keeps the record it started from", kPal411, {{4, 0}, {5, 3}, {2, 0}}, kPal411},
      {"an exhausted script cancels", kPal411, {{5, 1}}, kPal411},
      {"a record with an unknown format starts from the instance",
       bigEndianWords({kSignature, 1, 0, 1, 9, 2, 0}),
       {{2, 0}},
       kDefaults},
  };
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(setSettings(kDefaults), 0);
    EXPECT_EQ(requestSettings(s.handle, s.events), s.written);
    // Whatever the dialog ended with reaches the instance.
    EXPECT_EQ(settings(), s.written);
  }
}

std::uint8_t pressOk(DialogPtr, EventRecord*, std::int16_t* itemHit) {
  *itemHit = 1;
  return 1;
}

TEST_F(SettingsTest, DialogUsesTheCallersFilter) {
  std::vector<std::uint8_t> out = requestSettings(kPal411, {{4, 0}, {2, 0}}, 0, &pressOk);
  EXPECT_EQ(out, bigEndianWords({kSignature, 1, 0, 0, 2, 2, 0}));
}

TEST_F(SettingsTest, WithoutTheResourceFileNoDialogRunsButTheHandleIsWritten) {
  ASSERT_EQ(setSettings(kPal411), 0);
  setComponentResFilesAvailable(false);
  std::vector<std::uint8_t> out = requestSettings({}, {{1, 0}}, kResFNotFound);
  EXPECT_EQ(out, kPal411);
  EXPECT_EQ(settings(), kPal411);
}

TEST_F(SettingsTest, AHandleThatCannotGrowIsLeftAlone) {
  ASSERT_EQ(setSettings(kPal411), 0);
  // The handle's own allocation succeeds; resizing it does not.
  Handle h = newHandle(0);
  failHostAllocationsAfter(0);
  Rect where{0, 0, 0, 0};
  EXPECT_EQ(request(codec_, kCodecRequestSettingsSelect, h, &where, nullptr), 0);
  clearHostAllocationFailure();
  EXPECT_EQ(handleSize(h), 0);
  disposeHandle(h);
  EXPECT_EQ(settings(), kPal411);
}

}  // namespace
}  // namespace kelodv::test
