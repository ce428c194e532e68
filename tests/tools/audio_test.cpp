// Audio, timecode and recording date through the tool, checked against
// independent readers and writers where they are installed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelodv/codec.h"
#include "kelodv/frame_aux.h"
#include "tool_test_support.h"
#include "wav.h"

namespace kelodv::tool {
namespace {

using test::readBytes;
using test::runShell;
using test::runTool;
using test::TempDir;

bool have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// 16-bit little-endian samples of a raw file, or of a WAV file's data.
std::vector<std::int16_t> samplesOf(const std::vector<std::uint8_t>& bytes, std::size_t skip = 0) {
  std::vector<std::int16_t> s;
  for (std::size_t i = skip; i + 1 < bytes.size(); i += 2)
    s.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
  return s;
}

struct Recording {
  const char* target;  // ffmpeg's -target
  const char* size;
  const char* rate;
  int sampleRate;
};
constexpr Recording kRecordings[] = {
    {"pal-dv", "720x576", "25", 48000},
    {"pal-dv", "720x576", "25", 44100},
    {"pal-dv", "720x576", "25", 32000},
    {"ntsc-dv", "720x480", "30000/1001", 48000},
};

class AudioInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  }
  std::string lavfi(const Recording& r, int frames) {
    return "\"$FFMPEG\" -nostdin -y -v error -f lavfi -i testsrc2=size=" + std::string(r.size) +
           ":rate=" + r.rate + " -f lavfi -i \"sine=f=997:r=" + std::to_string(r.sampleRate) +
           ",volume=6\" -frames:v " + std::to_string(frames) + " -ar " +
           std::to_string(r.sampleRate) + " -ac 2 ";
  }
  TempDir dir;
};

// What it records, we read sample for sample.
TEST_F(AudioInterop, ItsRecordingsDecodeToTheSameSamples) {
  for (const Recording& r : kRecordings) {
    SCOPED_TRACE(std::string(r.target) + " " + std::to_string(r.sampleRate));
    ASSERT_EQ(runShell(lavfi(r, 60) + "-target " + r.target + " theirs.dv", dir).status, 0);
    auto run = runTool("decode theirs.dv --to null -o - --audio ours.wav -q", dir);
    ASSERT_EQ(run.status, 0) << run.err;
    runShell("\"$FFMPEG\" -nostdin -y -v error -i theirs.dv -map 0:a -f s16le theirs.raw", dir);
    const auto theirs = samplesOf(readBytes(dir.file("theirs.raw")));
    auto probe = runShell("\"$FFMPEG\" -nostdin -y -v error -i ours.wav -f s16le ours.raw", dir);
    ASSERT_EQ(probe.status, 0) << probe.err;
    const auto ours = samplesOf(readBytes(dir.file("ours.raw")));
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
  }
}

