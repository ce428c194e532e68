// Y4M and PNG readers and writers, file name patterns, and atomic output.
#include <gtest/gtest.h>
#include <unistd.h>

#include "output_file.h"
#include "png_io.h"
#include "tool_test_support.h"
#include "y4m.h"

namespace kelodv::tool {
namespace {

struct Y4mRead {
  bool headerOk = false;
  std::string error;
  Y4mStreamInfo info;
  int frames = 0;
  std::string frameError;
};

Y4mRead readY4m(const std::string& bytes) {
  test::TempDir dir;
  test::writeBytes(dir.file("in.y4m"), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  InputFile in;
  std::string error;
  EXPECT_TRUE(in.open(dir.file("in.y4m"), &error));
  Y4mReader reader(in);
  Y4mRead r;
  r.headerOk = reader.readHeader(&r.error);
  if (!r.headerOk) return r;
  r.info = reader.info();
  PlanarPicture p;
  while (reader.readFrame(p, &r.frameError)) ++r.frames;
  return r;
}

TEST(Y4m, HeaderRoundTrip) {
  Y4mStreamInfo info;
  info.width = 720;
  info.height = 576;
  info.rateNumerator = 25;
  info.rateDenominator = 1;
  info.interlace = 'b';
  info.aspectNumerator = 59;
  info.aspectDenominator = 54;
  info.layout = ChromaLayout::k420PalDv;
  std::string header = formatY4mHeader(info);
  EXPECT_EQ(header, "YUV4MPEG2 W720 H576 F25:1 Ib A59:54 C420paldv XCOLORRANGE=LIMITED\n");
  auto r = readY4m(header + "FRAME\n" + std::string(720 * 576 * 3 / 2, 'x') + "FRAME Ixyz\n" +
                   std::string(720 * 576 * 3 / 2, 'y'));
  ASSERT_TRUE(r.headerOk) << r.error;
  EXPECT_EQ(r.info.layout, ChromaLayout::k420PalDv);
  EXPECT_EQ(r.info.aspectNumerator, 59);
  EXPECT_EQ(r.info.interlace, 'b');
  EXPECT_EQ(r.frames, 2);
  EXPECT_EQ(r.frameError, "");
}

TEST(Y4m, ReadsEveryChromaLayoutAndRange) {
  struct Case {
    const char* tag;
    ChromaLayout layout;
    std::size_t frameBytes;
  } cases[] = {{"", ChromaLayout::k420Jpeg, 8 * 4 * 3 / 2},
               {" C420", ChromaLayout::k420Jpeg, 8 * 4 * 3 / 2},
               {" C420mpeg2", ChromaLayout::k420Mpeg2, 8 * 4 * 3 / 2},
               {" C411", ChromaLayout::k411, 8 * 4 + 2 * 2 * 4},
               {" C422", ChromaLayout::k422, 8 * 4 * 2},
               {" C444 XCOLORRANGE=FULL", ChromaLayout::k444, 8 * 4 * 3}};
  for (const Case& c : cases) {
    auto r = readY4m(std::string("YUV4MPEG2 W8 H4") + c.tag + " XFOO=1\nFRAME\n" +
                     std::string(c.frameBytes, 'a'));
    ASSERT_TRUE(r.headerOk) << c.tag << ": " << r.error;
    EXPECT_EQ(r.info.layout, c.layout) << c.tag;
    EXPECT_EQ(r.frames, 1) << c.tag;
    EXPECT_EQ(r.info.fullRange, std::string(c.tag).find("FULL") != std::string::npos);
  }
}

TEST(Y4m, RefusesMalformedStreams) {
  const char* headers[] = {"",
                           "RIFF....",
                           "YUV4MPEG2 H480\n",
                           "YUV4MPEG2 W720 H0\n",
                           "YUV4MPEG2 W720x H480\n",
                           "YUV4MPEG2 W99999 H480\n",
                           "YUV4MPEG2 W720 H480 C420p10\n",
                           "YUV4MPEG2 W720 H480 Fx:1\n",
                           "YUV4MPEG2 W720 H480"};
  for (const char* h : headers) EXPECT_FALSE(readY4m(h).headerOk) << h;

  const std::string header = "YUV4MPEG2 W8 H4 C444\n";
  auto truncated = readY4m(header + "FRAME\n" + std::string(96, 'a') + "FRAME\n" + "short");
  EXPECT_EQ(truncated.frames, 1);
  EXPECT_NE(truncated.frameError.find("truncated"), std::string::npos);
  auto badFrame = readY4m(header + "FRAMES\n" + std::string(96, 'a'));
  EXPECT_EQ(badFrame.frames, 0);
  EXPECT_NE(badFrame.frameError.find("malformed"), std::string::npos);
}

// Frames passed over by readFrame and read later by readPayload, out of
// order, are the frames read in turn; the truncated end is still found while
// reading, and a file cut short afterwards fails the late read.
TEST(Y4m, PayloadsReadLaterMatchFramesReadInTurn) {
  test::TempDir dir;
  const std::string header = "YUV4MPEG2 W8 H4 C444\n";
  std::string bytes = header;
  for (char c : {'a', 'b', 'c'})
    bytes += (c == 'b' ? "FRAME Ixyz\n" : "FRAME\n") + std::string(96, c);
  bytes += "FRAME\nshort";
  test::writeBytes(dir.file("in.y4m"), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  InputFile in;
  std::string error;
  ASSERT_TRUE(in.open(dir.file("in.y4m"), &error));
  Y4mReader reader(in);
  ASSERT_TRUE(reader.readHeader(&error)) << error;
  std::vector<PlanarPicture> frames(3);
  std::vector<std::int64_t> at(3);
  for (int f = 0; f < 3; ++f) {
    ASSERT_TRUE(reader.readFrame(frames[f], &error, &at[f])) << error;
    EXPECT_GE(at[f], 0);
  }
  std::int64_t last = 0;
  EXPECT_FALSE(reader.readFrame(frames[0], &error, &last));
  EXPECT_EQ(last, -1);
  EXPECT_NE(error.find("truncated"), std::string::npos);
  for (int f = 2; f >= 0; --f) {
    ASSERT_TRUE(reader.readPayload(at[f], frames[f], &error)) << error;
    EXPECT_EQ(std::string(frames[f].data.begin(), frames[f].data.end()),
              std::string(96, static_cast<char>('a' + f)));
  }
  ASSERT_EQ(truncate(dir.file("in.y4m").c_str(), at[2] + 10), 0);
  error.clear();
  EXPECT_FALSE(reader.readPayload(at[2], frames[2], &error));
  EXPECT_EQ(error, "truncated YUV4MPEG2 frame (10 of 96 bytes)");
}

TEST(Png, RoundTripAndDamage) {
  test::TempDir dir;
  RgbImage image;
  image.width = 13;
  image.height = 7;
  for (int i = 0; i < 13 * 7 * 3; ++i) image.pixels.push_back(static_cast<std::uint8_t>(i * 7));
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.open(dir.file("a.png"), &error));
  ASSERT_TRUE(writePng(out, image, &error)) << error;
  ASSERT_TRUE(out.commit(&error));

  InputFile in;
  ASSERT_TRUE(in.open(dir.file("a.png"), &error));
  RgbImage back;
  ASSERT_TRUE(readPng(in, back, &error)) << error;
  EXPECT_EQ(back.width, 13);
  EXPECT_EQ(back.height, 7);
  EXPECT_EQ(back.pixels, image.pixels);

  auto bytes = test::readBytes(dir.file("a.png"));
  for (std::size_t keep : {std::size_t{4}, std::size_t{30}, bytes.size() - 20}) {
    test::writeBytes(dir.file("cut.png"), {bytes.begin(), bytes.begin() + keep});
    InputFile cut;
    ASSERT_TRUE(cut.open(dir.file("cut.png"), &error));
    RgbImage damaged;
    error.clear();
    EXPECT_FALSE(readPng(cut, damaged, &error)) << keep;
    EXPECT_FALSE(error.empty());
  }
}

TEST(FramePattern, ParsesAndFormats) {
  struct Case {
    const char* pattern;
    long n;
    const char* name;
  } cases[] = {{"frame%04d.png", 7, "frame0007.png"},
               {"f%d.png", 123, "f123.png"},
               {"100%%-%3d.png", 5, "100%-  5.png"},
               {"%02d", 1234, "1234"}};
  for (const Case& c : cases) {
    std::string error;
    auto p = parseFramePattern(c.pattern, &error);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->format(c.n), c.name);
  }
  for (const char* bad : {"%s.png", "%d%d.png", "x%", "%4x"}) {
    std::string error;
    EXPECT_FALSE(parseFramePattern(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  std::string error;
  EXPECT_FALSE(parseFramePattern("still.png", &error));
  EXPECT_TRUE(error.empty());
}

TEST(OutputFile, AppearsOnlyWhenCommitted) {
  // Unnamed temporaries never show; named ones (file systems without
  // O_TMPFILE) show until committed or abandoned.
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
    useNamedTemporariesForTesting(named);
    test::TempDir dir;
    std::string error;
    for (const char* old : {"", "old"}) {
      if (*old) test::writeBytes(dir.file("x.dv"), {'o', 'l', 'd'});
      {
        OutputFile out;
        ASSERT_TRUE(out.open(dir.file("x.dv"), &error)) << error;
        ASSERT_TRUE(out.write("abc", 3));
        EXPECT_EQ(test::fileExists(dir.file("x.dv")), *old != 0);
        EXPECT_EQ(dir.entries().size(), (named ? 1u : 0u) + (*old ? 1u : 0u));
      }
      EXPECT_EQ(dir.entries().size(), *old ? 1u : 0u);
      if (*old) {
        EXPECT_EQ(test::readText(dir.file("x.dv")), "old");
      }
      OutputFile out;
      ASSERT_TRUE(out.open(dir.file("x.dv"), &error)) << error;
      ASSERT_TRUE(out.write("abc", 3));
      ASSERT_TRUE(out.commit(&error)) << error;
      EXPECT_EQ(test::readText(dir.file("x.dv")), "abc");
      EXPECT_EQ(dir.entries().size(), 1u);
      unlink(dir.file("x.dv").c_str());
    }
    OutputFile bad;
    EXPECT_FALSE(bad.open(dir.file("missing/x.dv"), &error));
  }
  useNamedTemporariesForTesting(false);
}

}  // namespace
}  // namespace kelodv::tool
