// Arbitrary byte streams, delivered in uneven chunks, through the tool's DV reader
// and the per-frame parsing of its info command.
#include "tool_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!kelodv::fuzz::dvReaderEntry(data, size)) __builtin_trap();
  return 0;
}
