// Arbitrary bytes through the embedding API's probe and decoder, every
// picture format.
#include "api_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelodv::fuzz::apiDecodeEntry(data, size);
  return 0;
}
