// The built kelodv program, run as a subprocess on small files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "dv_format.h"
#include "tool_test_support.h"

namespace kelodv::tool {
namespace {

using test::readBytes;
using test::runShell;
using test::runTool;
using test::TempDir;

constexpr std::size_t kPal = 144000, kNtsc = 120000;

// The sum of a numeric field over every JSON record that has it.
int sumOfField(const std::string& json, const std::string& field) {
  const std::string key = "\"" + field + "\": ";
  int total = 0;
  for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
    total += std::atoi(json.c_str() + at + key.size());
  }
  return total;
}

class Cli : public ::testing::Test {
 protected:
  // Three-frame streams made by the tool itself, shared by the tests.
  static void SetUpTestSuite() {
    files = new TempDir;
    test::writeBytes(files->file("pal.y4m"),
                     toBytes(test::syntheticY4m(720, 576, ChromaLayout::k420PalDv, 3)));
    test::writeBytes(files->file("ntsc.y4m"),
                     toBytes(test::syntheticY4m(720, 480, ChromaLayout::k411, 3)));
    ASSERT_EQ(runTool("encode pal.y4m -o pal.dv -q", *files).status, 0);
    ASSERT_EQ(runTool("encode ntsc.y4m -o ntsc.dv -q", *files).status, 0);
  }
  static void TearDownTestSuite() { delete files; }
  static std::vector<std::uint8_t> toBytes(const std::string& s) { return {s.begin(), s.end()}; }
  static std::string input(const std::string& name) { return files->file(name); }
  static std::vector<std::uint8_t> palFrames() { return readBytes(input("pal.dv")); }

  TempDir dir;
  static TempDir* files;
};
TempDir* Cli::files = nullptr;

TEST_F(Cli, HelpDocumentsEveryCommand) {
  auto overview = runTool("--help", dir);
  EXPECT_EQ(overview.status, 0);
  EXPECT_NE(overview.out.find("--cpu"), std::string::npos);
  for (const char* command : {"info", "decode", "encode", "demo", "kernels"}) {
    EXPECT_NE(overview.out.find(command), std::string::npos);
    auto help = runTool(std::string("help ") + command, dir);
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_NE(help.out.find("example"), std::string::npos) << command;
    EXPECT_NE(help.out.find("--cpu LEVEL"), std::string::npos) << command;
    EXPECT_EQ(runTool(std::string(command) + " --help", dir).out, help.out);
  }
  // The commands without kernel options have their own pages too.
  for (const char* command : {"split", "version"}) {
    auto help = runTool(std::string("help ") + command, dir);
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_EQ(runTool(std::string(command) + " --help", dir).out, help.out) << command;
  }
  auto decodeHelp = runTool("help decode", dir).out;
  for (const char* option : {"--to", "--scale", "--range", "--frames", "--threads", "-q"}) {
    EXPECT_NE(decodeHelp.find(option), std::string::npos) << option;
  }
  auto bad = runTool("frobnicate", dir);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("unknown command frobnicate"), std::string::npos);
}

TEST_F(Cli, InfoDescribesTheStream) {
  auto text = runTool("info " + input("pal.dv"), dir);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("frames          3"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("DV25 PAL 420"), std::string::npos);
  EXPECT_NE(text.out.find("display aspect  4:3"), std::string::npos);
  auto json = runTool("info --json " + input("ntsc.dv"), dir);
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"frames\": 3"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"format\": \"DV25 NTSC 411\""), std::string::npos);
  EXPECT_NE(json.out.find("\"problems\": []"), std::string::npos);
}

