// Rate control of one video segment, with the stage it ended in; the
// virtual encodeVideoSegment operations run these and drop the result.
#pragma once

#include <cstdint>

#include "segment/decode/segment_coder.h"

namespace kelodv {

enum SegmentEncodeStage : int {
  kStageFirstCoding = 1,       // the first choice fitted
  kStageClassChanges = 2,      // overflowing blocks moved to coarser classes
  kStageQnoSteps = 3,          // QNOs were lowered
  kStageCoarsestFallback = 4,  // even QNO 0 at the coarsest classes did not fit
};

// Candidates after an overflowing first coding: the blocks with more AC bits
// than their home area holds after its header (100 bits for blocks 0..3 of a
// macroblock, 68 for blocks 4 and 5), each with 1 option when it has a large
// coefficient or class 3, else 4 - class. Returns the candidate count;
// *settledBits receives the bits of the others.
int collectCandidates(const std::int32_t* blockBits, const std::uint8_t* hasLargeCoefficient,
                      const MacroblockCodingState* states, int* candidate,
                      std::int32_t* optionCount, std::int32_t* settledBits);

int encodeSegmentReportingStage(SegmentCoder& coder, std::uint8_t* destination,
                                const std::int16_t* blocks, const std::int32_t* dctModes,
                                std::int32_t budget,
                                const LargeCoefficientCount* largeCoefficientCounts,
                                const std::int32_t* blockActivities);
int encodeSegmentReportingStage(FastSegmentCoder& coder, std::uint8_t* destination,
                                const std::int16_t* blocks, const std::int32_t* dctModes,
                                std::int32_t budget,
                                const LargeCoefficientCount* largeCoefficientCounts,
                                const std::int32_t* blockActivities);

}  // namespace kelodv
