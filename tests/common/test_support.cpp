#include "common/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kelodv/codec.h"
#include "kernels/cpu_features.h"

namespace kelodv::test {

std::string fixturePath(const std::string& name) {
  return std::string(KELODV_FIXTURE_DIR) + "/" + name;
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

namespace {
std::vector<std::string> filesIn(const std::filesystem::path& dir) {
  std::vector<std::string> files;
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}
}  // namespace

std::vector<std::string> fuzzInputs(const std::string& target) {
  const std::filesystem::path fuzz = std::filesystem::path(KELODV_SOURCE_DIR) / "fuzz";
  std::vector<std::string> files = filesIn(fuzz / "corpus" / target);
  EXPECT_FALSE(files.empty()) << "no seed corpus for " << target;
  for (const auto& f : filesIn(fuzz / "crashers" / target)) files.push_back(f);
  return files;
}

void requireGlobalTables() {
  ASSERT_EQ(initGlobalTables(), 0);
}

}  // namespace kelodv::test

namespace {
// KELODV_TEST_CPU_MASK narrows the processor features before the first
// detection, so the same tests can run against the reference kernel set.
const bool cpuMaskApplied = [] {
  if (const char* mask = std::getenv("KELODV_TEST_CPU_MASK")) {
    kelodv::setCpuFeatureMask(static_cast<std::uint32_t>(std::strtoul(mask, nullptr, 0)));
    return true;
  }
  return false;
}();
}  // namespace
