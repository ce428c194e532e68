// Status codes of every KeloDV operation that can fail. 0 is success; each
// failure has its own negative value, and statusText() names it.
#pragma once

#include "kelodv/export.h"

namespace kelodv {

enum [[nodiscard]] Status : int{
    kStatusOk = 0,
    // The engine refused the frame or request and wrote nothing: a 50 Mbit/s
    // frame, an unusable pixel word, row length or segment index. The design's
    // code; the embedding API reports the distinct causes below instead.
    kStatusRefused = -1, kStatusNoMemory = -2,
    kStatusNotReady = -3,  // process-wide tables not built
    kStatusBadApplicationId = -4,
    // A null pointer, a codec object that did not come from createCodecObject,
    // a value outside its enum, or a size, stride, system or option outside
    // its range.
    kStatusBadArgument = -5,
    kStatusNullPointer = -6,        // a required pointer of the embedding API is null
    kStatusBufferTooSmall = -7,     // a frame or plane buffer is shorter than needed
    kStatusWrongSystem = -8,        // the frame's system differs from the object's
    kStatusUnsupportedFormat = -9,  // unknown picture format or range, or one this call cannot use
    kStatusDamagedFrame = -10,      // the bytes are not recognisable as a DV frame
    kStatusUnsupportedRate = -11,   // a 50 Mbit/s frame: only 25 Mbit/s is coded
    kStatusInternalError = -12,     // an unexpected failure inside the library
};

// The design's name for -1, kept for existing callers.
inline constexpr Status kStatusFiftyMbit = kStatusRefused;
// setEncodeQuality's name for a quality outside EncodeQuality.
inline constexpr Status kStatusBadEncodeQuality = kStatusBadArgument;

// A short English description of a status ("buffer too small"); unknown
// values give "unknown status". Never null; a static string.
KELODV_API const char* statusText(int status) noexcept;

}  // namespace kelodv