// What we record, it reads sample for sample, in the standard's per-frame
// counts; its prober sees the audio and the timecode without complaint.
TEST_F(AudioInterop, OurRecordingsDecodeInIt) {
  struct Case {
    Recording r;
    int channels;
    const char* timecode;
  } cases[] = {
      {kRecordings[0], 2, "10:20:30:12"},
      {kRecordings[1], 2, "00:00:00:00"},
      {kRecordings[2], 4, "23:59:59:24"},
      {kRecordings[3], 2, "01:02:03;04"},
      {{"ntsc-dv", "720x480", "30000/1001", 32000}, 4, "00:09:59;29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.r.size) + " " + std::to_string(c.r.sampleRate) + " x" +
                 std::to_string(c.channels));
    const int frames = 40;
    std::string make =
        "\"$FFMPEG\" -nostdin -y -v error -f lavfi -i testsrc2=size=" + std::string(c.r.size) +
        ":rate=" + c.r.rate + " -frames:v " + std::to_string(frames) + " -pix_fmt " +
        (c.r.size[4] == '4' ? "yuv411p" : "yuv420p") + " in.y4m";
    ASSERT_EQ(runShell(make, dir).status, 0);
    ASSERT_EQ(runShell("\"$FFMPEG\" -nostdin -y -v error -f lavfi -i \"sine=f=440:r=" +
                           std::to_string(c.r.sampleRate) + ",volume=8\" -t 3 -ac " +
                           std::to_string(c.channels) + " -c:a pcm_s16le in.wav",
                       dir)
                  .status,
              0);
    auto run = runTool(
        std::string("encode in.y4m -o ours.dv -q --audio in.wav --timecode \"") + c.timecode + "\"",
        dir);
    ASSERT_EQ(run.status, 0) << run.err;
    // Two 12-bit pairs come back as two stereo streams.
    const std::string map =
        c.channels == 4 ? "-filter_complex \"[0:a:0][0:a:1]amerge=inputs=2\"" : "-map 0:a";
    ASSERT_EQ(
        runShell("\"$FFMPEG\" -nostdin -y -v error -i ours.dv " + map + " -f s16le out.raw", dir)
            .status,
        0);
    const auto out = samplesOf(readBytes(dir.file("out.raw")));
    const std::int32_t system = c.r.size[4] == '5' ? kSystem625 : kSystem525;
    std::size_t expected = 0;
    for (int f = 0; f < frames; ++f)
      expected += audioSamplesForFrame(system, c.r.sampleRate, c.r.sampleRate == 48000, f);
    ASSERT_EQ(out.size(), expected * c.channels);
    // The WAV's samples follow its header, which ends with the data size.
    const auto wav = readBytes(dir.file("in.wav"));
    std::size_t data = 12;
    while (data + 8 < wav.size() &&
           std::string(wav.begin() + data, wav.begin() + data + 4) != "data")
      data += 8 + (wav[data + 4] | wav[data + 5] << 8 | wav[data + 6] << 16);
    const auto source = samplesOf(wav, data + 8);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::int16_t want = c.channels == 4       ? expand12(compress12(source[i]))
                                : source[i] == -32768 ? -32767
                                                      : source[i];
      ASSERT_EQ(out[i], want) << "sample " << i;
    }
    auto probe = runShell(
        "\"$(dirname \"$FFMPEG\")/ffprobe\" -v warning -show_entries "
        "format_tags=timecode:stream=codec_type,sample_rate "
        "-of compact ours.dv 2>&1",
        dir);
    EXPECT_NE(probe.out.find(std::string("timecode=") + c.timecode), std::string::npos)
        << probe.out;
    EXPECT_NE(probe.out.find("sample_rate=" + std::to_string(c.r.sampleRate)), std::string::npos);
    EXPECT_EQ(probe.out.find("invalid"), std::string::npos) << probe.out;
  }
}

// Without --audio, frames still carry silent audio that other tools accept;
// dvgrab writes the same frames back and names a capture by its date.
TEST_F(AudioInterop, OtherToolsTakeOurFrames) {
  ASSERT_EQ(runShell("\"$FFMPEG\" -nostdin -y -v error -f lavfi -i testsrc2=size=720x480:"
                     "rate=30000/1001 -frames:v 12 -pix_fmt yuv411p in.y4m",
                     dir)
                .status,
            0);
  auto run = runTool(
      "encode in.y4m -o ours.dv -q --timecode \"00:59:59;28\" --date \"2024-03-17 13:45:56\"", dir);
  ASSERT_EQ(run.status, 0) << run.err;
  auto probe = runShell(
      "\"$(dirname \"$FFMPEG\")/ffprobe\" -v error -select_streams a -show_entries "
      "stream=sample_rate,channels -of compact ours.dv",
      dir);
  EXPECT_NE(probe.out.find("sample_rate=48000|channels=2"), std::string::npos) << probe.out;
  if (have("dvgrab")) {
    // It reads a stream racily and may stop short on a busy machine; one
    // complete copy out of a few tries shows it accepts the frames.
    const auto ours = readBytes(dir.file("ours.dv"));
    std::string names;
    bool same = false;
    for (int attempt = 0; attempt < 3 && !same; ++attempt) {
      names = runShell(
                  "rm -rf grab && mkdir grab && cd grab && timeout -k 5 30 dvgrab -t -f raw "
                  "-input - cap- < ../ours.dv >/dev/null 2>&1; ls",
                  dir)
                  .out;
      same = readBytes(dir.file("grab/cap-2024.03.17_13-45-56.dv")) == ours;
    }
    EXPECT_TRUE(same) << names;
  }
  if (have("mediainfo")) {
    auto info = runShell("mediainfo ours.dv", dir);
    EXPECT_NE(info.out.find("00:59:59;28"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("2024-03-17 13:45:56"), std::string::npos) << info.out;
  }
}

}  // namespace
}  // namespace kelodv::tool

