// The embedding API's fuzz corpus and crashers, replayed in the ordinary
// (and sanitizer) test builds.
#include <gtest/gtest.h>

#include "../../fuzz/api_entry.h"
#include "common/test_support.h"

namespace kelodv::test {
namespace {

TEST(ApiFuzzReplay, CorpusAndCrashersDecodeSafely) {
  requireGlobalTables();
  for (const auto& path : fuzzInputs("api_decoder_fuzzer")) {
    SCOPED_TRACE(path);
    const std::vector<std::uint8_t> bytes = readFile(path);
    kelodv::fuzz::apiDecodeEntry(bytes.data(), bytes.size());
  }
}

}  // namespace
}  // namespace kelodv::test
