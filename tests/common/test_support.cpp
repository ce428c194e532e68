#include "common/test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kelodv/codec.h"

namespace kelodv::test {

std::string fixturePath(const std::string& name) { return std::string(KELODV_FIXTURE_DIR) + "/" + name; }

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void requireGlobalTables() { ASSERT_EQ(initGlobalTables(), 0); }

}  // namespace kelodv::test
