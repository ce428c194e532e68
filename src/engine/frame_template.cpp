#include "engine/frame_template.h"

#include "common/allocation.h"
#include "engine/frame_layout.h"

namespace kelodv {

std::int32_t frameTemplateBytes(std::int32_t system, bool fiftyMbit) {
  return sequencesPerChannel(system) * kDifSequenceBytes * (fiftyMbit ? 2 : 1);
}

std::uint8_t* buildFrameTemplate(std::int32_t, bool, bool) {
  return nullptr;
}

}  // namespace kelodv
