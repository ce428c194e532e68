// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelodv::test {

// Path of a committed fixture file under tests/fixtures.
std::string fixturePath(const std::string& name);
// Whole file, or an empty vector when it cannot be read.
std::vector<std::uint8_t> readFile(const std::string& path);

// Small deterministic generator for randomized tests.
struct Rng {
  std::uint64_t state;
  explicit Rng(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 16);
  }
  // Uniform in [lo, hi].
  int range(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1));
  }
};

// Every file of a fuzz target's committed seed corpus (which must not be
// empty) followed by the crashers kept for it, in name order.
std::vector<std::string> fuzzInputs(const std::string& target);

// Makes sure the process-wide tables are built; fails the test otherwise.
void requireGlobalTables();

}  // namespace kelodv::test
