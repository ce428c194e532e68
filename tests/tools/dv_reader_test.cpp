#include "dv_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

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
  std::vector<std::int32_t> systems;
  std::vector<int> lost, repaired;
  std::vector<std::vector<std::uint8_t>> frames;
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
    r.systems.push_back(frame.system);
    r.lost.push_back(frame.lostBlocks);
    r.repaired.push_back(frame.repairedBlocks);
    EXPECT_EQ(frame.bytes.size(), frameBytesFor(frame.system, frame.fiftyMbit));
    EXPECT_EQ(frame.lost.size() * 80, frame.bytes.size());
    EXPECT_EQ(std::count(frame.lost.begin(), frame.lost.end(), 1), frame.lostBlocks);
    r.frames.push_back(frame.bytes);
    for (DvNote& n : reader.takeNotes()) r.notes.push_back(std::move(n));
  }
  for (DvNote& n : reader.takeNotes()) r.notes.push_back(std::move(n));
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
  EXPECT_EQ(r.systems, (std::vector<std::int32_t>{kSystem525, kSystem625, kSystem525}));
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(r.skipped, 0);
}

// Damage applied to the second of four frames: every frame slot stays, and
// only the blocks the damage touches are lost.
TEST(DvReader, PlacesBlocksByTheirIds) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* name;
    std::int32_t system;
    void (*damage)(Bytes& frame);
    int lost, repaired;
    std::int64_t skipped;
  } cases[] = {
      {"clean", kSystem625, [](Bytes&) {}, 0, 0, 0},
      {"5 blocks dropped", kSystem625,
       [](Bytes& f) { f.erase(f.begin() + 800, f.begin() + 800 + 5 * 80); }, 5, 0, 0},
      {"37 bytes lost", kSystem525, [](Bytes& f) { f.erase(f.begin() + 50010, f.begin() + 50047); },
       1, 0, 43},
      {"37 bytes inserted", kSystem625, [](Bytes& f) { f.insert(f.begin() + 70010, 37, 0x00); }, 1,
       0, 117},
      {"block repeated", kSystem525,
       [](Bytes& f) {
         Bytes block(f.begin() + 4000, f.begin() + 4080);
         f.insert(f.begin() + 4080, block.begin(), block.end());
       },
       0, 0, 80},
      {"ID bits flipped", kSystem625, [](Bytes& f) { f[40 * 80 + 2] ^= 0x24; }, 0, 1, 0},
      {"IDs of 3 blocks in a row damaged", kSystem525,
       [](Bytes& f) {
         for (int b = 60; b < 63; ++b) f[b * 80 + 1] ^= 0x18;  // sequence and channel bits
       },
       0, 3, 0},
      {"40 blocks zeroed", kSystem625,
       [](Bytes& f) { std::fill(f.begin() + 24560, f.begin() + 24560 + 40 * 80, 0); }, 40, 0, 3200},
      {"header block 0xFF", kSystem625,
       [](Bytes& f) { std::fill(f.begin(), f.begin() + 80, 0xFF); }, 0, 1, 80},
      {"system flag flipped", kSystem625, [](Bytes& f) { f[3] ^= 0x80; }, 0, 1, 0},
      {"application ID damaged", kSystem525, [](Bytes& f) { f[4] = 0xFE; }, 0, 1, 0},
      {"sequence 0 0xFF", kSystem625,
       [](Bytes& f) { std::fill(f.begin(), f.begin() + 12000, 0xFF); }, 146, 4, 12000},
      {"last sequences zeroed", kSystem625,
       [](Bytes& f) { std::fill(f.begin() + 120000, f.end(), 0); }, 298, 2, 24000},
  };
  for (const Case& c : cases) {
    Bytes damaged = skeletonFrame(c.system, 0, 2);
    c.damage(damaged);
    auto r = readAll(concat({skeletonFrame(c.system, 0, 1), damaged, skeletonFrame(c.system, 0, 3),
                             skeletonFrame(c.system, 0, 4)}));
    EXPECT_EQ(r.indexes, (std::vector<long>{0, 1, 2, 3})) << c.name;
    EXPECT_EQ(r.systems, std::vector<std::int32_t>(4, c.system)) << c.name;
    EXPECT_EQ(r.lost, (std::vector<int>{0, c.lost, 0, 0})) << c.name;
    EXPECT_EQ(r.repaired, (std::vector<int>{0, c.repaired, 0, 0})) << c.name;
    EXPECT_EQ(r.skipped, c.skipped) << c.name;
    ASSERT_EQ(r.frames.size(), 4u) << c.name;
    EXPECT_EQ(r.frames[1][4], 0xF8) << c.name;  // header repaired or intact
    EXPECT_EQ(r.frames[1][3], c.system == kSystem625 ? 0xBF : 0x3F) << c.name;
  }
}

