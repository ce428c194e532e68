// Runs every committed fuzz input (seed corpora and kept crashers) through the
// fuzz targets' entry functions, so that the sanitizer build checks them too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../fuzz/damage_entry.h"
#include "../../fuzz/decode_entry.h"
#include "common/test_support.h"

namespace kelodv::test {
namespace {

TEST(FuzzReplay, FrameDecodeInputs) {
  requireGlobalTables();
  for (const auto& path : fuzzInputs("decode_frame_fuzzer")) {
    SCOPED_TRACE(path);
    const std::vector<std::uint8_t> data = readFile(path);
    kelodv::fuzz::decodeFrameEntry(data.data(), data.size());
  }
}

TEST(FuzzReplay, SegmentDecodeInputs) {
  requireGlobalTables();
  for (const auto& path : fuzzInputs("decode_segment_fuzzer")) {
    const std::vector<std::uint8_t> data = readFile(path);
    EXPECT_TRUE(kelodv::fuzz::decodeSegmentEntry(data.data(), data.size())) << path;
  }
}

TEST(FuzzReplay, DamagedFrameInputs) {
  requireGlobalTables();
  for (const auto& path : fuzzInputs("decode_damage_fuzzer")) {
    const std::vector<std::uint8_t> data = readFile(path);
    EXPECT_TRUE(kelodv::fuzz::decodeDamageEntry(data.data(), data.size(), true)) << path;
  }
}

}  // namespace
}  // namespace kelodv::test
