// Runs the committed inputs of the tool's reader fuzz targets (seed corpora
// and kept crashers) through their entry functions, so that the sanitizer
// build checks them too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../fuzz/tool_entry.h"
#include "common/test_support.h"

namespace kelodv::tool {
namespace {

// Every input of the target, which must have a seed corpus, through entry.
void replay(const std::string& target, bool (*entry)(const std::uint8_t*, std::size_t)) {
  for (const std::string& path : kelodv::test::fuzzInputs(target)) {
    const std::vector<std::uint8_t> data = kelodv::test::readFile(path);
    EXPECT_TRUE(entry(data.data(), data.size())) << path;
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

TEST(FuzzReplay, WavReaderInputs) {
  replay("wav_reader_fuzzer", fuzz::wavReaderEntry);
}

}  // namespace
}  // namespace kelodv::tool
