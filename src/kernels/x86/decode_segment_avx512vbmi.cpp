// The fast segment coder for AVX-512 with VBMI: the home areas decoded in
// lock step, short codes looked up from registers.
#include "kernels/x86/decode_homes_avx512vbmi.h"
#include "kernels/x86/decode_segment_x86.h"
#include "kernels/x86/kernels_x86.h"

namespace kelodv {

SegmentCoder* createFastSegmentCoderAvx512Vbmi(std::int32_t rate) {
  return createFastSegmentCoderBuilt<HomesAvx512Vbmi>(rate);
}

}  // namespace kelodv
