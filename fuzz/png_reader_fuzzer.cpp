// Arbitrary bytes as a PNG file through the tool's libpng reader.
#include "tool_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!kelodv::fuzz::pngReaderEntry(data, size)) __builtin_trap();
  return 0;
}
