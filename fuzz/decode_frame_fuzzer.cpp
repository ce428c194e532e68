// Arbitrary bytes as DV frames through every decode output format and scale.
#include "decode_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelodv::fuzz::decodeFrameEntry(data, size);
  return 0;
}
