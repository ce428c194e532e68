// Runs the committed inputs of the auxiliary-data fuzz target, so that the
// sanitizer build checks them too.
#include <gtest/gtest.h>

#include "../../fuzz/frame_aux_entry.h"
#include "common/test_support.h"

namespace kelodv::test {
namespace {

TEST(FuzzReplay, FrameAuxInputs) {
  for (const auto& path : fuzzInputs("frame_aux_fuzzer")) {
    const std::vector<std::uint8_t> data = readFile(path);
    EXPECT_TRUE(kelodv::fuzz::frameAuxEntry(data.data(), data.size())) << path;
  }
}

}  // namespace
}  // namespace kelodv::test
