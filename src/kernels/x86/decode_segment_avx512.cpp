// The fast segment coder, built for the AVX-512 tier.
#include "kernels/x86/decode_segment_x86.h"
#include "kernels/x86/kernels_x86.h"

namespace kelodv {

SegmentCoder* createFastSegmentCoderAvx512(std::int32_t rate) {
  return createFastSegmentCoderBuilt(rate);
}

}  // namespace kelodv
