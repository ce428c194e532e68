// Pixel format words the frame drivers accept. Words outside these sets are
// refused before any state changes, so no kernel runs with stale shifts.
#pragma once

#include "kelodv/pixel_format.h"

namespace kelodv {

// 2- or 4-byte pixels and a full, half or quarter scale.
bool validDecodeWord(PixelFormatFlags format);
// 2- or 4-byte pixels in layout 0x10000, 0x20000 or 0x40000.
bool validEncodeWord(PixelFormatFlags format);

}  // namespace kelodv
