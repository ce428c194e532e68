// Runs the committed inputs of the tool's reader fuzz targets (seed corpora
// and kept crashers) through their entry functions, so that the sanitizer
// build checks them too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../../fuzz/tool_entry.h"
#include "common/test_support.h"

namespace kelodv::tool {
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

// Every input of the target, which must have a seed corpus, through entry.
void replay(const std::string& target, bool (*entry)(const std::uint8_t*, std::size_t)) {
  const std::filesystem::path fuzz = std::filesystem::path(KELODV_SOURCE_DIR) / "fuzz";
  std::vector<std::filesystem::path> files = filesIn(fuzz / "corpus" / target);
  EXPECT_FALSE(files.empty()) << target;
  for (const auto& f : filesIn(fuzz / "crashers" / target)) files.push_back(f);
  for (const auto& path : files) {
    const std::vector<std::uint8_t> data = kelodv::test::readFile(path.string());
    EXPECT_TRUE(entry(data.data(), data.size())) << path.string();
  }
}

TEST(FuzzReplay, DvReaderInputs) {
  replay("dv_reader_fuzzer", fuzz::dvReaderEntry);
}

TEST(FuzzReplay, Y4mReaderInputs) {
  replay("y4m_reader_fuzzer", fuzz::y4mReaderEntry);
}

TEST(FuzzReplay, PngReaderInputs) {
  replay("png_reader_fuzzer", fuzz::pngReaderEntry);
}

}  // namespace
}  // namespace kelodv::tool