namespace kelodv::tool {
namespace {

// Info, split and the Y4M tags, with the tool alone.
class AuxCli : public ::testing::Test {
 protected:
  // A 625/50 Y4M stream whose header tags are replaced by `tags`.
  void writeY4m(const std::string& name, const std::string& tags, int frames) {
    std::string s = test::syntheticY4m(720, 576, ChromaLayout::k420PalDv, frames);
    const std::size_t end = s.find('\n');
    s = "YUV4MPEG2 W720 H576 " + tags + " C420paldv" + s.substr(end);
    test::writeBytes(dir.file(name), std::vector<std::uint8_t>(s.begin(), s.end()));
  }
  TempDir dir;
};

TEST_F(AuxCli, TwoRecordingsSplitIntoScenesThatMakeTheInput) {
  writeY4m("in.y4m", "F25:1 Ib", 4);
  ASSERT_EQ(runTool("encode in.y4m -o a.dv -q --date \"2024-03-17 13:45:56\"", dir).status, 0);
  ASSERT_EQ(runTool("encode in.y4m -o b.dv -q --date \"2024-03-18 09:00:00\" --timecode "
                    "01:00:00:00",
                    dir)
                .status,
            0);
  ASSERT_EQ(runShell("cat a.dv b.dv a.dv > capture.dv", dir).status, 0);

  auto info = runTool("info capture.dv", dir);
  EXPECT_NE(info.out.find("timecode        00:00:00:00 - 00:00:00:03"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("frame 4: jumps from 00:00:00:03 to 01:00:00:00"), std::string::npos);
  EXPECT_NE(info.out.find("frame 4: new recording, 2024-03-18 09:00:00"), std::string::npos);
  EXPECT_NE(info.out.find("frame 8: new recording"), std::string::npos);
  EXPECT_NE(info.out.find("duration        00:00:00.480"), std::string::npos);
  EXPECT_NE(info.out.find("CH1/CH2 48000 Hz 16-bit, locked"), std::string::npos);

  for (const char* by : {"date", "timecode"}) {
    auto run = runTool(std::string("split capture.dv -o s%02d.dv -q --by ") + by, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readBytes(dir.file("s01.dv")), readBytes(dir.file("a.dv")));
    EXPECT_EQ(readBytes(dir.file("s02.dv")), readBytes(dir.file("b.dv")));
    EXPECT_EQ(readBytes(dir.file("s03.dv")), readBytes(dir.file("a.dv")));
    EXPECT_FALSE(test::fileExists(dir.file("s04.dv")));
  }
  EXPECT_NE(runTool("split capture.dv -o plain.dv", dir).status, 0);
  EXPECT_NE(runTool("split capture.dv -o s%02d.dv --by scene", dir).status, 0);
}

TEST_F(AuxCli, Y4mTagsSetTheAspectAndWarnOnMismatches) {
  struct Case {
    const char* tags;
    const char* aspect;   // info's display aspect
    const char* warning;  // "" for none
  } cases[] = {
      {"F25:1 Ib A118:81", "16:9", ""},
      {"F25:1 Ib A64:45", "16:9", ""},
      {"F25:1 Ib A59:54", "4:3", ""},
      {"F25:1 Ib A16:15", "4:3", ""},
      {"F30000:1001 Ib A1:1", "4:3", "frames/s"},
      {"F25:1 It", "4:3", "top field first"},
  };
  for (const Case& c : cases) {
    writeY4m("in.y4m", c.tags, 1);
    auto run = runTool("encode in.y4m -o out.dv -q", dir);
    ASSERT_EQ(run.status, 0) << c.tags << run.err;
    EXPECT_NE(runTool("info out.dv", dir).out.find(std::string("display aspect  ") + c.aspect),
              std::string::npos)
        << c.tags;
    if (*c.warning) {
      EXPECT_NE(run.err.find(c.warning), std::string::npos) << c.tags << run.err;
    } else {
      EXPECT_EQ(run.err.find("warning"), std::string::npos) << c.tags << run.err;
    }
  }
  // --aspect overrides the tag.
  writeY4m("in.y4m", "F25:1 Ib A118:81", 1);
  ASSERT_EQ(runTool("encode in.y4m -o out.dv -q --aspect 4:3", dir).status, 0);
  EXPECT_NE(runTool("info out.dv", dir).out.find("display aspect  4:3"), std::string::npos);
}

TEST_F(AuxCli, BadTimecodesDatesAndAudioAreRefused) {
  writeY4m("in.y4m", "F25:1 Ib", 1);
  for (const char* args : {"--timecode 00:00:00;00", "--timecode 00:00:00:25", "--date 2024-13-01",
                           "--audio missing.wav"}) {
    EXPECT_NE(runTool(std::string("encode in.y4m -o out.dv -q ") + args, dir).status, 0) << args;
    EXPECT_FALSE(test::fileExists(dir.file("out.dv"))) << args;
  }
  test::writeBytes(dir.file("junk.wav"), std::vector<std::uint8_t>(100, 'x'));
  auto run = runTool("encode in.y4m -o out.dv -q --audio junk.wav", dir);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("not a WAV file"), std::string::npos) << run.err;
}

// Decoded audio keeps one frame's worth per picture slot: an undecodable
// frame's slot is silent, and error samples are concealed and counted.
TEST_F(AuxCli, DecodedAudioStaysAlignedWithThePictures) {
  writeY4m("in.y4m", "F25:1 Ib", 3);
  // A ramp, so that concealed samples can be told from the originals.
  std::vector<std::uint8_t> wav = wavHeader({48000, 2}, 3 * 1920, false, true);
  for (int i = 0; i < 3 * 1920 * 2; ++i) {
    const auto v = static_cast<std::uint16_t>(i * 5);
    wav.push_back(v & 0xFF);
    wav.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  test::writeBytes(dir.file("in.wav"), wav);
  ASSERT_EQ(runTool("encode in.y4m -o good.dv -q --audio in.wav", dir).status, 0);
  ASSERT_EQ(runTool("decode good.dv --to null -o - -q --audio good.wav", dir).status, 0);
  const auto good = readBytes(dir.file("good.wav"));
  EXPECT_EQ(std::vector<std::uint8_t>(good.begin() + 80, good.end()),
            std::vector<std::uint8_t>(wav.begin() + 80, wav.end()));

  auto frames = readBytes(dir.file("good.dv"));
  for (int s = 0; s < 12; ++s) frames[144000 + 12000 * s + 4] = 0xFD;  // frame 1 undecodable
  // Left sample 0 of frame 2 (sequence 0, audio block 0, first slot) is an error code.
  frames[2 * 144000 + 80 * 6 + 8] = 0x80;
  frames[2 * 144000 + 80 * 6 + 9] = 0x00;
  test::writeBytes(dir.file("bad.dv"), frames);
  for (const char* missing : {"repeat", "skip"}) {
    auto run = runTool(
        std::string("decode bad.dv --to null -o - --audio bad.wav --missing ") + missing, dir);
    const bool skip = std::string(missing) == "skip";
    EXPECT_NE(run.err.find(skip ? "1 samples concealed, 0 frames silent"
                                : "1 samples concealed, 1 frames silent"),
              std::string::npos)
        << run.err;
    const auto bad = samplesOf(readBytes(dir.file("bad.wav")), 80);
    const auto want = samplesOf(good, 80);
    ASSERT_EQ(bad.size(), want.size() - (skip ? 2 * 1920 : 0)) << missing;
    for (std::size_t i = 0; i < 2 * 1920; ++i) ASSERT_EQ(bad[i], want[i]) << i;
    if (!skip) {
      for (std::size_t i = 2 * 1920; i < 4 * 1920; ++i) ASSERT_EQ(bad[i], 0) << i;
    }
    // The concealed sample lies between its neighbours, like the original.
    const std::size_t at = skip ? 2 * 1920 : 4 * 1920;
    EXPECT_EQ(bad[at], want[4 * 1920 + 2]) << missing;  // held from the next good sample
    for (std::size_t i = at + 1; i < bad.size(); ++i) ASSERT_EQ(bad[i], want[i - at + 4 * 1920]);
  }
}

}  // namespace
}  // namespace kelodv::tool
