#include "kelodv/status.h"

#include "kelodv/version.h"

namespace kelodv {

const char* statusText(int status) noexcept {
  switch (status) {
    case kStatusOk:
      return "ok";
    case kStatusRefused:
      return "refused by the engine (50 Mbit/s frame, or an unusable pixel word, row length or "
             "segment index)";
    case kStatusNoMemory:
      return "out of memory";
    case kStatusNotReady:
      return "not ready (tables not built, or an empty object)";
    case kStatusBadApplicationId:
      return "application ID is neither 0 (consumer) nor 1 (25 Mbit/s professional)";
    case kStatusBadArgument:
      return "bad argument";
    case kStatusNullPointer:
      return "null pointer";
    case kStatusBufferTooSmall:
      return "buffer too small";
    case kStatusWrongSystem:
      return "frame of the other video system";
    case kStatusUnsupportedFormat:
      return "unsupported picture format or range";
    case kStatusDamagedFrame:
      return "damaged frame: not recognisable as a DV frame";
    case kStatusUnsupportedRate:
      return "50 Mbit/s frame; only 25 Mbit/s is coded";
    case kStatusInternalError:
      return "internal error";
  }
  return "unknown status";
}

}  // namespace kelodv

extern "C" int kelodv_version_number(void) {
  return KELODV_VERSION;
}

extern "C" const char* kelodv_version_string(void) {
  return KELODV_VERSION_STRING;
}
