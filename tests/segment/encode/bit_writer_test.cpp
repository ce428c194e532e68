#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/test_support.h"
#include "kelodv/codec.h"
#include "segment/decode/segment_coder.h"

namespace kelodv {
namespace {

using test::Rng;

std::unique_ptr<SegmentCoder> newCoder() {
  return std::unique_ptr<SegmentCoder>(new (std::nothrow) SegmentCoder(kRate25));
}

bool bitAt(const std::uint8_t* bytes, int i) {
  return (bytes[i >> 3] >> (7 - (i & 7))) & 1;
}

TEST(WriteBits, ChangesOnlyTheWrittenBits) {
  auto coder = newCoder();
  struct Case {
    int position, n;
    std::uint32_t accumulator;
    std::array<std::uint8_t, 2> before, after;
  };
  const Case cases[] = {
      // 3 bits "101" at bit 6: last two bits of byte 0, first bit of byte 1.
      {6, 3, 0xA0000000u, {0x00, 0x00}, {0x02, 0x80}},
      {6, 3, 0x00000000u, {0xFF, 0xFF}, {0xFC, 0x7F}},
      // 8 bits at a byte boundary replace the byte.
      {0, 8, 0x5A000000u, {0xFF, 0xFF}, {0x5A, 0xFF}},
      // 5 bits at a byte boundary keep the last 3 bits.
      {8, 5, 0x00000000u, {0xFF, 0xFF}, {0xFF, 0x07}},
      {8, 5, 0xF8000000u, {0x00, 0x00}, {0x00, 0xF8}},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 2> bytes = c.before;
    coder->output = bytes.data();
    coder->bitPosition = c.position;
    coder->accumulator = c.accumulator;
    coder->writeBits(c.n);
    EXPECT_EQ(bytes, c.after) << c.position << "/" << c.n;
    EXPECT_EQ(coder->bitPosition, c.position + c.n);
    EXPECT_EQ(coder->accumulator,
              static_cast<std::uint32_t>(static_cast<std::uint64_t>(c.accumulator) << c.n));
  }
}

TEST(WriteBits, ThirtyTwoBitsAtAnOffset) {
  auto coder = newCoder();
  std::uint8_t bytes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  coder->output = bytes;
  coder->bitPosition = 4;
  coder->accumulator = 0x12345678u;
  coder->writeBits(32);
  const std::uint8_t expected[6] = {0xF1, 0x23, 0x45, 0x67, 0x8F, 0xFF};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 6));
  EXPECT_EQ(coder->accumulator, 0u);
}

// Copies with source and destination offsets, compared against a bit-by-bit
// model, with guard bytes on both sides of the destination.
void expectCopy(SegmentCoder& coder, const std::vector<std::uint8_t>& source, int sourceBit,
                std::vector<std::uint8_t> destination, int destinationBit, int count) {
  std::vector<std::uint8_t> model = destination;
  for (int i = 0; i < count; ++i) {
    const int d = destinationBit + i;
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (d & 7));
    model[d >> 3] = static_cast<std::uint8_t>(
        bitAt(source.data(), sourceBit + i) ? model[d >> 3] | mask : model[d >> 3] & ~mask);
  }
  EXPECT_EQ(coder.copyBits(source.data(), sourceBit, destination.data(), destinationBit, count), 1);
  ASSERT_EQ(destination, model) << "source bit " << sourceBit << ", destination bit "
                                << destinationBit << ", count " << count;
  EXPECT_EQ(coder.output, destination.data());
  EXPECT_EQ(coder.bitPosition, destinationBit + count);
}

TEST(CopyBits, Examples) {
  auto coder = newCoder();
  const std::vector<std::uint8_t> ones(16, 0xFF), zeros(16, 0x00);
  std::vector<std::uint8_t> area(14, 0x00);
  // Two bits, source offset 5, destination offset 3.
  expectCopy(*coder, ones, 5, std::vector<std::uint8_t>(2, 0x00), 3, 2);
  expectCopy(*coder, zeros, 5, std::vector<std::uint8_t>(2, 0xFF), 3, 2);
  // Zero bits change nothing at any offsets.
  for (int s = 0; s < 16; ++s) {
    for (int d = 0; d < 16; ++d) expectCopy(*coder, ones, s, std::vector<std::uint8_t>(4, 0), d, 0);
  }
  // A whole 112-bit area, and 100 bits that keep the last 12.
  Rng rng(7);
  std::vector<std::uint8_t> source(14);
  for (auto& b : source) b = static_cast<std::uint8_t>(rng.next());
  std::vector<std::uint8_t> full(14, 0xA5);
  coder->copyBits(source.data(), 0, full.data(), 0, 112);
  EXPECT_EQ(full, source);
  std::vector<std::uint8_t> partial(14, 0xA5);
  coder->copyBits(source.data(), 0, partial.data(), 0, 100);
  EXPECT_EQ(0, std::memcmp(partial.data(), source.data(), 12));
  EXPECT_EQ(partial[12], (source[12] & 0xF0) | 0x05);
  EXPECT_EQ(partial[13], 0xA5);
}

TEST(CopyBits, RandomAgainstBitModel) {
  auto coder = newCoder();
  Rng rng(20261224);
  for (int trial = 0; trial < 5000; ++trial) {
    std::vector<std::uint8_t> source(120), destination(124);
    for (auto& b : source) b = static_cast<std::uint8_t>(rng.next());
    for (auto& b : destination) b = static_cast<std::uint8_t>(rng.next());
    const int count = trial % 4 == 0 ? rng.range(0, 40) : rng.range(0, 900);
    const int sourceBit = rng.range(0, 960 - count);
    // Destination stays clear of the two guard bytes at either end.
    const int destinationBit = rng.range(16, 960 - count);
    expectCopy(*coder, source, sourceBit, destination, destinationBit, count);
  }
}

TEST(BlockBitBuffer, NumberedByMacroblockAndBlock) {
  auto coder = newCoder();
  EXPECT_EQ(coder->blockBitBuffer(0, 0), coder->blockBitBuffers[0].bytes);
  EXPECT_EQ(coder->blockBitBuffer(3, 5), coder->blockBitBuffers[23].bytes);
  EXPECT_EQ(coder->blockBitBuffer(4, 5), coder->blockBitBuffers[29].bytes);
}

}  // namespace
}  // namespace kelodv
