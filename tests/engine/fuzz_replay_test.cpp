// Runs every committed fuzz input (seed corpora and kept crashers) through the
// fuzz targets' entry functions, so that the sanitizer build checks them too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../../fuzz/decode_entry.h"
#include "common/test_support.h"

namespace kelodv::test {
namespace {

std::vector<std::filesystem::path> inputsIn(const std::string& dir) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path root = std::filesystem::path(KELODV_SOURCE_DIR) / "fuzz" / dir;
  if (!std::filesystem::is_directory(root)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzReplay, FrameDecodeInputs) {
  requireGlobalTables();
  std::vector<std::filesystem::path> files = inputsIn("corpus/decode_frame_fuzzer");
  EXPECT_FALSE(files.empty());
  for (const auto& f : inputsIn("crashers/decode_frame_fuzzer")) files.push_back(f);
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const std::vector<std::uint8_t> data = readFile(path.string());
    kelodv::fuzz::decodeFrameEntry(data.data(), data.size());
  }
}

TEST(FuzzReplay, SegmentDecodeInputs) {
  requireGlobalTables();
  std::vector<std::filesystem::path> files = inputsIn("corpus/decode_segment_fuzzer");
  EXPECT_FALSE(files.empty());
  for (const auto& f : inputsIn("crashers/decode_segment_fuzzer")) files.push_back(f);
  for (const auto& path : files) {
    const std::vector<std::uint8_t> data = readFile(path.string());
    EXPECT_TRUE(kelodv::fuzz::decodeSegmentEntry(data.data(), data.size())) << path.string();
  }
}

}  // namespace
}  // namespace kelodv::test
