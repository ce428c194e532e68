// What the codec runs with in this process, once initialiseEngine has chosen
// the kernels: for the kernels command and the demo's table header.
#pragma once

#include <string>

namespace kelodv::tool {

// Slots holding an accelerated routine.
int acceleratedSlotCount();
// The class the segment coder factory builds, asked of the factory itself:
// "FastSegmentCoder", "SegmentCoder", or "none" when it builds nothing.
const char* segmentCoderName();
// "native: 6 of 9 kernel slots accelerated, FastSegmentCoder".
std::string kernelSummaryLine(const char* levelName);

}  // namespace kelodv::tool
