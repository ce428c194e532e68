#include "wav.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace kelodv::tool {
namespace {

std::uint64_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// Beyond 4 GB the sizes move to the ds64 chunk, where readers find them.
TEST(Wav, LargeFilesBecomeRf64) {
  const std::uint64_t frames = 1'500'000'000;  // 6 GB of stereo
  const auto h = wavHeader({48000, 2}, frames, true, true);
  ASSERT_EQ(h.size(), 80u);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RF64");
  EXPECT_EQ(le(h, 4, 4), 0xFFFFFFFFu);
  EXPECT_EQ(std::string(h.begin() + 12, h.begin() + 16), "ds64");
  EXPECT_EQ(le(h, 28, 8), frames * 4);  // data bytes
  EXPECT_EQ(le(h, 36, 8), frames);
  EXPECT_EQ(le(h, 20, 8), le(h, 28, 8) + h.size() - 8);
  EXPECT_EQ(le(h, h.size() - 4, 4), 0xFFFFFFFFu);
}

// What the writer's headers say, the reader takes: RIFF with sizes, RF64,
// a stream whose sizes were never filled in, four channels.
TEST(Wav, HeadersReadBack) {
  struct Case {
    WavFormat format;
    bool rf64, final;
  } cases[] = {{{48000, 2}, false, true},
               {{44100, 2}, true, true},
               {{32000, 2}, false, false},
               {{32000, 4}, false, true}};
  test::TempDir dir;
  for (const Case& c : cases) {
    const std::uint64_t frames = 5;
    std::vector<std::uint8_t> file = wavHeader(c.format, frames, c.rf64, c.final);
    for (std::uint64_t i = 0; i < frames * c.format.channels; ++i) {
      file.push_back(static_cast<std::uint8_t>(i));
      file.push_back(0x80);
    }
    // Bytes after the data chunk are no samples, unless the size is unknown.
    file.insert(file.end(), {'L', 'I', 'S', 'T', 0, 0, 0, 0});
    test::writeBytes(dir.file("a.wav"), file);
    InputFile in;
    std::string error;
    ASSERT_TRUE(in.open(dir.file("a.wav"), &error)) << error;
    WavReader reader(in);
    ASSERT_TRUE(reader.readHeader(&error)) << error;
    EXPECT_EQ(reader.format().sampleRate, c.format.sampleRate);
    EXPECT_EQ(reader.format().channels, c.format.channels);
    std::vector<std::int16_t> samples(64);
    const std::size_t got = reader.read(samples.data(), 16);
    EXPECT_EQ(got, c.final ? frames : frames + 2);
    EXPECT_EQ(samples[1], static_cast<std::int16_t>(0x8001));
  }
}

}  // namespace
}  // namespace kelodv::tool
