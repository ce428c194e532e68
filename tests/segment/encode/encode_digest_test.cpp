// Byte identity of the segment encoder over time: the segments of a fixed
// pseudo-random mix, coded by both coders, must give the recorded digests.
// A change to how the work is organised must leave every byte as it was; a
// deliberate change of output has to record new values here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "encode_test_support.h"
#include "segment/encode/encode_segment.h"

namespace kelodv {
namespace {

using encode_test::BlockKind;

struct Digest {
  std::uint64_t value = 14695981039346656037ull;
  void add(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < bytes; ++i) value = (value ^ p[i]) * 1099511628211ull;
  }
};

// Digest of the five DIF blocks, the coding states and the string lengths
// of every segment, and how many segments ended in each stage.
struct MixResult {
  std::uint64_t digest;
  int stages[5];
};

MixResult encodeMix(bool fast) {
  test::requireGlobalTables();
  auto coder = encode_test::newCoder(fast);
  test::Rng rng(31337);
  Digest digest;
  MixResult result{};
  std::vector<std::int16_t> blocks(30 * 64);
  std::int32_t modes[30], activity[30];
  LargeCoefficientCount large[30] = {};
  std::uint8_t segment[400];
  for (int s = 0; s < 600; ++s) {
    // Whole segments of one kind, segments that mix them, and strong
    // medium noise, which needs QNO steps.
    const int kind = s % 9;
    const int gain = rng.range(6, 10);  // in quarters
    for (int i = 0; i < 30; ++i) {
      const int k = kind < 7 ? kind : kind == 7 ? rng.range(0, 6) : 3;
      std::int16_t* block = &blocks[64 * i];
      encode_test::fillBlock(block, encode_test::kBlockKinds[k], rng);
      if (kind == 8) {
        for (int c = 1; c < 64; ++c) block[c] = static_cast<std::int16_t>(block[c] * gain / 4);
      }
      modes[i] = rng.range(0, 1);
      large[i].count = encode_test::largeCount(block);
      // Flat blocks with and without activity.
      activity[i] = encode_test::kBlockKinds[k] == BlockKind::flat ? rng.range(0, 1) : 1 + s;
    }
    for (auto& b : segment) b = static_cast<std::uint8_t>(rng.next());
    const int stage =
        fast ? encodeSegmentReportingStage(static_cast<FastSegmentCoder&>(*coder), segment,
                                           blocks.data(), modes, 2680, large, activity)
             : encodeSegmentReportingStage(*coder, segment, blocks.data(), modes, 2680, large,
                                           activity);
    ++result.stages[stage];
    digest.add(segment, sizeof segment);
    digest.add(coder->macroblockStates, sizeof coder->macroblockStates);
    digest.add(coder->blockBitCount, sizeof coder->blockBitCount);
  }
  result.digest = digest.value;
  return result;
}

TEST(SegmentEncodeDigest, BothCodersGiveTheRecordedBytes) {
  const MixResult portable = encodeMix(false);
  const MixResult fast = encodeMix(true);
  // The mix reaches every stage of the rate control.
  for (int stage = kStageFirstCoding; stage <= kStageCoarsestFallback; ++stage) {
    EXPECT_GT(portable.stages[stage], 0) << stage;
    EXPECT_EQ(portable.stages[stage], fast.stages[stage]) << stage;
  }
  EXPECT_EQ(portable.digest, 16058926852598706474u);
  EXPECT_EQ(fast.digest, 10281565082923769272u);
}

}  // namespace
}  // namespace kelodv
