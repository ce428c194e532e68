// The fast segment coder, built for the AVX2 tier (with BMI2).
#include "kernels/x86/decode_segment_x86.h"
#include "kernels/x86/kernels_x86.h"

namespace kelodv {

SegmentCoder* createFastSegmentCoderAvx2(std::int32_t rate) {
  return createFastSegmentCoderBuilt(rate);
}

}  // namespace kelodv