// A change of format is reported where it happens, once each way.
TEST_F(Cli, InfoReportsEachFormatChangeOnce) {
  auto pal = palFrames(), ntsc = readBytes(input("ntsc.dv"));
  std::vector<std::uint8_t> mixed = pal;
  mixed.insert(mixed.end(), ntsc.begin(), ntsc.end());
  mixed.insert(mixed.end(), pal.begin(), pal.end());
  test::writeBytes(dir.file("mixed.dv"), mixed);
  auto r = runTool("info mixed.dv", dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("problems        2\n  frame 3: format changes to DV25 NTSC 411\n"
                       "  frame 6: format changes to DV25 PAL 420\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Cli, DecodesToY4mInTheStreamsOwnFormat) {
  struct Case {
    const char* file;
    const char* args;
    const char* header;
    std::size_t frameBytes;
  } cases[] = {
      {"pal.dv", "", "YUV4MPEG2 W720 H576 F25:1 Ib A59:54 C420paldv XCOLORRANGE=LIMITED\n",
       720 * 576 * 3 / 2},
      {"ntsc.dv", "", "YUV4MPEG2 W720 H480 F30000:1001 Ib A10:11 C411 XCOLORRANGE=LIMITED\n",
       720 * 480 * 3 / 2},
      {"pal.dv", "--scale half", "YUV4MPEG2 W360 H288 F25:1 Ip A59:54 C422 XCOLORRANGE=LIMITED\n",
       360 * 288 * 2},
      {"ntsc.dv", "--scale quarter --frames 1:",
       "YUV4MPEG2 W180 H120 F30000:1001 Ip A10:11 C422 XCOLORRANGE=LIMITED\n", 180 * 120 * 2},
  };
  for (const Case& c : cases) {
    auto r = runTool("decode " + input(c.file) + " -o out.y4m -q " + c.args, dir);
    ASSERT_EQ(r.status, 0) << c.args << r.err;
    std::string y4m = test::readText(dir.file("out.y4m"));
    std::string header(c.header);
    EXPECT_EQ(y4m.substr(0, header.size()), header);
    long frames = std::string(c.args).find("1:") != std::string::npos ? 2 : 3;
    EXPECT_EQ(y4m.size(), header.size() + frames * (6 + c.frameBytes)) << c.args;
  }
}

TEST_F(Cli, RawAndPictureOutputs) {
  struct Case {
    const char* args;
    const char* name;
    std::size_t bytes;
  } cases[] = {{"-o out.uyvy", "out.uyvy", 3 * 720 * 576 * 2},
               {"-o out.raw --to yuy2 --frames 2", "out.raw", 720 * 576 * 2},
               {"-o out.argb --scale half", "out.argb", 3 * 360 * 288 * 4},
               {"-o out.bgra --scale quarter --range video", "out.bgra", 3 * 180 * 144 * 4}};
  for (const Case& c : cases) {
    auto r = runTool("decode " + input("pal.dv") + " -q " + c.args, dir);
    ASSERT_EQ(r.status, 0) << c.args << r.err;
    EXPECT_EQ(readBytes(dir.file(c.name)).size(), c.bytes) << c.args;
  }
  auto argb = readBytes(dir.file("out.argb"));
  EXPECT_EQ(argb[0], 255);  // opaque alpha first
  auto png = runTool("decode " + input("pal.dv") + " -q -o still%02d.png --frames 1:2", dir);
  ASSERT_EQ(png.status, 0) << png.err;
  EXPECT_TRUE(test::fileExists(dir.file("still01.png")));
  EXPECT_TRUE(test::fileExists(dir.file("still02.png")));
  EXPECT_FALSE(test::fileExists(dir.file("still00.png")));
  auto back = runTool("encode still%02d.png -o back.dv -q --format pal411", dir);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(readBytes(dir.file("back.dv")).size(), 2 * kPal);
  EXPECT_NE(runTool("info back.dv", dir).out.find("DV25 PAL 411"), std::string::npos);
  auto null = runTool("decode " + input("ntsc.dv") + " --to null -o -", dir);
  EXPECT_EQ(null.status, 0);
  EXPECT_TRUE(null.out.empty());
}

TEST_F(Cli, OutputIsTheSameAtEveryThreadCount) {
  for (const char* threads : {"1", "2", "5"}) {
    std::string t = threads;
    ASSERT_EQ(
        runTool("decode " + input("pal.dv") + " -q -o d" + t + ".y4m --threads " + t, dir).status,
        0);
    ASSERT_EQ(
        runTool("encode " + input("ntsc.y4m") + " -q -o e" + t + ".dv --threads " + t, dir).status,
        0);
    ASSERT_EQ(runTool("encode " + input("ntsc.y4m") + " -q --quality best -o b" + t +
                          ".dv --threads " + t,
                      dir)
                  .status,
              0);
  }
  ASSERT_EQ(runTool("encode " + input("ntsc.y4m") + " -q --quality classic -o c.dv", dir).status,
            0);
  EXPECT_EQ(readBytes(dir.file("d1.y4m")), readBytes(dir.file("d2.y4m")));
  EXPECT_EQ(readBytes(dir.file("d1.y4m")), readBytes(dir.file("d5.y4m")));
  EXPECT_EQ(readBytes(dir.file("e1.dv")), readBytes(dir.file("e2.dv")));
  EXPECT_EQ(readBytes(dir.file("e1.dv")), readBytes(dir.file("e5.dv")));
  EXPECT_EQ(readBytes(dir.file("b1.dv")), readBytes(dir.file("b2.dv")));
  EXPECT_EQ(readBytes(dir.file("b1.dv")), readBytes(dir.file("b5.dv")));
  EXPECT_EQ(readBytes(dir.file("e1.dv")), readBytes(input("ntsc.dv")));
  // The default is not the classic rate control.
  EXPECT_NE(readBytes(dir.file("c.dv")), readBytes(dir.file("e1.dv")));
}

// Concealment takes the previous picture, which only the ordered stage
// knows: damaged frames in a row, a replaced frame between them, through a
// writer that decodes straight into its output (uyvy) and one that converts
// (y4m). A pipe takes each picture while the next decodes: through one that
// is read late, every picture must arrive as it was when written.
TEST_F(Cli, ConcealedOutputIsTheSameAtEveryThreadCount) {
  const auto pal = palFrames();
  std::vector<std::uint8_t> stream;
  for (int i = 0; i < 12; ++i) {
    std::vector<std::uint8_t> f(pal.begin() + (i % 3) * kPal, pal.begin() + (i % 3 + 1) * kPal);
    if (i == 1 || i == 2 || i == 9)
      f.erase(f.begin() + 20000 + i * 4000, f.begin() + 20100 + i * 4000);
    if (i == 6) {
      for (std::size_t b : {7u, 8u, 30u}) f[b * 80 + 3] |= 0x70;
    }
    if (i == 5) f[451] = static_cast<std::uint8_t>((f[451] & 0xE0) | 4);  // 50 Mbit/s
    stream.insert(stream.end(), f.begin(), f.end());
  }
  test::writeBytes(dir.file("damaged.dv"), stream);
  for (const char* kind : {"uyvy", "y4m"}) {
    std::vector<std::uint8_t> first;
    for (const char* threads : {"1", "2", "5", "8"}) {
      const std::string out = std::string("out") + threads + "." + kind;
      auto r = runTool("decode damaged.dv -q -o " + out + " --threads " + threads, dir);
      ASSERT_EQ(r.status, 1) << r.err;
      if (first.empty()) {
        first = readBytes(dir.file(out));
        EXPECT_FALSE(first.empty());
      } else {
        EXPECT_EQ(readBytes(dir.file(out)), first) << kind << " at " << threads << " threads";
      }
    }
    for (const char* threads : {"1", "5"}) {
      const std::string out = std::string("piped") + threads + "." + kind;
      runShell(std::string("\"$KELODV\" decode damaged.dv -q -o - --to ") + kind + " --threads " +
                   threads + " | (sleep 0.2; cat) > " + out,
               dir);
      EXPECT_EQ(readBytes(dir.file(out)), first) << kind << " through a pipe at " << threads;
    }
  }
}

// Damage of frame 1 of three: every frame slot stays in the output (the
// previous picture by default), the problem names the frame, and the rest
// decodes as it would undamaged.
TEST_F(Cli, DamagedStreamsKeepEveryFrameSlot) {
  auto frames = palFrames();
  auto frame = [&](int i) {
    return std::vector<std::uint8_t>(frames.begin() + i * kPal, frames.begin() + (i + 1) * kPal);
  };
  auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  auto fifty = frame(1);
  fifty[451] = static_cast<std::uint8_t>((fifty[451] & 0xE0) | 4);
  auto secondChannel = frame(1);
  for (std::size_t i = 0; i < secondChannel.size(); i += 80) secondChannel[i + 1] |= 0x08;
  auto badId = frame(1);
  for (std::size_t s = 0; s < kPal; s += 12000) {
    badId[s + 4] = static_cast<std::uint8_t>((badId[s + 4] & 0xF8) | 3);
  }
  auto lost = frame(1);
  lost.erase(lost.begin() + 70000, lost.begin() + 70100);
  auto cut = frame(2);
  cut.resize(90000);
  auto half = frame(0);
  half.erase(half.begin(), half.begin() + 72000);
  auto marked = frame(1);
  for (std::size_t b : {7u, 8u, 30u}) marked[b * 80 + 3] |= 0x70;

  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    const char* options;
    const char* message;  // "" for none
    int frames;           // in the output
    int sameAsFrame0;     // output frame equal to the clean decode of frame 0, or -1
    int concealed;        // macroblocks
  } cases[] = {
      {"clean", join({frame(0), frame(1), frame(2)}), "", "", 3, -1, 0},
      {"inserted", join({frame(0), std::vector<std::uint8_t>(1000, 0x42), frame(1), frame(2)}), "",
       "frame 0: skipped 1080 bytes", 3, -1, 1},
      {"lost", join({frame(0), lost, frame(2)}), "", "frame 1: 3 DIF blocks of 1800 lost", 3, -1,
       3},
      {"truncated", join({frame(0), frame(1), cut}), "", "frame 2: truncated", 3, -1, 611},
      {"fifty", join({frame(0), fifty, secondChannel, frame(2)}), "",
       "frame 1: 50 Mbit/s frame; the codec handles 25 Mbit/s only; replaced by the previous "
       "picture",
       3, 1, 0},
      {"fifty_skipped", join({frame(0), fifty, secondChannel, frame(2)}), "--missing skip",
       "frame 1: 50 Mbit/s frame; the codec handles 25 Mbit/s only; left out", 2, -1, 0},
      {"appid_black", join({frame(0), badId, frame(2)}), "--missing black",
       "frame 1: application ID 3", 3, -1, 0},
      {"half_frame", half, "", "frame 0: 891 DIF blocks of 1800 lost", 1, -1, 810},
      {"sta_marks", join({frame(0), marked, frame(2)}), "",
       "frame 1: 3 video DIF blocks marked as damaged by the recorder (3 x STA 7)", 3, -1, 3},
  };
  ASSERT_EQ(runTool("decode " + input("pal.dv") + " -o clean.uyvy -q", dir).status, 0);
  const auto clean = readBytes(dir.file("clean.uyvy"));
  const std::size_t picture = 720u * 576 * 2;
  for (const Case& c : cases) {
    std::string name = std::string(c.name) + ".dv";
    test::writeBytes(dir.file(name), c.stream);
    auto r = runTool("decode " + name + " -o out.uyvy " + c.options, dir);
    const bool problem = *c.message != 0;
    EXPECT_EQ(r.status, problem ? 1 : 0) << c.name;
    if (problem) {
      EXPECT_NE(r.err.find("kelodv: " + name + ": " + c.message), std::string::npos)
          << c.name << ": " << r.err;
    }
    EXPECT_NE(r.err.find("kelodv: decoded " + std::to_string(c.frames) + " frame"),
              std::string::npos)
        << c.name << ": " << r.err;
    auto out = readBytes(dir.file("out.uyvy"));
    ASSERT_EQ(out.size(), c.frames * picture) << c.name;
    if (c.sameAsFrame0 >= 0) {
      EXPECT_TRUE(std::equal(clean.begin(), clean.begin() + picture,
                             out.begin() + c.sameAsFrame0 * picture))
          << c.name;
    }
    if (std::string(c.options) == "--missing black") {
      EXPECT_EQ(out[picture], 128);
      EXPECT_EQ(out[picture + 1], 16);
    }
    // The last frame decodes as it does undamaged (unless cut).
    if (c.frames == 3 && std::string(c.name) != "truncated") {
      EXPECT_TRUE(std::equal(clean.end() - picture, clean.end(), out.end() - picture)) << c.name;
    }
    // One per-frame record for every slot of the recording, with the
    // macroblocks decode conceals.
    auto perFrame = runTool("info --frames --json " + name, dir).out;
    std::size_t records = 0;
    for (std::size_t at = perFrame.find("{\"index\": "); at != std::string::npos;
         at = perFrame.find("{\"index\": ", at + 1)) {
      ++records;
    }
    EXPECT_EQ(records, std::string(c.options) == "--missing skip" ? c.frames + 1u : c.frames + 0u)
        << c.name;
    EXPECT_EQ(sumOfField(perFrame, "concealed_macroblocks"), c.concealed) << c.name;
    auto info = runTool("info " + name, dir);
    EXPECT_EQ(info.status, problem ? 1 : 0) << c.name;
    std::string reported = c.message;  // info replaces nothing
    reported = reported.substr(0, std::min(reported.find("; replaced"), reported.find("; left")));
    EXPECT_NE(info.out.find(reported), std::string::npos) << c.name << ": " << info.out;
  }
  // A 50 Mbit/s frame is named as one and counts both channels' bytes:
  // 576000 bytes in three frame times.
  auto fiftyInfo = runTool("info --frames --json fifty.dv", dir).out;
  EXPECT_NE(fiftyInfo.find("\"bit_rate_mbit\": 38.400"), std::string::npos) << fiftyInfo;
  EXPECT_NE(fiftyInfo.find("\"format\": \"DV50 PAL 422\""), std::string::npos) << fiftyInfo;
  // Impossible codes without lost or marked blocks: repaired in place by
  // default, concealed with --conceal all.
  auto flipped = frame(1);
  for (std::size_t b = 7; b < 150; b += 3) flipped[b * 80 + 20] ^= 0xFF;
  test::writeBytes(dir.file("flipped.dv"), join({frame(0), flipped, frame(2)}));
  auto asIs = runTool("decode flipped.dv -o as_is.uyvy", dir);
  EXPECT_EQ(asIs.status, 1);
  EXPECT_NE(asIs.err.find("frame 1: "), std::string::npos) << asIs.err;
  EXPECT_NE(asIs.err.find("with impossible codes repaired in place"), std::string::npos)
      << asIs.err;
  EXPECT_EQ(runTool("decode flipped.dv -o all.uyvy -q --conceal all", dir).status, 1);
  EXPECT_NE(readBytes(dir.file("as_is.uyvy")), readBytes(dir.file("all.uyvy")));
  auto count = [&](const char* options) {
    return sumOfField(
        runTool(std::string("info flipped.dv --frames --json -q ") + options, dir).out,
        "concealed_macroblocks");
  };
  EXPECT_EQ(count(""), 0);
  EXPECT_GT(count("--conceal all"), 0);

  // Application ID 1 makes a 625/50 frame 4:1:1: Y4M keeps one chroma
  // format and repeats the previous picture, raw 2-byte output takes both
  // (in every sequence's header block: one header byte alone is damage).
  auto professional = frame(1);
  for (std::size_t s = 0; s < kPal; s += 12000) {
    professional[s + 4] = static_cast<std::uint8_t>((professional[s + 4] & 0xF8) | 1);
  }
  test::writeBytes(dir.file("mixed.dv"), join({frame(0), professional, frame(2)}));
  auto y4m = runTool("decode mixed.dv -o out.y4m -q", dir);
  EXPECT_EQ(y4m.status, 1);
  EXPECT_NE(y4m.err.find("frame 1: format changes from DV25 PAL 420 to DV25 PAL 411"),
            std::string::npos)
      << y4m.err;
  EXPECT_EQ(runTool("decode mixed.dv -o out.uyvy -q", dir).status, 0);
  EXPECT_EQ(readBytes(dir.file("out.uyvy")).size(), 3u * 720 * 576 * 2);
}

TEST_F(Cli, FailedRunsLeaveNoOutputBehind) {
  test::writeBytes(dir.file("noise.dv"), std::vector<std::uint8_t>(200000, 0x33));
  test::writeBytes(dir.file("small.y4m"),
                   toBytes(test::syntheticY4m(640, 480, ChromaLayout::k420Jpeg, 1)));
  test::writeBytes(dir.file("bad.y4m"), toBytes("YUV4MPEG2 W720 H480 C420p16\nFRAME\n"));
  test::writeBytes(dir.file("bad.png"), toBytes("\x89PNG\r\n\x1a\n garbage"));
  struct Case {
    std::string args;
    const char* message;
  } cases[] = {
      {"decode missing.dv -o out.y4m", "kelodv: missing.dv: No such file or directory"},
      {"decode noise.dv -o out.y4m", "kelodv: noise.dv: not a DV file"},
      {"decode /tmp -o out.y4m", "kelodv: /tmp: is a directory"},
      {"encode small.y4m -o out.dv", "kelodv: small.y4m: picture size 640x480: the encoder takes"},
      {"encode bad.y4m -o out.dv", "kelodv: bad.y4m: unsupported YUV4MPEG2 colour format"},
      {"encode bad.png -o out.dv", "kelodv: bad.png: malformed PNG"},
      {"encode " + input("pal.y4m") + " -o out.dv --format ntsc411", "does not fit DV25 NTSC 411"},
      {"decode " + input("pal.dv") + " -o out.xyz", "cannot tell the output kind"},
      {"decode " + input("pal.dv") + " -o out.y4m --range full", "--range applies"},
      {"encode " + input("pal.y4m") + " -o out.dv --threads 0", "--threads takes"},
      {"encode " + input("pal.y4m") + " -o out.dv --quality high", "--quality takes"},
  };
  for (const Case& c : cases) {
    auto r = runTool(c.args + " -q", dir);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    EXPECT_FALSE(test::fileExists(dir.file("out.y4m")) || test::fileExists(dir.file("out.dv")))
        << c.args;
  }
  // Only the inputs are left: no temporary files either.
  EXPECT_EQ(dir.entries().size(), 4u);
}

// A picture is still being written while the next frame decodes: a run
// that fails then must not free that picture under the write (shows under
// the sanitizers). The audio's reader goes as soon as the output is open, so
// that the first frame's audio fails while its picture fills the pipe of a
// reader that waits.
TEST_F(Cli, ARunThatFailsWhileAPictureIsBeingWrittenEndsCleanly) {
  auto r = runShell("mkfifo a.wav; { exec 3< a.wav; exec 3<&-; } & { \"$KELODV\" decode " +
                        input("pal.dv") +
                        " -q -o - --to bgra --threads 1 --audio a.wav; echo $? > status; } | "
                        "{ sleep 1; cat > /dev/null; }",
                    dir);
  EXPECT_EQ(test::readText(dir.file("status")), "2\n");
  EXPECT_NE(r.err.find("kelodv: a.wav: write error"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(Cli, EncodesWhatPrecedesATruncatedPicture) {
  std::string y4m = test::syntheticY4m(720, 480, ChromaLayout::k411, 3);
  y4m.resize(y4m.size() - 1000);
  test::writeBytes(dir.file("cut.y4m"), toBytes(y4m));
  auto r = runTool("encode cut.y4m -o out.dv -q", dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kelodv: cut.y4m: frame 2: truncated"), std::string::npos) << r.err;
  EXPECT_EQ(readBytes(dir.file("out.dv")).size(), 2 * kNtsc);
}

TEST_F(Cli, WidescreenAndStandardStreams) {
  auto r = runShell(
      "cat " + input("pal.y4m") + " | \"$KELODV\" encode - -o - --aspect 16:9 -q > wide.dv", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(runTool("info wide.dv", dir).out.find("display aspect  16:9"), std::string::npos);
  auto y4m = runShell("cat wide.dv | \"$KELODV\" decode - -o - -q | head -c 80", dir);
  EXPECT_NE(y4m.out.find("A118:81"), std::string::npos) << y4m.out;
  // Only the display field differs from the 4:3 encoding.
  auto wide = readBytes(dir.file("wide.dv")), narrow = palFrames();
  ASSERT_EQ(wide.size(), narrow.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < wide.size(); ++i) differ += wide[i] != narrow[i];
  EXPECT_EQ(differ, 3u * 12);
}

// A Y4M stream has one aspect: a change within the DV stream is a warning
// at each change, not a problem.
TEST_F(Cli, AspectChangesInAY4mAreWarned) {
  ASSERT_EQ(runTool("encode " + input("pal.y4m") + " -o wide.dv --aspect 16:9 -q", dir).status, 0);
  auto narrow = palFrames(), wide = readBytes(dir.file("wide.dv"));
  std::vector<std::uint8_t> mixed = narrow;
  mixed.insert(mixed.end(), wide.begin(), wide.end());
  mixed.insert(mixed.end(), narrow.begin(), narrow.end());
  test::writeBytes(dir.file("mixed.dv"), mixed);
  auto r = runTool("decode mixed.dv -o out.y4m", dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("kelodv: mixed.dv: frame 3: warning: display aspect changes to 16:9; "
                       "out.y4m keeps 4:3 (one aspect per stream)\n"
                       "kelodv: mixed.dv: frame 6: warning: display aspect changes back to 4:3\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("no problems"), std::string::npos);
  EXPECT_NE(test::readText(dir.file("out.y4m")).find(" A59:54 "), std::string::npos);
  // Pictures carry no aspect of their own.
  EXPECT_EQ(runTool("decode mixed.dv -o f%d.png", dir).err.find("warning"), std::string::npos);
}

// Without --format the picture height chooses, and a 576-line Y4M tagged
// C411 stays 4:1:1.
TEST_F(Cli, EncodeFormatDefaultsFromTheInput) {
  test::writeBytes(dir.file("pal411.y4m"),
                   toBytes(test::syntheticY4m(720, 576, ChromaLayout::k411, 1)));
  struct Case {
    std::string input;
    const char* format;
  } cases[] = {{input("pal.y4m"), "DV25 PAL 420"},
               {input("ntsc.y4m"), "DV25 NTSC 411"},
               {"pal411.y4m", "DV25 PAL 411"}};
  for (const Case& c : cases) {
    ASSERT_EQ(runTool("encode " + c.input + " -o out.dv -q", dir).status, 0) << c.input;
    EXPECT_NE(runTool("info out.dv", dir).out.find(std::string("format          ") + c.format),
              std::string::npos)
        << c.input;
  }
}

// Round trips with the independent tool, through pipes both ways.
class Ffmpeg : public Cli {
 protected:
  void SetUp() override {
    if (!test::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  }
  // PSNR line of ffmpeg's psnr filter for two inputs.
  double psnr(const std::string& a, const std::string& b) {
    auto r = runShell("\"$FFMPEG\" -nostdin -hide_banner -i " + a + " -i " + b +
                          " -lavfi psnr -f null - 2>&1 | grep -o \"average:[0-9.inf]*\"",
                      dir);
    std::string line = r.out;
    if (line.find("inf") != std::string::npos) return 99;
    return line.size() > 8 ? std::stod(line.substr(8)) : 0;
  }
};

TEST_F(Ffmpeg, ItsY4mIntoOurEncoder) {
  for (const char* format : {"pal420", "pal411", "ntsc411"}) {
    bool ntsc = std::string(format) == "ntsc411";
    std::string size = ntsc ? "720x480" : "720x576";
    std::string rate = ntsc ? "30000/1001" : "25";
    auto r = runShell("\"$FFMPEG\" -nostdin -v error -f lavfi -i testsrc=size=" + size +
                          ":rate=" + rate + " -frames:v 3 -pix_fmt yuv420p -f yuv4mpegpipe - | " +
                          "\"$KELODV\" encode - -o ours.dv -q --format " + format,
                      dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir.file("ours.dv")).size(), 3 * (ntsc ? kNtsc : kPal));
    // Our frames, read by it, are close to what it encoded from.
    runShell("\"$FFMPEG\" -nostdin -y -v error -f lavfi -i testsrc=size=" + size + ":rate=" + rate +
                 " -frames:v 3 -pix_fmt yuv420p src.y4m",
             dir);
    EXPECT_GT(psnr("ours.dv", "src.y4m"), 30) << format;
  }
}

TEST_F(Ffmpeg, OurY4mAndDvIntoIt) {
  for (const char* file : {"pal.dv", "ntsc.dv"}) {
    bool ntsc = std::string(file) == "ntsc.dv";
    auto r = runShell("\"$KELODV\" decode " + input(file) +
                          " -o - -q | \"$FFMPEG\" -nostdin -v error -i - -f rawvideo -pix_fmt " +
                          (ntsc ? "yuv411p" : "yuv420p") + " ours.yuv",
                      dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir.file("ours.yuv")).size(), 3u * 720 * (ntsc ? 480 : 576) * 3 / 2);
    // It decodes our .dv files to nearly what we decode them to.
    runTool("decode " + input(file) + " -o ours.y4m -q", dir);
    EXPECT_GT(psnr(input(file), "ours.y4m"), 40) << file;
    auto probe = runShell("\"$FFMPEG\" -nostdin -hide_banner -i " + input(file) + " 2>&1", dir);
    EXPECT_NE(probe.out.find("dvvideo"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find(ntsc ? "yuv411p" : "yuv420p"), std::string::npos);
    std::remove(dir.file("ours.yuv").c_str());
  }
}

TEST_F(Ffmpeg, ItsDvFilesIntoOurDecoder) {
  auto r = runShell(
      "\"$FFMPEG\" -nostdin -v error -f lavfi -i testsrc=size=720x480:rate=30000/1001"
      " -frames:v 3 -pix_fmt yuv411p -c:v dvvideo -f dv - | "
      "\"$KELODV\" decode - -o theirs.y4m -q",
      dir);
  ASSERT_EQ(r.status, 0) << r.err;
  runShell(
      "\"$FFMPEG\" -nostdin -v error -f lavfi -i testsrc=size=720x480:rate=30000/1001"
      " -frames:v 3 -pix_fmt yuv411p -c:v dvvideo -f dv theirs.dv",
      dir);
  EXPECT_GT(psnr("theirs.dv", "theirs.y4m"), 40);
}

// DV inside a container is refused by every command that reads DV, before
// any output is made, with the way to get the raw stream.
TEST_F(Ffmpeg, ContainersAreRefusedByName) {
  struct Case {
    const char* file;
    const char* kind;
  } cases[] = {{"x.avi", "an AVI (RIFF) file"},
               {"x.mov", "a QuickTime/MP4 file"},
               {"x.mkv", "a Matroska/WebM file"}};
  for (const Case& c : cases) {
    ASSERT_EQ(
        runShell("\"$FFMPEG\" -nostdin -v error -i " + input("pal.dv") + " -c copy " + c.file, dir)
            .status,
        0)
        << c.file;
    const std::string refusal = std::string("kelodv: ") + c.file + ": " + c.kind +
                                ", not raw DV; copy its DV stream out first: ffmpeg -i " + c.file +
                                " -c copy -f dv x.dv\n";
    for (const char* command : {"info", "decode -o out.y4m", "split -o s%d.dv"}) {
      auto r = runTool(std::string(command) + " " + c.file, dir);
      EXPECT_EQ(r.status, 2) << command << " " << c.file;
      EXPECT_EQ(r.err, refusal) << command;
    }
    auto piped = runShell("\"$KELODV\" info - < " + std::string(c.file), dir);
    EXPECT_NE(piped.err.find(std::string("standard input: ") + c.kind), std::string::npos)
        << piped.err;
    EXPECT_NE(piped.err.find("ffmpeg -i - -c copy -f dv OUT.dv"), std::string::npos);
  }
  // The suggested command works, and never names the input as its output.
  ASSERT_EQ(runShell("\"$FFMPEG\" -nostdin -v error -i x.avi -c copy -f dv x.dv", dir).status, 0);
  EXPECT_EQ(runTool("info x.dv -q", dir).status, 0);
  EXPECT_EQ(dir.entries().size(), 4u);
  std::rename(dir.file("x.mov").c_str(), dir.file("mov.dv").c_str());
  EXPECT_NE(runTool("info mov.dv", dir).err.find("-f dv mov.raw.dv"), std::string::npos);
}

TEST_F(Ffmpeg, WidescreenMarksAgree) {
  ASSERT_EQ(runTool("encode " + input("pal.y4m") + " -o wide.dv --aspect 16:9 -q", dir).status, 0);
  auto probe = runShell("\"$FFMPEG\" -nostdin -hide_banner -i wide.dv 2>&1", dir);
  EXPECT_NE(probe.out.find("DAR 16:9"), std::string::npos) << probe.out;
  runShell(
      "\"$FFMPEG\" -nostdin -y -v error -f lavfi -i testsrc=size=720x480:rate=30000/1001"
      " -frames:v 1 -aspect 16:9 -pix_fmt yuv411p -c:v dvvideo -f dv theirs.dv",
      dir);
  EXPECT_NE(runTool("info theirs.dv", dir).out.find("display aspect  16:9"), std::string::npos);
}

}  // namespace
}  // namespace kelodv::tool
