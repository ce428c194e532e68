// How hard a codec object's encoder searches for the best picture within
// the fixed 25 Mbit/s.
#pragma once

#include <cstdint>

#include "kelodv/codec.h"
#include "kelodv/export.h"
#include "kelodv/status.h"

namespace kelodv {

enum class EncodeQuality : std::int32_t {
  kClassic = 0,  // the classification rate control; what codec objects start with
  kFast = 1,     // rate-distortion search of QNOs and classes
  kBest = 2,     // and of DCT modes and single coefficients
};

// What the tool and the embedding library use unless told otherwise. best
// takes about twice fast's time for a further small gain.
inline constexpr EncodeQuality kDefaultEncodeQuality = EncodeQuality::kFast;

// kStatusBadEncodeQuality (kelodv/status.h, the value of kStatusBadArgument):
// a null or foreign codec object, or a quality outside the enum.

// Sets the encoder's quality for later encodeFrame calls: kStatusOk or
// kStatusBadEncodeQuality (nothing changes then).
[[nodiscard]] KELODV_API int setEncodeQuality(DVCodecInterface* codec, EncodeQuality quality);
// kClassic for a null or foreign object.
KELODV_API EncodeQuality getEncodeQuality(const DVCodecInterface* codec);

}  // namespace kelodv
