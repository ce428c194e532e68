// libFuzzer target: the auxiliary-data reader and writer on whole frames.
#include <cstdlib>

#include "frame_aux_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!kelodv::fuzz::frameAuxEntry(data, size)) std::abort();
  return 0;
}
