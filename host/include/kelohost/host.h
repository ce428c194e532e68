// The host's own interface for programs: registering and opening
// components, building parameter blocks, memory and image descriptions,
// running a decompression or compression, and driving dialogs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "kelohost/types.h"

#define KELOHOST_API __attribute__((visibility("default")))

namespace kelodv::host {

inline constexpr ComponentResult kBadComponentInstance = static_cast<ComponentResult>(0x80008001u);

// --- Components -----------------------------------------------------------

struct ComponentDescription {
  OSType componentType;
  OSType componentSubType;
  OSType componentManufacturer;
  std::uint32_t componentFlags;
  std::uint32_t componentFlagsMask;
};

struct ComponentDetails {
  ComponentDescription description;
  std::string name;
  std::string info;
  std::uint32_t version;
  std::uint32_t registerFlags;
  std::string resourceFile;  // empty for the host's own components
  std::string library;
  std::string entryName;
};

// Registers every component described by the resource files (*.rsrc) of a
// folder; each file's code is the library of the same name ending in .so.
// No component code runs. Returns the number of registrations.
KELOHOST_API int registerComponentsInFolder(const std::string& folder);
// Why a folder, resource file or component was left out of a registration.
struct RegistrationProblem {
  std::string path;  // the folder, resource file or code library concerned
  std::string reason;
};
// As above, and appends a problem for every file or component that could
// not be registered: a missing or unreadable folder, no resource files, a
// malformed resource file, no component in it, no code resource, a missing
// code library.
KELOHOST_API int registerComponentsInFolder(const std::string& folder,
                                            std::vector<RegistrationProblem>* problems);
// Loads a component's code now instead of at its first open, so that a
// library that does not load or lacks the entry point is found early; false
// with *reason set. Runs the library's initialisers, but no component
// request.
KELOHOST_API bool loadComponentCode(Component component, std::string* reason);
// Forgets every component registered from files (instances must be closed).
KELOHOST_API void unregisterFileComponents();
// Zero type, subtype or manufacturer match anything.
KELOHOST_API Component findNextComponent(Component previous, const ComponentDescription& looking);
KELOHOST_API bool getComponentDetails(Component component, ComponentDetails* details);

KELOHOST_API ComponentResult openComponent(Component component, ComponentInstance* instance);
KELOHOST_API ComponentResult openADefaultComponent(OSType type, OSType subtype,
                                                   ComponentInstance* instance);
KELOHOST_API ComponentResult closeComponent(ComponentInstance instance);
KELOHOST_API ComponentResult callComponent(ComponentInstance instance, ComponentParameters* params);
KELOHOST_API void* componentInstanceStorage(ComponentInstance instance);
KELOHOST_API int openInstanceCount();

template <typename T>
Slot toSlot(T value) {
  if constexpr (std::is_null_pointer_v<T>) {
    return 0;
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<Slot>(value);
  } else {
    return static_cast<Slot>(value);
  }
}

inline ComponentParameters componentParameters(std::int16_t what,
                                               std::initializer_list<Slot> args) {
  ComponentParameters p{};
  p.what = what;
  int n = 0;
  for (Slot a : args) {
    if (n < kMaxComponentParams) p.params[n++] = a;
  }
  p.paramSize = static_cast<std::uint8_t>(n * sizeof(Slot));
  return p;
}

// The base image decompressor ('imdc', 'base'): whether it can be opened,
// and what it has received.
KELOHOST_API void setBaseDecompressorAvailable(bool available);
struct BaseDecompressorLog {
  long requests;
  std::int16_t lastSelector;
};
KELOHOST_API BaseDecompressorLog baseDecompressorLog();
KELOHOST_API void resetBaseDecompressorLog();

// Whether OpenAComponentResFile succeeds.
KELOHOST_API void setComponentResFilesAvailable(bool available);

// --- Memory ---------------------------------------------------------------

KELOHOST_API Handle newHandle(std::int32_t size);
KELOHOST_API void disposeHandle(Handle h);
KELOHOST_API std::int32_t handleSize(Handle h);
// After `successes` further allocations every host allocation fails until
// cleared; negative disables.
KELOHOST_API void failHostAllocationsAfter(long successes);
KELOHOST_API void clearHostAllocationFailure();
// Pointers and handles allocated and not yet disposed.
KELOHOST_API long liveHostBlocks();

// --- Resource files -------------------------------------------------------

struct ResourceData {
  OSType type;
  std::int16_t id;
  std::vector<std::uint8_t> data;
};
// Every resource of a classic resource file; false when it is unreadable
// or malformed.
KELOHOST_API bool readResourceFile(const std::string& path, std::vector<ResourceData>* resources);

// --- Pictures ---------------------------------------------------------------

KELOHOST_API ImageDescriptionHandle newImageDescription(OSType codecType, std::int16_t width,
                                                        std::int16_t height, std::int16_t depth);
KELOHOST_API void disposeImageDescription(ImageDescriptionHandle description);
KELOHOST_API OSErr addImageDescriptionExtension(ImageDescriptionHandle description,
                                                Handle extension, OSType type);
KELOHOST_API OSErr countImageDescriptionExtensionType(ImageDescriptionHandle description,
                                                      OSType type, std::int32_t* count);
KELOHOST_API OSErr getImageDescriptionExtension(ImageDescriptionHandle description,
                                                Handle* extension, OSType type, std::int32_t index);
// The extensions in order: type and data.
KELOHOST_API std::vector<ResourceData> imageDescriptionExtensions(
    ImageDescriptionHandle description);
KELOHOST_API std::string imageDescriptionName(ImageDescriptionHandle description);

// A pixel map over caller memory; the 16-bit field keeps the classic form.
KELOHOST_API PixMap makePixMap(Ptr base, std::int32_t rowBytes, Rect bounds,
                               std::int16_t pixelSize);

// Image compression manager steps: PreDecompress and BandDecompress on a
// decompressor instance, PreCompress and BandCompress on a compressor.
KELOHOST_API ComponentResult decompressImage(ComponentInstance decompressor,
                                             const std::uint8_t* data, std::int32_t size,
                                             ImageDescriptionHandle description,
                                             PixMap* destination, const Rect& destinationRect);
KELOHOST_API ComponentResult compressImage(ComponentInstance compressor, PixMap* source,
                                           ImageDescriptionHandle description, std::uint8_t* data,
                                           std::int32_t bufferSize, std::int32_t* compressedSize);

// --- Dialogs --------------------------------------------------------------

// One item hit; for a pop-up item, popUpValue (1-based) is the menu item
// chosen first.
struct DialogEvent {
  std::int16_t item;
  std::int16_t popUpValue;
};
// Scripted item hits for ModalDialog; when the script runs out, ModalDialog
// answers with the dialog's cancel item.
KELOHOST_API void scriptDialogEvents(const std::vector<DialogEvent>& events);
// Renders dialogs as text on `out` and reads item hits from `in` (a line
// "N" or, for the pop-up, "N V"); null streams return to scripted events.
KELOHOST_API void setInteractiveDialogs(std::FILE* in, std::FILE* out);
// Text rendering of the dialog as the last ModalDialog showed it.
KELOHOST_API std::string lastDialogText();
KELOHOST_API int openDialogCount();
KELOHOST_API GrafPtr currentPort();

}  // namespace kelodv::host
