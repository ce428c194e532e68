// The fast segment coder, built for the AVX-512 tier with the lock-step
// first pass.
#include "kernels/x86/decode_homes_avx512.h"
#include "kernels/x86/decode_segment_x86.h"
#include "kernels/x86/kernels_x86.h"

namespace kelodv {

SegmentCoder* createFastSegmentCoderAvx512(std::int32_t rate) {
  return createFastSegmentCoderBuilt<HomesAvx512>(rate);
}

}  // namespace kelodv
