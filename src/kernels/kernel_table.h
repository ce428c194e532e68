// The process-wide table through which the frame drivers reach every pixel
// kernel. selectKernels() fills it with the reference kernels and then lets
// the processor's features upgrade individual slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/dv_sizes.h"

namespace kelodv {

struct ColorSetup;
class SegmentCoder;

// Largest AC magnitude of a block in areas 0..3.
struct AreaPeaks {
  std::int32_t peak[4];
};

// Per block of the encode input: first int32 counts AC magnitudes above 255.
struct LargeCoefficientCount {
  std::int32_t count;
  std::int32_t unused;
};
static_assert(sizeof(LargeCoefficientCount) == 8);

using ClearSegmentBlocksFn = void (*)(void* buffer, std::int32_t byteCount,
                                      const std::uint8_t* segment);
using SmoothMacroblockSeamsFn = void (*)(const ColorSetup* cs, std::uint8_t* base);
using ExpandDeferredSeamPixelsFn = void (*)(const ColorSetup* cs, std::uint8_t* base);
using FinishFrameFn = void (*)();
// blocks: the macroblock's six blocks (Y0..Y3, Cr, Cb) in scan order.
using OutputMacroblockFn = void (*)(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dst,
                                    std::uint32_t blockModes, std::int32_t edge);
// Two macroblocks whose blocks follow each other (A's six, then B's; bits
// 0-5 of blockModes A's, 6-11 B's): the pixels two calls of the size's
// OutputMacroblockFn give. Lets a routine transform blocks of both in one
// pass.
using OutputMacroblockPairFn = void (*)(const std::int16_t* blocks, ColorSetup* cs,
                                        std::uint8_t* dstA, std::uint8_t* dstB,
                                        std::uint32_t blockModes, std::int32_t edgeA,
                                        std::int32_t edgeB);
using InputMacroblockFn = void (*)(const std::uint8_t* src, ColorSetup* cs, std::int32_t edge,
                                   std::int16_t* blocks, std::int32_t* dctModes,
                                   LargeCoefficientCount* largeCoefficientCounts,
                                   std::int32_t* blockActivities);
// Classic quantisation of one block in scan order by its shift per area:
// magnitudes (0 at the DC, at most 255; the array 16-byte aligned) and
// their nonzero bits out.
struct QuantiseFigures {
  std::int32_t nonzeroCount;     // AC coefficients that were not zero
  std::int32_t zeroedMagnitude;  // sum of the magnitudes quantised to zero
};
using QuantiseBlockFn = QuantiseFigures (*)(const std::int16_t* coefficients,
                                            const std::int32_t shift[4], std::uint8_t magnitude[64],
                                            std::uint64_t* nonzero);
// One macroblock of a planar picture (the first `lines` rows of each plane,
// at most 16) interleaved into 2-byte input lines Y0 Cb Y1 Cr, `pairs`
// pixel pairs per line: pair p takes chroma sample p / pairsPerChroma
// (1 or 2) of its rows.
struct PlanarRows {
  const std::uint8_t* y[16];
  const std::uint8_t* cb[16];
  const std::uint8_t* cr[16];
};
using InterleavePlanarFn = void (*)(const PlanarRows* rows, std::int32_t lines, std::int32_t pairs,
                                    std::int32_t pairsPerChroma, std::uint8_t* dst,
                                    std::ptrdiff_t dstStride);
// Rate-distortion tables of one block in one DCT mode: its AC magnitudes
// quantised at every shift 0..5 after adding offset[shift] (below the step,
// 2^(shift + fractionBits)), clamped to 255, and per step set the exact
// bits of its code (pairs and end of block) and its loss, the weighted sum
// of squared errors. fractionBits: 0 for whole coefficients, or
// kFineFractionBits (kernels/fdct.h) for quarters rounded down, whose
// magnitudes round down too (-c - 1 for negative c) and whose squared
// errors are taken from the middle of their quarter, less a constant:
// (e + 1/2)^2 - 1/4 = e (e + 1).
inline constexpr int kRdShifts = 6;
inline constexpr int kRdMaxSets = 18;
// The constant tables the routine reads.
struct RdTableSetup {
  std::uint8_t pairBits[63][256];  // code length of (run, amplitude 1..255); 0 at amplitude 0
  std::int32_t weight[2][64];      // loss weight per scan index and mode
  // The same, below 2^10, as 16-bit numbers: one row per area, 0 elsewhere.
  alignas(64) std::int16_t areaWeight[2][4][64];
  std::uint8_t setShift[kRdMaxSets][4];  // shift of areas 0..3 per step set
  std::int32_t setCount;                 // at most 16
  // The same by area, sets side by side (0 past setCount).
  alignas(32) std::int32_t setShiftLanes[4][16];
  std::uint64_t areaMask[4];  // scan indices of each area
  // Step set of each (class, QNO): QNOs side by side.
  alignas(16) std::uint8_t classSets[4][16];
};
struct RdBlockTables {
  alignas(64) std::uint8_t magnitude[kRdShifts][64];  // index 0 is 0
  std::uint64_t nonzero[kRdShifts];                   // bit k: magnitude[.][k] != 0
  std::int32_t rate[kRdMaxSets];
  std::int64_t loss[kRdMaxSets];
};
using RdBlockTablesFn = void (*)(const std::int16_t* coefficients, std::int32_t mode,
                                 std::int32_t fractionBits, const std::uint16_t offset[kRdShifts],
                                 const RdTableSetup* setup, RdBlockTables* tables);
// The rates and losses of a macroblock's six blocks per step set, and their
// sums per QNO over each block's class of least cost.
struct RdQnoSums {
  const std::int32_t* rate[6];
  const std::int64_t* loss[6];
  std::int64_t rateSum[16];
  std::int64_t lossSum[16];
};
// The QNO of least total (the lowest on ties) and its blocks' classes.
struct RdLeastChoice {
  std::int32_t qno;
  std::uint8_t blockClass[6];
};
// For a macroblock's six blocks' costs per step set (set numbers below 16;
// sets past the setup's count are not read), each unless null: total[qno],
// the sum of the blocks' least costs over the classes at that QNO,
// blockClass[b][qno], the class giving block b's, the lowest on ties, the
// sums of the rates and losses of those classes, and the choice of least
// total. Sums of costs run in block order, so that every routine gives the
// same doubles.
using RdLeastCostsFn = void (*)(const RdTableSetup* setup, const double (*cost)[kRdMaxSets],
                                double total[16], std::uint8_t (*blockClass)[16], RdQnoSums* sums,
                                RdLeastChoice* least);
// inputMacroblock for a planar picture: the macroblock whose staged lines
// interleavePlanar(rows, lines, pairs, pairsPerChroma) would write, with the
// results inputMacroblock gives for those lines at the same level. Routines
// that read the planes directly leave staging (stagingStride bytes a line,
// `lines` of them) alone; the reference stages there.
using InputPlanarMacroblockFn = void (*)(const PlanarRows* rows, std::int32_t lines,
                                         std::int32_t pairs, std::int32_t pairsPerChroma,
                                         std::uint8_t* staging, std::ptrdiff_t stagingStride,
                                         ColorSetup* cs, std::int32_t edge, std::int16_t* blocks,
                                         std::int32_t* dctModes,
                                         LargeCoefficientCount* largeCoefficientCounts,
                                         std::int32_t* blockActivities);
// blocks: a segment's kSegmentBlocks blocks in scan order.
using FindAreaPeaksFn = void (*)(const std::int16_t* blocks, AreaPeaks* peaks);
// The six inverse transforms of a macroblock (blocks as OutputMacroblockFn
// takes them, bit b of blockModes set for 2-4-8): samples at 64 x level +
// offset, rows of eight, as inverseTransform88/248 (kernels/idct.h) give.
struct alignas(64) BlockSamples {
  std::int32_t s[8][8];
};
using InverseTransformsFn = void (*)(const std::int16_t* blocks, std::uint32_t blockModes,
                                     std::int32_t offset, BlockSamples samples[6]);
// nullptr when memory runs out.
using CreateSegmentCoderFn = SegmentCoder* (*)(std::int32_t rate);

struct KernelTable {
  bool selected;
  ClearSegmentBlocksFn clearSegmentBlocks;
  SmoothMacroblockSeamsFn smoothMacroblockSeams;
  FinishFrameFn finishFrame;
  OutputMacroblockFn outputMacroblock4Half;
  OutputMacroblockFn outputMacroblock4Full;
  OutputMacroblockFn outputMacroblock2Quarter;
  OutputMacroblockFn outputMacroblock2Half;
  OutputMacroblockFn outputMacroblock2Full;
  InputMacroblockFn inputMacroblock;
  InterleavePlanarFn interleavePlanar;
  InputPlanarMacroblockFn inputPlanarMacroblock;
  FindAreaPeaksFn findAreaPeaks;
  QuantiseBlockFn quantiseBlock;
  RdBlockTablesFn rdBlockTables;
  RdLeastCostsFn rdLeastCosts;
  ExpandDeferredSeamPixelsFn expandDeferredSeamPixels;
  InverseTransformsFn inverseTransforms;
  OutputMacroblockPairFn outputMacroblockPair4Full;
  OutputMacroblockPairFn outputMacroblockPair2Full;
  CreateSegmentCoderFn createSegmentCoder;
};

extern KernelTable Kernels;

// Fills Kernels the first time (detecting the processor features); later
// calls do nothing.
void selectKernels();

// Reference kernels (always built, so that accelerated ones can be checked).
void clearSegmentBlocksReference(void* buffer, std::int32_t byteCount, const std::uint8_t* segment);
void smoothMacroblockSeamsReference(const ColorSetup* cs, std::uint8_t* base);
void finishFrameReference();
// After the seam post-pass, when it met full-range 4-byte output: expands
// the pixels the output kernels left at video levels (kernels/rgb_levels.h).
void expandDeferredSeamPixelsReference(const ColorSetup* cs, std::uint8_t* base);
void outputMacroblockReference(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dst,
                               std::uint32_t blockModes, std::int32_t edge);
void inputMacroblockReference(const std::uint8_t* src, ColorSetup* cs, std::int32_t edge,
                              std::int16_t* blocks, std::int32_t* dctModes,
                              LargeCoefficientCount* largeCoefficientCounts,
                              std::int32_t* blockActivities);
void interleavePlanarReference(const PlanarRows* rows, std::int32_t lines, std::int32_t pairs,
                               std::int32_t pairsPerChroma, std::uint8_t* dst,
                               std::ptrdiff_t dstStride);
void inputPlanarMacroblockReference(const PlanarRows* rows, std::int32_t lines, std::int32_t pairs,
                                    std::int32_t pairsPerChroma, std::uint8_t* staging,
                                    std::ptrdiff_t stagingStride, ColorSetup* cs, std::int32_t edge,
                                    std::int16_t* blocks, std::int32_t* dctModes,
                                    LargeCoefficientCount* largeCoefficientCounts,
                                    std::int32_t* blockActivities);
void inverseTransformsReference(const std::int16_t* blocks, std::uint32_t blockModes,
                                std::int32_t offset, BlockSamples samples[6]);
void findAreaPeaksReference(const std::int16_t* blocks, AreaPeaks* peaks);
// segment/encode/block_coding_fast.cpp
QuantiseFigures quantiseBlockReference(const std::int16_t* coefficients,
                                       const std::int32_t shift[4], std::uint8_t magnitude[64],
                                       std::uint64_t* nonzero);
// segment/encode/rd_tables.cpp
void rdBlockTablesReference(const std::int16_t* coefficients, std::int32_t mode,
                            std::int32_t fractionBits, const std::uint16_t offset[kRdShifts],
                            const RdTableSetup* setup, RdBlockTables* tables);
void rdLeastCostsReference(const RdTableSetup* setup, const double (*cost)[kRdMaxSets],
                           double total[16], std::uint8_t (*blockClass)[16], RdQnoSums* sums,
                           RdLeastChoice* least);
// The portable coder, and the one reading the stream through 64-bit windows
// (segment/decode/segment_coder.cpp).
SegmentCoder* createPortableSegmentCoder(std::int32_t rate);
SegmentCoder* createFastSegmentCoder(std::int32_t rate);

}  // namespace kelodv