TEST(DvReader, KeepsTheSlotsOfIncompleteFrames) {
  // A stream cut inside its last frame, and a lone second half of a frame.
  auto cut = skeletonFrame(kSystem625, 0, 2);
  cut.resize(5000);
  auto r = readAll(concat({skeletonFrame(kSystem625, 0, 1), cut}));
  EXPECT_EQ(r.indexes, (std::vector<long>{0, 1}));
  // 62 whole blocks arrived; the header blocks of the other sequences are
  // rebuilt.
  EXPECT_EQ(r.lost, (std::vector<int>{0, 1800 - 62 - 11}));
  ASSERT_FALSE(r.notes.empty());
  EXPECT_EQ(r.notes.back().kind, DvNote::kTruncatedFrame);
  EXPECT_EQ(r.notes.back().frame, 1);

  auto half = skeletonFrame(kSystem625, 0, 1);
  half.erase(half.begin(), half.begin() + 72000);
  r = readAll(half);
  EXPECT_EQ(r.indexes, (std::vector<long>{0}));
  EXPECT_EQ(r.systems, (std::vector<std::int32_t>{kSystem625}));
  EXPECT_EQ(r.lost, (std::vector<int>{900 - 6 - 3}));  // headers and VAUX rebuilt
  EXPECT_EQ(r.frames[0][3], 0xBF);
}

TEST(DvReader, SkipsDataThatIsNotDv) {
  auto a = skeletonFrame(kSystem625, 0, 1), b = skeletonFrame(kSystem625, 0, 2);
  auto r = readAll(concat({junk(1000), a, junk(333), b, junk(7)}));
  EXPECT_EQ(r.markers, (std::vector<std::uint8_t>{1, 2}));
  // Bytes after a block cannot be told from bytes inserted into it, so the
  // last block before the junk is lost.
  EXPECT_EQ(r.lost, (std::vector<int>{1, 0}));
  std::vector<std::int64_t> skips;
  for (const DvNote& n : r.notes) {
    if (n.kind == DvNote::kSkippedBytes) skips.push_back(n.bytes);
  }
  EXPECT_EQ(skips, (std::vector<std::int64_t>{1000, 80 + 333, 7}));
  EXPECT_NE(r.notes[0].message.find("before the first DIF block"), std::string::npos);
  EXPECT_EQ(r.skipped, 1420);

  std::vector<std::uint8_t> noise(300000);
  kelodv::test::Rng rng(7);
  for (auto& v : noise) v = static_cast<std::uint8_t>(rng.next());
  r = readAll(noise);
  EXPECT_TRUE(r.markers.empty());
  EXPECT_FALSE(r.sawFrame);
  EXPECT_TRUE(readAll({}).notes.empty());
}

TEST(DvReader, ReadsFiftyMegabitFramesWhole) {
  // Two channels: the second channel's blocks carry channel 1.
  auto first = skeletonFrame(kSystem525, 0, 1), second = skeletonFrame(kSystem525, 0, 9);
  for (std::size_t i = 0; i < second.size(); i += 80) second[i + 1] |= 0x08;
  first[451] |= 4;
  auto r = readAll(concat({first, second, skeletonFrame(kSystem525, 0, 2)}));
  EXPECT_EQ(r.markers, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(r.lost, (std::vector<int>{0, 0}));
  EXPECT_TRUE(r.notes.empty());
  // Byte for byte: the second channel's blocks move down from their slots.
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_TRUE(r.frames[0] == concat({first, second}));
}

// Streams damaged at random: frames come in order without gaps, each of
// its system's size with a lost map to match.
TEST(DvReader, NumbersEveryFrameOfDamagedStreams) {
  kelodv::test::Rng rng(11);
  for (int round = 0; round < 60; ++round) {
    std::vector<std::uint8_t> stream;
    const std::int32_t system = rng.range(0, 1) ? kSystem625 : kSystem525;
    for (int f = 0; f < 4; ++f) {
      auto frame = skeletonFrame(system, 0, static_cast<std::uint8_t>(f));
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

    auto r = readAll(stream);
    EXPECT_EQ(r.indexes, (std::vector<long>{0, 1, 2, 3})) << round;
    EXPECT_EQ(r.systems, std::vector<std::int32_t>(r.indexes.size(), system)) << round;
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
