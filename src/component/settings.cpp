// The compressor's settings record and its configuration dialog.
#include "component/component_globals.h"
#include "component/host_calls.h"

namespace kelodv::component {
namespace {

constexpr std::int16_t kDialogId = 128;
constexpr std::int16_t kItemOk = 1;
constexpr std::int16_t kItemCancel = 2;
constexpr std::int16_t kItem601 = 3;
constexpr std::int16_t kItemRgb = 4;
constexpr std::int16_t kItemFormat = 5;

bool recordWords(Handle h, std::int32_t* words) {
  if (!h || !*h || GetHandleSize(h) < kSettingsRecordBytes) return false;
  for (int i = 0; i < 7; ++i) words[i] = static_cast<std::int32_t>(readBig32(*h + 4 * i));
  return true;
}

void writeRecord(Handle h, const CodecSettings& s) {
  const std::int32_t words[7] = {s.signature, s.version, s.reservedA, s.colorInput,
                                 s.format,    s.system,  s.reservedB};
  for (int i = 0; i < 7; ++i) writeBig32(*h + 4 * i, static_cast<std::uint32_t>(words[i]));
}

// Settings taken from a host record: the system always follows the format,
// so the frame size, template and description never disagree.
CodecSettings fromRecord(const std::int32_t* words) {
  return {static_cast<std::int32_t>(kManufacturer),
          1,
          words[2],
          words[3],
          words[4],
          systemForFormat(words[4]),
          0};
}

ControlRef itemControl(DialogPtr dialog, std::int16_t item) {
  std::int16_t kind = 0;
  Handle itemHandle = nullptr;
  Rect box{};
  GetDialogItem(dialog, item, &kind, &itemHandle, &box);
  return reinterpret_cast<ControlRef>(itemHandle);
}

void setRadioPair(DialogPtr dialog, bool first) {
  SetControlValue(itemControl(dialog, kItem601), first ? 1 : 0);
  SetControlValue(itemControl(dialog, kItemRgb), first ? 0 : 1);
}

}  // namespace

ComponentResult GetSettings(DVCodecGlobals* globals, Handle settings) {
  if (!settings) return kParamErr;
  SetHandleSize(settings, kSettingsRecordBytes);
  if (GetHandleSize(settings) < kSettingsRecordBytes) return kMemFullErr;
  writeRecord(settings, globals->settings);
  return 0;
}

ComponentResult SetSettings(DVCodecGlobals* globals, Handle settings) {
  globals->settingsInitialised = false;
  if (!settings || GetHandleSize(settings) == 0) {
    globals->settings = kDefaultSettings;
    return 0;
  }
  std::int32_t words[7];
  if (!recordWords(settings, words)) return 0;
  if (static_cast<std::uint32_t>(words[0]) != kManufacturer) return kParamErr;
  if (words[1] == 0) return 0;
  if (!knownFormat(words[4])) return kParamErr;
  globals->settings = fromRecord(words);
  globals->settingsInitialised = true;
  return 0;
}

ComponentResult RequestSettings(DVCodecGlobals* globals, Handle settings, const Rect*,
                                ModalFilterProcPtr filter) {
  std::int32_t words[7];
  bool valid = recordWords(settings, words) &&
               static_cast<std::uint32_t>(words[0]) == kManufacturer && words[1] >= 1 &&
               knownFormat(words[4]);
  CodecSettings working = valid ? fromRecord(words) : globals->settings;

  std::int16_t refNum = 0;
  ComponentResult result = OpenAComponentResFile(globals->self, &refNum);
  if (result == 0) {
    runSettingsDialog(globals, filter, &working);
    globals->settings = working;
    result = CloseComponentResFile(refNum);
  }
  if (!settings) return result;
  if (!valid) SetHandleSize(settings, kSettingsRecordBytes);
  if (GetHandleSize(settings) >= kSettingsRecordBytes) {
    CodecSettings written = working;
    written.signature = static_cast<std::int32_t>(kManufacturer);
    written.version = 1;
    written.format = globals->settings.format;
    written.system = globals->settings.system;
    written.reservedB = 0;
    writeRecord(settings, written);
  }
  return result;
}

ComponentResult runSettingsDialog(DVCodecGlobals*, ModalFilterProcPtr filter,
                                  CodecSettings* working) {
  DialogPtr dialog = GetNewDialog(kDialogId, nullptr, reinterpret_cast<void*>(-1));
  if (!dialog) return 0;
  SetDialogDefaultItem(dialog, kItemOk);
  SetDialogCancelItem(dialog, kItemCancel);

  std::int32_t colorInput = working->colorInput;
  std::int32_t format = working->format;
  std::int32_t system = working->system;
  setRadioPair(dialog, colorInput == 1);
  ControlRef popUp = itemControl(dialog, kItemFormat);
  SetControlValue(popUp, static_cast<std::int16_t>(format));

  GrafPtr savedPort = nullptr;
  GetPort(&savedPort);
  SetPort(reinterpret_cast<GrafPtr>(dialog));

  std::int16_t item = 0;
  for (;;) {
    SetDialogDefaultItem(dialog, kItemOk);
    SetDialogCancelItem(dialog, kItemCancel);
    ModalDialog(filter, &item);
    if (item == kItemOk || item == kItemCancel) break;
    if (item == kItem601) {
      colorInput = 1;
      setRadioPair(dialog, true);
    } else if (item == kItemRgb) {
      colorInput = 0;
      setRadioPair(dialog, false);
    } else if (item == kItemFormat) {
      format = GetControlValue(popUp);
      system = systemForFormat(format);
    }
  }
  if (item == kItemOk) {
    working->reservedA = 0;
    working->colorInput = colorInput;
    working->format = format;
    working->system = system;
  }
  SetPort(savedPort);
  DisposeDialog(dialog);
  return 0;
}

}  // namespace kelodv::component
