#include "dv_reader.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "dv_format.h"
#include "kelodv/codec.h"
#include "tool_test_support.h"

namespace kelodv::tool {
namespace {

using test::skeletonFrame;

struct ReadResult {
  std::vector<std::uint8_t> markers;  // of the frames delivered
  std::vector<long> indexes;
  std::vector<DvNote> notes;
  std::int64_t skipped = 0;
  bool sawFrame = false;
};

ReadResult readAll(const std::vector<std::uint8_t>& stream) {
  test::TempDir dir;
  test::writeBytes(dir.file("in.dv"), stream);
  InputFile in;
  std::string error;
  EXPECT_TRUE(in.open(dir.file("in.dv"), &error));
  DvReader reader(in);
  ReadResult r;
  DvFrame frame;
  while (reader.next(frame)) {
    r.markers.push_back(frame.bytes[564]);
    r.indexes.push_back(frame.index);
    EXPECT_EQ(frame.bytes.size(), frameBytesFor(frame.system, frame.fiftyMbit));
  }
  r.notes = reader.takeNotes();
  r.skipped = reader.skippedBytes();
  r.sawFrame = reader.sawFrameStart();
  return r;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<std::uint8_t> junk(std::size_t n) {
  return std::vector<std::uint8_t>(n, 0x55);
}

TEST(DvReader, ReadsWholeFramesOfBothSystems) {
  auto r = readAll(concat({skeletonFrame(kSystem525, 0, 1), skeletonFrame(kSystem625, 0, 2),
                           skeletonFrame(kSystem525, 1, 3)}));
  EXPECT_EQ(r.markers, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(r.skipped, 0);
}

TEST(DvReader, ResynchronisesAfterInsertedBytes) {
  auto a = skeletonFrame(kSystem625, 0, 1), b = skeletonFrame(kSystem625, 0, 2);
  auto r = readAll(concat({junk(1000), a, junk(333), b, junk(7)}));
  EXPECT_EQ(r.markers, (std::vector<std::uint8_t>{1, 2}));
  ASSERT_EQ(r.notes.size(), 3u);
  EXPECT_EQ(r.notes[0].bytes, 1000);
  EXPECT_NE(r.notes[0].message.find("before the first frame header"), std::string::npos);
  EXPECT_EQ(r.notes[1].frame, 1);
  EXPECT_EQ(r.notes[1].bytes, 333);
  EXPECT_NE(r.notes[1].message.find("skipped 333 bytes"), std::string::npos);
  EXPECT_EQ(r.notes[2].kind, DvNote::kSkippedBytes);
  EXPECT_EQ(r.skipped, 1340);
}

TEST(DvReader, DropsAFrameThatLostBytes) {
  auto a = skeletonFrame(kSystem525, 0, 1), b = skeletonFrame(kSystem525, 0, 2);
  auto c = skeletonFrame(kSystem525, 0, 3);
  b.erase(b.begin() + 50000, b.begin() + 52000);
  auto r = readAll(concat({a, b, c}));
  EXPECT_EQ(r.markers, (std::vector<std::uint8_t>{1, 3}));
  EXPECT_EQ(r.indexes, (std::vector<long>{0, 2}));
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].kind, DvNote::kShortFrame);
  EXPECT_EQ(r.notes[0].frame, 1);
  EXPECT_NE(r.notes[0].message.find("118000 of 120000"), std::string::npos);
}

TEST(DvReader, ReportsATruncatedLastFrame) {
  for (std::size_t kept : {std::size_t{100}, std::size_t{5000}, std::size_t{143999}}) {
    auto b = skeletonFrame(kSystem625, 0, 2);
    b.resize(kept);
    auto r = readAll(concat({skeletonFrame(kSystem625, 0, 1), b}));
    EXPECT_EQ(r.markers, (std::vector<std::uint8_t>{1})) << kept;
    ASSERT_EQ(r.notes.size(), 1u) << kept;
    EXPECT_EQ(r.notes[0].kind, DvNote::kTruncatedFrame);
    EXPECT_EQ(r.notes[0].frame, 1);
  }
}

TEST(DvReader, ForgivesAFewDamagedBlockIdsWhereAFrameIsExpected) {
  auto b = skeletonFrame(kSystem525, 0, 2);
  b[0] = 0x55;    // header block ID
  b[162] = 0x09;  // second subcode block ID
  auto c = b;
  c[564] = 3;
  c[242] = 0x44;  // a third damaged ID is too many
  auto r = readAll(concat({skeletonFrame(kSystem525, 0, 1), b, c}));
  EXPECT_EQ(r.markers, (std::vector<std::uint8_t>{1, 2}));
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].bytes, 120000);
  // Nor is a damaged frame a starting point.
  EXPECT_FALSE(readAll(b).sawFrame);
}

TEST(DvReader, TakesTheFrameSizeOverAWrongSystemFlag) {
  auto a = skeletonFrame(kSystem625, 0, 1);
  a[3] = 0x3F;  // says 525/60, but holds 12 sequences
  auto r = readAll(concat({a, skeletonFrame(kSystem625, 0, 2)}));
  EXPECT_EQ(r.markers, (std::vector<std::uint8_t>{1, 2}));
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].kind, DvNote::kSizeMismatch);
  EXPECT_NE(r.notes[0].message.find("144000 bytes"), std::string::npos);
}

