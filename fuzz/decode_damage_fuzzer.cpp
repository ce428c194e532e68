// Whole damaged frames through the concealing decode at every kernel level
// and with both segment coders, which must agree exactly.
#include "damage_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!kelodv::fuzz::decodeDamageEntry(data, size)) __builtin_trap();
  return 0;
}
