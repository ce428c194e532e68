// The encoder's frame template: a whole DV frame with every DIF block ID and
// every header, subcode, VAUX and audio block, built once per configuration.
#pragma once

#include <cstdint>

#include "common/aligned_buffer.h"

namespace kelodv {

// Returns a frame of 120000/144000 bytes (doubled for fiftyMbit), or an
// empty array when memory runs out.
AlignedArray<std::uint8_t> buildFrameTemplate(std::int32_t system, bool professional,
                                              bool fiftyMbit);
std::int32_t frameTemplateBytes(std::int32_t system, bool fiftyMbit);

}  // namespace kelodv