TEST(DvReader, ReadsFiftyMegabitFramesWhole) {
  // Two channels: the second channel's header blocks carry channel 1 and
  // are not frame starts.
  auto first = skeletonFrame(kSystem525, 0, 1), second = skeletonFrame(kSystem525, 0, 9);
  for (std::size_t i = 0; i < second.size(); i += 80) second[i + 1] |= 0x08;
  first[451] |= 4;
  auto r = readAll(concat({first, second, skeletonFrame(kSystem525, 0, 2)}));
  EXPECT_EQ(r.markers, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_TRUE(r.notes.empty());
}

TEST(DvReader, FindsNoFrameInOtherData) {
  std::vector<std::uint8_t> noise(300000);
  kelodv::test::Rng rng(7);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng.next());
  auto r = readAll(noise);
  EXPECT_TRUE(r.markers.empty());
  EXPECT_FALSE(r.sawFrame);
  EXPECT_TRUE(readAll({}).notes.empty());
}

// Streams damaged at random: every frame handed out is whole and starts
// with a frame header, and every byte is accounted for.
TEST(DvReader, AccountsForEveryByteOfDamagedStreams) {
  kelodv::test::Rng rng(11);
  for (int round = 0; round < 60; ++round) {
    std::vector<std::uint8_t> stream;
    for (int f = 0; f < 4; ++f) {
      auto frame =
          skeletonFrame(rng.range(0, 1) ? kSystem625 : kSystem525, 0, static_cast<std::uint8_t>(f));
      switch (rng.range(0, 3)) {
        case 0:
          frame.erase(frame.begin() + rng.range(0, 100000), frame.begin() + 100001);
          break;
        case 1:
          frame.insert(frame.begin() + rng.range(0, 119999), rng.range(1, 3000), 0x1F);
          break;
        case 2:
          for (int k = 0; k < 50; ++k)
            frame[rng.range(0, 119999)] = static_cast<std::uint8_t>(rng.next());
          break;
        default:
          break;
      }
      stream.insert(stream.end(), frame.begin(), frame.end());
    }
    stream.resize(stream.size() - rng.range(0, 1000));

    test::TempDir dir;
    test::writeBytes(dir.file("in.dv"), stream);
    InputFile in;
    std::string error;
    ASSERT_TRUE(in.open(dir.file("in.dv"), &error));
    DvReader reader(in);
    DvFrame frame;
    std::int64_t delivered = 0, truncated = 0;
    while (reader.next(frame)) {
      ASSERT_GE(frameStartMatches(frame.bytes.data()), kExpectedFrameMatches);
      ASSERT_EQ(frame.bytes.size(), frameBytesFor(frame.system, frame.fiftyMbit));
      delivered += static_cast<std::int64_t>(frame.bytes.size());
    }
    for (const DvNote& n : reader.takeNotes()) {
      if (n.kind == DvNote::kTruncatedFrame) truncated += n.bytes;
    }
    EXPECT_EQ(delivered + reader.skippedBytes() + truncated,
              static_cast<std::int64_t>(stream.size()))
        << round;
  }
}

TEST(DvFormat, AspectMarkAndStaCount) {
  auto f = skeletonFrame(kSystem625, 0, 1);
  // A VSC pack in each sequence, where the frame template puts it.
  for (int s = 0; s < 12; ++s) {
    std::uint8_t* pack = f.data() + s * 12000 + (s % 2 ? 3 * 80 + 3 + 5 : 5 * 80 + 3 + 50);
    const std::uint8_t vsc[5] = {0x61, 0x3F, 0xC8, 0xFD, 0xFF};
    std::copy(vsc, vsc + 5, pack);
  }
  EXPECT_EQ(displayAspect(f.data()), DisplayAspect::k4x3);
  markWidescreen(f.data(), f.size());
  EXPECT_EQ(displayAspect(f.data()), DisplayAspect::k16x9);
  EXPECT_EQ(f[5 * 80 + 3 + 50 + 2], 0xCA);
  EXPECT_EQ(f[12000 + 3 * 80 + 3 + 5 + 2], 0xCA);

  EXPECT_EQ(countMarkedBlocks(f.data(), f.size()), 0);
  f[7 * 80 + 3] = 0x7F;
  f[11 * 12000 + 149 * 80 + 3] = 0x2F;
  f[6 * 80 + 3] = 0xF0;  // an audio block: not counted
  EXPECT_EQ(countMarkedBlocks(f.data(), f.size()), 2);
}

TEST(DvFormat, FormatNames) {
  struct Case {
    const char* name;
    std::int32_t system, chroma;
  } cases[] = {{"DV25 NTSC 411", kSystem525, kChroma411}, {"ntsc411", kSystem525, kChroma411},
               {"DV25 PAL 411", kSystem625, kChroma411},  {"pal411", kSystem625, kChroma411},
               {"DV25 PAL 420", kSystem625, kChroma420},  {"pal420", kSystem625, kChroma420}};
  for (const Case& c : cases) {
    auto f = parseFormatName(c.name);
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(f->system, c.system);
    EXPECT_EQ(f->chroma, c.chroma);
    EXPECT_TRUE(parseFormatName(formatName(c.system, c.chroma)));
  }
  EXPECT_FALSE(parseFormatName("DV25 NTSC 420"));
  EXPECT_FALSE(parseFormatName(""));
}

}  // namespace
}  // namespace kelodv::tool
