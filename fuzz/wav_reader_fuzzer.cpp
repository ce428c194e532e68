// Arbitrary bytes as a WAV file through the tool's reader: RIFF and RF64
// chunks, the format chunk and the samples.
#include "tool_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!kelodv::fuzz::wavReaderEntry(data, size)) __builtin_trap();
  return 0;
}
