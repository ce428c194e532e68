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

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The target's seed corpus (which must exist) and any crashers kept for it.
std::vector<std::filesystem::path> inputsOf(const std::string& target) {
  const std::filesystem::path fuzz = std::filesystem::path(KELODV_SOURCE_DIR) / "fuzz";
  std::vector<std::filesystem::path> files = filesIn(fuzz / "corpus" / target);
  EXPECT_FALSE(files.empty()) << target;
  for (const auto& f : filesIn(fuzz / "crashers" / target)) files.push_back(f);
  return files;
}

TEST(FuzzReplay, FrameDecodeInputs) {
  requireGlobalTables();
  for (const auto& path : inputsOf("decode_frame_fuzzer")) {
    SCOPED_TRACE(path.string());
    const std::vector<std::uint8_t> data = readFile(path.string());
    kelodv::fuzz::decodeFrameEntry(data.data(), data.size());
  }
}

TEST(FuzzReplay, SegmentDecodeInputs) {
  requireGlobalTables();
  for (const auto& path : inputsOf("decode_segment_fuzzer")) {
    const std::vector<std::uint8_t> data = readFile(path.string());
    EXPECT_TRUE(kelodv::fuzz::decodeSegmentEntry(data.data(), data.size())) << path.string();
  }
}

}  // namespace
}  // namespace kelodv::test
