// Every x86 routine the kernel table can install, and the processor
// identification behind kernels/cpu_features.cpp. This folder is compiled
// only for x86 targets, each file with the target flags of its suffix
// (_sse2, _avx2, _avx512, _bmi2; _x86 for the base set): the _x86 files on
// every x86 target, the others with KELODV_X86_KERNELS on. Nothing with a
// wider suffix may be called before the table has checked the processor for
// that suffix.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kernels/kernel_table.h"

namespace kelodv {

struct ColorSetup;
struct CpuIdExtended;

// Identification (cpu_probe_x86.cpp): the instruction's vendor and feature
// words (false without the instruction), the words of the wide tiers with
// XGETBV's, and instructions of each set run under a guard that turns their
// fault into false.
bool readCpuIdX86(std::uint32_t* features, std::uint32_t* extendedFeatures, char vendor[13]);
void readCpuIdExtendedX86(CpuIdExtended* out);
bool runsWithoutFaultX86(void (*probe)());
void mmxProbeX86();
void sseProbeX86();
void sse2ProbeX86();

// Decode output (outputMacroblock*): same call and same pixels as
// outputMacroblockReference at every scale; the control bits that limit the
// blocks hand the macroblock to the reference. 4 = 4-byte slots, 2 = 2-byte.
std::remove_pointer_t<OutputMacroblockFn> outputMacroblock4Sse2, outputMacroblock2Sse2,
    outputMacroblock4Avx2, outputMacroblock2Avx2, outputMacroblock4Avx512, outputMacroblock2Avx512;

// outputMacroblockPair*Full: the two macroblocks' chroma blocks transformed
// in one pass.
std::remove_pointer_t<OutputMacroblockPairFn> outputMacroblockPair4Avx512,
    outputMacroblockPair2Avx512;

// inverseTransforms: the reference's samples exactly, on any coefficients.
std::remove_pointer_t<InverseTransformsFn> inverseTransformsSse2, inverseTransformsAvx2,
    inverseTransformsAvx512;
// The SSE2 output built on any such transform: the wider routines keep its
// pixel placement.
void outputMacroblock2WithSse2(InverseTransformsFn transforms, const std::int16_t* blocks,
                               ColorSetup* cs, std::uint8_t* dst, std::uint32_t blockModes,
                               std::int32_t edge);
void outputMacroblock4WithSse2(InverseTransformsFn transforms, const std::int16_t* blocks,
                               ColorSetup* cs, std::uint8_t* dst, std::uint32_t blockModes,
                               std::int32_t edge);
// The outputs with AVX2 placement (and colour conversion) at full size,
// sixteen pixels per pass; reduced sizes keep the SSE2 placement. For the
// AVX2 and wider tiers.
void outputMacroblock2WithAvx2(InverseTransformsFn transforms, const std::int16_t* blocks,
                               ColorSetup* cs, std::uint8_t* dst, std::uint32_t blockModes,
                               std::int32_t edge);
void outputMacroblock4WithAvx2(InverseTransformsFn transforms, const std::int16_t* blocks,
                               ColorSetup* cs, std::uint8_t* dst, std::uint32_t blockModes,
                               std::int32_t edge);

// clearSegmentBlocks with 16-byte stores, on processors with MMX and SSE;
// and with a byte-string store, for AMD's extended MMX. Both prefetch the
// segment's 400 bytes past the cache. A buffer that is not 16-byte aligned
// or a length that is not a multiple of 32 still clears correctly.
void clearSegmentBlocksSse(void* buffer, std::int32_t byteCount, const std::uint8_t* segment);
void clearSegmentBlocksByteString(void* buffer, std::int32_t byteCount,
                                  const std::uint8_t* segment);
// The same with 32-byte stores, for the AVX2 tier.
void clearSegmentBlocksAvx2(void* buffer, std::int32_t byteCount, const std::uint8_t* segment);

// smoothMacroblockSeams: the reference's bytes exactly, 2- and 4-byte pixels.
void smoothMacroblockSeamsSse2(const ColorSetup* cs, std::uint8_t* base);
void smoothMacroblockSeamsAvx2(const ColorSetup* cs, std::uint8_t* base);
void smoothMacroblockSeamsAvx512(const ColorSetup* cs, std::uint8_t* base);
// expandDeferredSeamPixels: the reference's bytes exactly.
void expandDeferredSeamPixelsSse2(const ColorSetup* cs, std::uint8_t* base);
void expandDeferredSeamPixelsAvx2(const ColorSetup* cs, std::uint8_t* base);
void expandDeferredSeamPixelsAvx512(const ColorSetup* cs, std::uint8_t* base);

// finishFrame with a store fence, which both conditions of the 64-bit tier
// provide: the frame's stores are ordered before the caller reads it.
void finishFrameStoreFence();

// Encode input (inputMacroblock): may differ from the reference by one unit
// per coefficient; makes the same mode decision and writes the activity even
// when the mode is forced.
void inputMacroblockSse2(const std::uint8_t* src, ColorSetup* cs, std::int32_t edge,
                         std::int16_t* blocks, std::int32_t* dctModes,
                         LargeCoefficientCount* largeCoefficientCounts,
                         std::int32_t* blockActivities);

// createSegmentCoder: the fast coder with its decode built for the AVX2 tier
// (BMI2 shifts) and for the AVX-512 tier, and with VBMI the home areas in
// lock step; the same coefficients on any input.
SegmentCoder* createFastSegmentCoderAvx2(std::int32_t rate);
SegmentCoder* createFastSegmentCoderAvx512(std::int32_t rate);
SegmentCoder* createFastSegmentCoderAvx512Vbmi(std::int32_t rate);

// The SSE2 encode input with every forward transform done by
// `transformPair`, two blocks of one mode per pass (a block without a
// partner of its mode is passed as both): rows of each block (8 x 8 samples less the
// level shift, 16-byte aligned) in, weighted coefficients in scan order and
// the counts of AC magnitudes above 255 out (fine: in quarters, as
// ColorSetup::encodeFractionBits asks). The wider routines keep its colour
// read and mode decision.
using TransformPairFn = void (*)(const std::int16_t* rowsA, const std::int16_t* rowsB, bool field,
                                 bool fine, std::int16_t* outA, std::int16_t* outB,
                                 std::int32_t counts[2]);
void inputMacroblockWithSse2(TransformPairFn transformPair, const std::uint8_t* src, ColorSetup* cs,
                             std::int32_t edge, std::int16_t* blocks, std::int32_t* dctModes,
                             LargeCoefficientCount* largeCoefficientCounts,
                             std::int32_t* blockActivities);
void inputMacroblockAvx2(const std::uint8_t* src, ColorSetup* cs, std::int32_t edge,
                         std::int16_t* blocks, std::int32_t* dctModes,
                         LargeCoefficientCount* largeCoefficientCounts,
                         std::int32_t* blockActivities);
// inputPlanarMacroblock reading the planes directly: the coefficients, modes
// and counts of the same level's inputMacroblock on the staged lines.
std::remove_pointer_t<InputPlanarMacroblockFn> inputPlanarMacroblockSse2, inputPlanarMacroblockAvx2,
    inputPlanarMacroblockAvx512;
void inputPlanarMacroblockWithSse2(TransformPairFn transformPair, const PlanarRows* rows,
                                   std::int32_t pairsPerChroma, ColorSetup* cs, std::int32_t edge,
                                   std::int16_t* blocks, std::int32_t* dctModes,
                                   LargeCoefficientCount* largeCoefficientCounts,
                                   std::int32_t* blockActivities);
// The stages of the SSE2 input after reading: the flat test and the
// transforms of the blocks' shifted samples in rows (8 rows of 8, 16-aligned)
// under the modes and activities given.
void finishMacroblockSse2(TransformPairFn transformPair, const std::int16_t (*rows)[64],
                          const ColorSetup* cs, std::int16_t* blocks, const std::int32_t* dctModes,
                          LargeCoefficientCount* largeCoefficientCounts,
                          const std::int32_t* blockActivities);
// The planar input with the given transform, reading two blocks at a time
// where their rows lie side by side (not at a 4:1:1 edge, all six blocks,
// chroma at the picture's own spacing).
void inputPlanarMacroblockWithAvx2(TransformPairFn transformPair, const PlanarRows* rows,
                                   std::int32_t pairsPerChroma, ColorSetup* cs, std::int32_t edge,
                                   std::int16_t* blocks, std::int32_t* dctModes,
                                   LargeCoefficientCount* largeCoefficientCounts,
                                   std::int32_t* blockActivities);
// The AVX2 routine's coefficients exactly, placed in scan order by permutes.
void inputMacroblockAvx512(const std::uint8_t* src, ColorSetup* cs, std::int32_t edge,
                           std::int16_t* blocks, std::int32_t* dctModes,
                           LargeCoefficientCount* largeCoefficientCounts,
                           std::int32_t* blockActivities);

// quantiseBlock: the reference's magnitudes and figures exactly.
QuantiseFigures quantiseBlockSse2(const std::int16_t* coefficients, const std::int32_t shift[4],
                                  std::uint8_t magnitude[64], std::uint64_t* nonzero);
QuantiseFigures quantiseBlockAvx2(const std::int16_t* coefficients, const std::int32_t shift[4],
                                  std::uint8_t magnitude[64], std::uint64_t* nonzero);
QuantiseFigures quantiseBlockAvx512(const std::int16_t* coefficients, const std::int32_t shift[4],
                                    std::uint8_t magnitude[64], std::uint64_t* nonzero);

// interleavePlanar: the reference's bytes exactly.
void interleavePlanarSse2(const PlanarRows* rows, std::int32_t lines, std::int32_t pairs,
                          std::int32_t pairsPerChroma, std::uint8_t* dst, std::ptrdiff_t dstStride);

// rdBlockTables: the reference's tables exactly.
void rdBlockTablesSse2(const std::int16_t* coefficients, std::int32_t mode,
                       std::int32_t fractionBits, const std::uint16_t offset[kRdShifts],
                       const RdTableSetup* setup, RdBlockTables* tables);
void rdBlockTablesAvx2(const std::int16_t* coefficients, std::int32_t mode,
                       std::int32_t fractionBits, const std::uint16_t offset[kRdShifts],
                       const RdTableSetup* setup, RdBlockTables* tables);
void rdBlockTablesAvx512Vbmi(const std::int16_t* coefficients, std::int32_t mode,
                             std::int32_t fractionBits, const std::uint16_t offset[kRdShifts],
                             const RdTableSetup* setup, RdBlockTables* tables);

// rdLeastCosts: the reference's totals and classes exactly.
void rdLeastCostsSse2(const RdTableSetup* setup, const double (*cost)[kRdMaxSets], double total[16],
                      std::uint8_t (*blockClass)[16], RdQnoSums* sums, RdLeastChoice* least);
void rdLeastCostsAvx2(const RdTableSetup* setup, const double (*cost)[kRdMaxSets], double total[16],
                      std::uint8_t (*blockClass)[16], RdQnoSums* sums, RdLeastChoice* least);
void rdLeastCostsAvx512(const RdTableSetup* setup, const double (*cost)[kRdMaxSets],
                        double total[16], std::uint8_t (*blockClass)[16], RdQnoSums* sums,
                        RdLeastChoice* least);

// findAreaPeaks: the reference's peaks exactly.
void findAreaPeaksSse2(const std::int16_t* blocks, AreaPeaks* peaks);
void findAreaPeaksAvx2(const std::int16_t* blocks, AreaPeaks* peaks);

}  // namespace kelodv
