// The object that turns one video segment (five compressed macroblocks in
// five DIF blocks) into coefficient blocks and back. The decode operations
// live in segment/decode, the encode operations in segment/encode.
#pragma once

#include <cstdint>

#include "common/allocation.h"
#include "kernels/kernel_table.h"

namespace kelodv {

inline constexpr int kBlockBitBufferBytes = 880;

struct BlockBitBuffer {
  std::uint8_t bytes[kBlockBitBufferBytes];
};

struct MacroblockCodingState {
  std::int32_t blockClass[kBlocksPerMacroblock];
  std::int32_t sta;
  std::int32_t qno;
};

// Figures of one block coding or count.
struct BlockCodeResult {
  std::int32_t acBits;  // AC code bits + 4 end-of-block bits, header excluded
  std::int32_t nonzeroCount;
  std::int32_t zeroedMagnitude;
};

// What a checked segment decode found, per block and per macroblock (the
// union of its blocks). A well-formed segment gives no code past 63 and no
// block without an end.
inline constexpr std::uint8_t kSegmentCodePast63 = 1;    // a code named a coefficient past 63
inline constexpr std::uint8_t kSegmentNoEnd = 2;         // a block found no end of block
inline constexpr std::uint8_t kSegmentSharedBits = 4;    // a block read the segment's free bits
inline constexpr std::uint8_t kSegmentContinued = 8;     // a block went on beyond its home area
inline constexpr std::uint8_t kSegmentFaultAtHome = 16;  // a code past 63 in the home area
struct SegmentCheck {
  std::uint8_t macroblock[5];
  std::uint8_t block[kSegmentBlocks];
  // Scan index at which each block's home area left off (64 when the block
  // ended there): what it holds from its own area alone.
  std::uint8_t homeEnd[kSegmentBlocks];
};

class SegmentCoder : public HookedAllocation {
 public:
  explicit SegmentCoder(std::int32_t rate);

  // Virtual operations, in slot order.
  virtual void decodeVideoSegment(const std::uint8_t* segment, std::int16_t* coefficients,
                                  std::uint32_t* modeWord) const;
  virtual ~SegmentCoder();
  virtual void findAreaPeaks(const std::int16_t* blocks, AreaPeaks* peaks) const;
  virtual void encodeVideoSegment(std::uint8_t* destination, const std::int16_t* blocks,
                                  const std::int32_t* dctModes, std::int32_t budget,
                                  const LargeCoefficientCount* largeCoefficientCounts,
                                  const std::int32_t* blockActivities);
  virtual BlockCodeResult codeBlock(std::int32_t blockIndex, std::int32_t qno,
                                    std::int32_t blockClass, const std::int16_t* coefficients,
                                    std::int32_t mode);
  virtual BlockCodeResult countBlockBits(const std::int16_t* coefficients, std::int32_t qno,
                                         std::int32_t blockClass, std::int32_t mode) const;
  // Beyond the slots above: the same decode, reporting what it found. Every
  // coder gives the same coefficients, mode word and check on any input.
  virtual void decodeVideoSegmentChecked(const std::uint8_t* segment, std::int16_t* coefficients,
                                         std::uint32_t* modeWord, SegmentCheck* check) const;

  void setRate(std::int32_t rate);

  // Encoder operations shared by both classes (segment/encode).
  void classifySegment(const LargeCoefficientCount* largeCoefficientCounts,
                       const std::int32_t* blockActivities,
                       std::int32_t qnoOut[kMacroblocksPerSegment],
                       std::int32_t classOut[kSegmentBlocks], const AreaPeaks* peaks);
  void recodeBlock(std::int32_t macroblock, std::int32_t block, const std::int16_t* coefficients,
                   std::int32_t mode);
  int packSegment(std::uint8_t* destination);

  // Bit writer (segment/encode).
  std::uint8_t* blockBitBuffer(std::int32_t macroblock, std::int32_t block);
  void writeBits(int n);
  int copyBits(const std::uint8_t* source, std::int32_t sourceBit, std::uint8_t* destination,
               std::int32_t destinationBit, std::int32_t count);

  // Members, in declaration order.
  BlockBitBuffer blockBitBuffers[kSegmentBlocks];
  MacroblockCodingState macroblockStates[kMacroblocksPerSegment];
  std::uint8_t areaHasRoom[kSegmentBlocks];
  std::uint8_t blockComplete[kSegmentBlocks];
  std::int32_t areaFill[kSegmentBlocks];
  std::int32_t bitsPlaced[kSegmentBlocks];
  std::int32_t blockBitCount[kSegmentBlocks];
  const std::int32_t* areaStarts;
  const std::int32_t* areaSizes;
  std::uint8_t hasLargeCoefficient[kSegmentBlocks];
  std::int32_t blocksPerMacroblock;
  std::int32_t areasPerMacroblock;
  std::int32_t rate;
  // BitWriter state.
  std::uint32_t accumulator;
  std::uint8_t* output;
  std::int32_t bitPosition;
  std::int32_t accumulatorWidth;
  std::int32_t pendingBits;
};

// Same results through 64-bit bit windows; selected on processors whose
// features the factory asks for.
class FastSegmentCoder : public SegmentCoder {
 public:
  explicit FastSegmentCoder(std::int32_t rate) : SegmentCoder(rate) {}

  void decodeVideoSegment(const std::uint8_t* segment, std::int16_t* coefficients,
                          std::uint32_t* modeWord) const override;
  ~FastSegmentCoder() override;
  void findAreaPeaks(const std::int16_t* blocks, AreaPeaks* peaks) const override;
  void encodeVideoSegment(std::uint8_t* destination, const std::int16_t* blocks,
                          const std::int32_t* dctModes, std::int32_t budget,
                          const LargeCoefficientCount* largeCoefficientCounts,
                          const std::int32_t* blockActivities) override;
  BlockCodeResult codeBlock(std::int32_t blockIndex, std::int32_t qno, std::int32_t blockClass,
                            const std::int16_t* coefficients, std::int32_t mode) override;
  BlockCodeResult countBlockBits(const std::int16_t* coefficients, std::int32_t qno,
                                 std::int32_t blockClass, std::int32_t mode) const override;
  void decodeVideoSegmentChecked(const std::uint8_t* segment, std::int16_t* coefficients,
                                 std::uint32_t* modeWord, SegmentCheck* check) const override;

  void recodeBlockFast(std::int32_t macroblock, std::int32_t block,
                       const std::int16_t* coefficients, std::int32_t mode);
  int packSegmentFast(std::uint8_t* destination);
};

// The coder the kernel table's createSegmentCoder slot holds; nullptr before
// the table is chosen or when memory runs out.
SegmentCoder* createSegmentCoder(std::int32_t rate);

}  // namespace kelodv
