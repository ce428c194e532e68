// Arbitrary bytes as a Y4M stream through the tool's reader: header line,
// frame markers and frame data.
#include "tool_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!kelodv::fuzz::y4mReaderEntry(data, size)) __builtin_trap();
  return 0;
}
