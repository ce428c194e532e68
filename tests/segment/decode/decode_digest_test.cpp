// Golden digests of both coders' output over every segment of the fixture
// frames and over a large set of random and bit-flipped segments. The decoders
// are tuned for speed; these digests hold every coefficient and mode word they
// produce, well-formed input or not, to the values recorded when the digests
// were taken. After a deliberate change of the committed fixtures, the
// failures show the new figures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "segment/decode/segment_builder.h"

namespace kelodv::test {
namespace {

struct Digest {
  std::uint64_t value = 0xCBF29CE484222325ull;  // FNV-1a 64
  void add(std::uint32_t word) {
    for (int k = 0; k < 4; ++k) {
      value ^= (word >> (8 * k)) & 0xFF;
      value *= 0x100000001B3ull;
    }
  }
  void add(const DecodedSegment& d) {
    for (std::int16_t c : d.coefficients) add(static_cast<std::uint16_t>(c));
    add(d.modeWord);
  }
};

struct CoderDigests {
  Digest portable;
  Digest fast;
};

class SegmentDecodeDigestTest : public TwoCoderTest {
 protected:
  void add(CoderDigests& digests, const std::uint8_t* segment) {
    digests.portable.add(decodeWith(*portable, segment));
    digests.fast.add(decodeWith(*fast, segment));
  }

  // Every segment of every frame of the fixture, at the given rate's layout.
  void addFixture(CoderDigests& digests, const std::string& name) {
    const std::vector<std::uint8_t> dv = readFile(fixturePath(name + ".dv"));
    const std::int32_t system = name.find("625") != std::string::npos ? kSystem625 : kSystem525;
    const std::size_t frameBytes = system == kSystem625 ? kFrameBytes625 : kFrameBytes525;
    ASSERT_GE(dv.size(), frameBytes) << name;
    for (std::size_t f = 0; f + frameBytes <= dv.size(); f += frameBytes) {
      for (int g = 0; g < sequencesPerChannel(system) * kSegmentsPerSequence; ++g) {
        add(digests, dv.data() + f + SegmentOffsetTable[g]);
      }
    }
  }

  // Random bytes of four kinds, and fixture segments with a few flipped bits.
  void addMalformed(CoderDigests& digests, std::uint64_t seed, int count) {
    const std::vector<std::uint8_t> dv = readFile(fixturePath("detail_625_411.dv"));
    ASSERT_GE(dv.size(), static_cast<std::size_t>(kFrameBytes625));
    Rng rng(seed);
    std::vector<std::uint8_t> segment(kSegmentBytes);
    for (int trial = 0; trial < count; ++trial) {
      const int style = trial % 5;
      if (style < 4) {
        for (std::uint8_t& b : segment) {
          const std::uint32_t r = rng.next();
          b = static_cast<std::uint8_t>(style == 0   ? r
                                        : style == 1 ? r | rng.next()
                                        : style == 2 ? r & rng.next()
                                                     : r & 0x9F);
        }
      } else {
        const std::uint8_t* source =
            dv.data() + SegmentOffsetTable[rng.range(0, 12 * kSegmentsPerSequence - 1)];
        segment.assign(source, source + kSegmentBytes);
        for (int k = rng.range(1, 6); k > 0; --k) {
          segment[rng.range(0, kSegmentBytes - 1)] ^=
              static_cast<std::uint8_t>(1 << rng.range(0, 7));
        }
      }
      add(digests, segment.data());
    }
  }

  CoderDigests fixtureDigests() {
    CoderDigests digests;
    for (const char* name : {"bars_525_411", "bars_625_420", "bars_625_411", "detail_525_411",
                             "detail_625_420", "detail_625_411"}) {
      addFixture(digests, name);
    }
    return digests;
  }

  CoderDigests malformedDigests(std::int32_t rate) {
    useRate(rate);
    CoderDigests digests;
    addMalformed(digests, 11 + static_cast<std::uint64_t>(rate), 20000);
    return digests;
  }
};

constexpr std::uint64_t kFixturePortable = 5243254233800985674ull;
constexpr std::uint64_t kFixtureFast = 5243254233800985674ull;
constexpr std::uint64_t kMalformed25Portable = 15203070879624573814ull;
constexpr std::uint64_t kMalformed25Fast = kMalformed25Portable;
constexpr std::uint64_t kMalformed50Portable = 7148036113115697612ull;
constexpr std::uint64_t kMalformed50Fast = kMalformed50Portable;

TEST_F(SegmentDecodeDigestTest, FixtureSegmentsDecodeToTheRecordedValues) {
  const CoderDigests d = fixtureDigests();
  EXPECT_EQ(d.portable.value, kFixturePortable);
  EXPECT_EQ(d.fast.value, kFixtureFast);
}

TEST_F(SegmentDecodeDigestTest, MalformedSegmentsDecodeToTheRecordedValues) {
  const CoderDigests d25 = malformedDigests(kRate25);
  EXPECT_EQ(d25.portable.value, kMalformed25Portable);
  EXPECT_EQ(d25.fast.value, kMalformed25Fast);
  const CoderDigests d50 = malformedDigests(kRate50);
  EXPECT_EQ(d50.portable.value, kMalformed50Portable);
  EXPECT_EQ(d50.fast.value, kMalformed50Fast);
}

}  // namespace
}  // namespace kelodv::test
