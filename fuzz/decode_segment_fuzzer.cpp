// One video segment through both segment coders, which must agree.
#include "decode_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!kelodv::fuzz::decodeSegmentEntry(data, size)) __builtin_trap();
  return 0;
}
