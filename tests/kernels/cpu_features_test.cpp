#include "kernels/cpu_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>

#include "kernels/kernel_names.h"
#include "kernels/kernel_table.h"

namespace kelodv {
namespace {

constexpr std::uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;
constexpr std::uint32_t kAmdExtendedMmx = 1u << 22;

CpuProbe probe(bool identification, const char* vendor, std::uint32_t features,
               std::uint32_t extended, bool mmx, bool sse, bool sse2) {
  CpuProbe p{};
  p.hasIdentification = identification;
  std::memcpy(p.vendor, vendor, std::min<std::size_t>(std::strlen(vendor), 12));
  p.features = features;
  p.extendedFeatures = extended;
  p.mmxRuns = mmx;
  p.sseRuns = sse;
  p.sse2Runs = sse2;
  return p;
}

// Every test describes its own processor; the real one comes back afterwards
// for the other tests of the program.
class CpuFeaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wasSelected_ = Kernels.selected;
    resetCpuFeaturesForTesting();
  }
  void TearDown() override {
    setCpuProbeOverride(nullptr);
    setCpuFeatureMask(kCpuFeatureAll);
    resetCpuFeaturesForTesting();
    if (wasSelected_) selectKernels();
  }
  void selectFor(const CpuProbe& p) {
    setCpuProbeOverride(&p);
    selectKernels();
  }

 private:
  bool wasSelected_ = false;
};

using Names = std::array<const char*, kKernelSlotCount>;
const Names kReferenceSet = {"clearSegmentBlocksReference",    "smoothMacroblockSeamsReference",
                             "finishFrameReference",           "outputMacroblockReference",
                             "outputMacroblockReference",      "outputMacroblockReference",
                             "outputMacroblockReference",      "outputMacroblockReference",
                             "inputMacroblockReference",       "interleavePlanarReference",
                             "inputPlanarMacroblockReference", "findAreaPeaksReference",
                             "quantiseBlockReference",         "rdBlockTablesReference",
                             "rdLeastCostsReference",          "expandDeferredSeamPixelsReference",
                             "inverseTransformsReference",     "outputMacroblockPairReference",
                             "outputMacroblockPairReference",  "SegmentCoder"};
const Names kExtendedMmxSet = {"clearSegmentBlocksByteString",
                               "smoothMacroblockSeamsMmx",
                               "finishFrameStoreFence",
                               "outputMacroblock4HalfMmx",
                               "outputMacroblock4FullMmx",
                               "outputMacroblock2QuarterMmx",
                               "outputMacroblock2HalfMmx",
                               "outputMacroblock2FullMmx",
                               "inputMacroblockMmx",
                               "interleavePlanarReference",
                               "inputPlanarMacroblockReference",
                               "findAreaPeaksReference",
                               "quantiseBlockReference",
                               "rdBlockTablesReference",
                               "rdLeastCostsReference",
                               "expandDeferredSeamPixelsReference",
                               "inverseTransformsReference",
                               "outputMacroblockPairReference",
                               "outputMacroblockPairReference",
                               "FastSegmentCoder"};
const Names kSseSet = {"clearSegmentBlocksSse",
                       "smoothMacroblockSeamsMmx",
                       "finishFrameStoreFence",
                       "outputMacroblock4HalfMmx",
                       "outputMacroblock4FullMmx",
                       "outputMacroblock2QuarterMmx",
                       "outputMacroblock2HalfMmx",
                       "outputMacroblock2FullMmx",
                       "inputMacroblockMmx",
                       "interleavePlanarReference",
                       "inputPlanarMacroblockReference",
                       "findAreaPeaksReference",
                       "quantiseBlockReference",
                       "rdBlockTablesReference",
                       "rdLeastCostsReference",
                       "expandDeferredSeamPixelsReference",
                       "inverseTransformsReference",
                       "outputMacroblockPairReference",
                       "outputMacroblockPairReference",
                       "FastSegmentCoder"};
const Names kSse2Set = {"clearSegmentBlocksSse",     "smoothMacroblockSeamsSse2",
                        "finishFrameStoreFence",     "outputMacroblock4Sse2",
                        "outputMacroblock4Sse2",     "outputMacroblock2Sse2",
                        "outputMacroblock2Sse2",     "outputMacroblock2Sse2",
                        "inputMacroblockSse2",       "interleavePlanarSse2",
                        "inputPlanarMacroblockSse2", "findAreaPeaksSse2",
                        "quantiseBlockSse2",         "rdBlockTablesSse2",
                        "rdLeastCostsSse2",          "expandDeferredSeamPixelsSse2",
                        "inverseTransformsSse2",     "outputMacroblockPair4Sse2",
                        "outputMacroblockPair2Sse2", "FastSegmentCoder"};

TEST_F(CpuFeaturesTest, ProcessorCasesChooseTheirKernelSets) {
  const struct {
    const char* what;
    CpuProbe probe;
    bool mmx, sse, sse2, amd;
    const Names* set;
  } cases[] = {
      {"no identification instruction",
       probe(false, "GenuineIntel", kMmx | kSse | kSse2, 0, true, true, true), false, false, false,
       false, &kReferenceSet},
      {"SSE reported but faulting", probe(true, "GenuineIntel", kMmx | kSse, 0, true, false, false),
       true, false, false, false, &kReferenceSet},
      {"MMX alone", probe(true, "GenuineIntel", kMmx, 0, true, false, false), true, false, false,
       false, &kReferenceSet},
      {"extended MMX bit on another vendor",
       probe(true, "CyrixInstead", kMmx, kAmdExtendedMmx, true, false, false), true, false, false,
       false, &kReferenceSet},
      {"AMD extended MMX with faulting MMX",
       probe(true, "AuthenticAMD", kMmx, kAmdExtendedMmx, false, false, false), false, false, false,
       true, &kReferenceSet},
      {"AMD extended MMX without SSE",
       probe(true, "AuthenticAMD", kMmx, kAmdExtendedMmx, true, false, false), true, false, false,
       true, &kExtendedMmxSet},
      {"MMX and SSE", probe(true, "GenuineIntel", kMmx | kSse, 0, true, true, false), true, true,
       false, false, &kSseSet},
      {"SSE2", probe(true, "GenuineIntel", kMmx | kSse | kSse2, 0, true, true, true), true, true,
       true, false, &kSse2Set},
      {"SSE2 reported but faulting",
       probe(true, "AuthenticAMD", kMmx | kSse | kSse2, kAmdExtendedMmx, true, true, false), true,
       true, false, true, &kSseSet},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    resetCpuFeaturesForTesting();
    selectFor(t.probe);
    EXPECT_TRUE(Cpu.detected);
    EXPECT_EQ(Cpu.hasMmx, t.mmx);
    EXPECT_EQ(Cpu.hasSse, t.sse);
    EXPECT_EQ(Cpu.hasSse2, t.sse2);
    EXPECT_EQ(Cpu.hasMmxAndSse, t.mmx && t.sse);
    EXPECT_EQ(Cpu.hasAmdMmxExtensions, t.amd);
    ASSERT_TRUE(Kernels.selected);
    const KernelChoices choices = describeKernels();
    for (int i = 0; i < kKernelSlotCount; ++i) {
      EXPECT_STREQ(choices[i].planned, (*t.set)[i]) << choices[i].slot;
      // The table holds the best routine built so far: the planned one or
      // one of a lower set.
      const std::string installed = choices[i].installed;
      EXPECT_TRUE(installed == choices[i].planned || installed == kReferenceSet[i] ||
                  installed == kExtendedMmxSet[i] || installed == kSseSet[i])
          << choices[i].slot << " " << installed;
    }
  }
}

// The wide tiers need the instruction bits, the AVX and OSXSAVE bits, and the
// operating system's saving of the registers (XCR0) all together.
TEST_F(CpuFeaturesTest, WideTiersNeedTheOperatingSystemsRegisterSaving) {
  constexpr std::uint32_t kOsXsave = 1u << 27, kAvx = 1u << 28;
  constexpr std::uint32_t kAvx2 = 1u << 5, kBmi2 = 1u << 8;
  constexpr std::uint32_t kAvx512 = (1u << 16) | (1u << 30) | (1u << 31);
  constexpr std::uint32_t kVbmi = 1u << 1, kVnni = 1u << 11;
  const struct {
    const char* what;
    CpuIdExtended extended;
    bool avx2, bmi2, avx512, vbmi, vnni;
    const char* output;  // what the 2-byte full-size slot calls for
  } cases[] = {
      // clang-format off
      {"no OSXSAVE", {kAvx, kAvx2 | kBmi2, 0, 0xE7},
       false, true, false, false, false, "outputMacroblock2Sse2"},
      {"YMM state not saved", {kOsXsave | kAvx, kAvx2 | kBmi2, 0, 0x3},
       false, true, false, false, false, "outputMacroblock2Sse2"},
      {"AVX2 without BMI2", {kOsXsave | kAvx, kAvx2, 0, 0x7},
       true, false, false, false, false, "outputMacroblock2Sse2"},
      {"AVX2 and BMI2", {kOsXsave | kAvx, kAvx2 | kBmi2, 0, 0x7},
       true, true, false, false, false, "outputMacroblock2Avx2"},
      {"AVX-512 without ZMM state", {kOsXsave | kAvx, kAvx2 | kBmi2 | kAvx512, kVbmi, 0x7},
       true, true, false, false, false, "outputMacroblock2Avx2"},
      {"AVX-512 F alone", {kOsXsave | kAvx, kAvx2 | kBmi2 | (1u << 16), 0, 0xE7},
       true, true, false, false, false, "outputMacroblock2Avx2"},
      {"AVX-512 F, BW, VL, VBMI, VNNI", {kOsXsave | kAvx, kAvx2 | kBmi2 | kAvx512, kVbmi | kVnni, 0xE7},
       true, true, true, true, true, "outputMacroblock2Avx512"},
      // clang-format on
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    CpuProbe p = probe(true, "GenuineIntel", kMmx | kSse | kSse2, 0, true, true, true);
    p.extended = t.extended;
    resetCpuFeaturesForTesting();
    selectFor(p);
    EXPECT_EQ(Cpu.hasAvx2, t.avx2);
    EXPECT_EQ(Cpu.hasBmi2, t.bmi2);
    EXPECT_EQ(Cpu.hasAvx512, t.avx512);
    EXPECT_EQ(Cpu.hasAvx512Vbmi, t.vbmi);
    EXPECT_EQ(Cpu.hasAvx512Vnni, t.vnni);
    EXPECT_STREQ(describeKernels()[7].planned, t.output);
    // Each level's mask stops there.
    EXPECT_FALSE(narrowCpuFeatures(Cpu, kCpuLevelSse2).hasAvx2);
    EXPECT_EQ(narrowCpuFeatures(Cpu, kCpuLevelAvx2).hasAvx2, t.avx2);
    EXPECT_FALSE(narrowCpuFeatures(Cpu, kCpuLevelAvx2).hasAvx512);
    EXPECT_TRUE(narrowCpuFeatures(Cpu, kCpuLevelSse2).hasSse2);
  }
}

TEST_F(CpuFeaturesTest, TableSlotsFollowTheRecordedChoice) {
  selectFor(probe(false, "", 0, 0, false, false, false));
  EXPECT_EQ(Kernels.clearSegmentBlocks, clearSegmentBlocksReference);
  EXPECT_EQ(Kernels.smoothMacroblockSeams, smoothMacroblockSeamsReference);
  EXPECT_EQ(Kernels.finishFrame, finishFrameReference);
  for (auto slot : {Kernels.outputMacroblock4Half, Kernels.outputMacroblock4Full,
                    Kernels.outputMacroblock2Quarter, Kernels.outputMacroblock2Half,
                    Kernels.outputMacroblock2Full})
    EXPECT_EQ(slot, outputMacroblockReference);
  EXPECT_EQ(Kernels.inputMacroblock, inputMacroblockReference);
  const KernelChoices choices = describeKernels();
  EXPECT_STREQ(choices[0].slot, "clearSegmentBlocks");
  EXPECT_STREQ(choices[8].slot, "inputMacroblock");

  resetCpuFeaturesForTesting();
  EXPECT_FALSE(Kernels.selected);
  EXPECT_STREQ(describeKernels()[8].installed, "none");
}

TEST_F(CpuFeaturesTest, DetectionAndSelectionRunOnce) {
  const CpuProbe sse2 = probe(true, "GenuineIntel", kMmx | kSse | kSse2, 0, true, true, true);
  const CpuProbe none = probe(false, "", 0, 0, false, false, false);
  setCpuProbeOverride(&sse2);
  EXPECT_TRUE(detectCpuFeatures());
  setCpuProbeOverride(&none);
  EXPECT_TRUE(detectCpuFeatures());
  selectKernels();
  EXPECT_STREQ(describeKernels()[6].planned, "outputMacroblock2Sse2");
  setCpuProbeOverride(&sse2);
  selectKernels();
  EXPECT_TRUE(Cpu.hasSse2);
}

TEST_F(CpuFeaturesTest, ReadCpuIdReportsVendorAndFeatureWords) {
  std::uint32_t features = 1, extended = 1;
  char vendor[13];
  const CpuProbe none = probe(false, "GenuineIntel", kMmx, 0, true, false, false);
  setCpuProbeOverride(&none);
  EXPECT_FALSE(readCpuId(&features, &extended, vendor));
  EXPECT_STREQ(vendor, "UnknownVendr");

  const CpuProbe amd = probe(true, "AuthenticAMD", kMmx | kSse, kAmdExtendedMmx, true, true, false);
  setCpuProbeOverride(&amd);
  ASSERT_TRUE(readCpuId(&features, &extended, vendor));
  EXPECT_STREQ(vendor, "AuthenticAMD");
  EXPECT_EQ(features, kMmx | kSse);
  EXPECT_EQ(extended, kAmdExtendedMmx);

  setCpuProbeOverride(nullptr);
#if defined(__x86_64__) || defined(__i386__)
  ASSERT_TRUE(readCpuId(&features, &extended, vendor));
  EXPECT_EQ(std::strlen(vendor), 12u);
#if defined(__x86_64__)
  // The 64-bit architecture includes MMX, SSE and SSE2.
  EXPECT_EQ(features & (kMmx | kSse | kSse2), kMmx | kSse | kSse2);
  EXPECT_TRUE(detectCpuFeatures());
  EXPECT_TRUE(Cpu.hasMmx && Cpu.hasSse && Cpu.hasSse2);
#endif
#else
  EXPECT_FALSE(readCpuId(&features, &extended, vendor));
  EXPECT_FALSE(detectCpuFeatures());
#endif
}

TEST_F(CpuFeaturesTest, FeatureMaskForcesTheReferenceSet) {
  const CpuProbe sse2 =
      probe(true, "AuthenticAMD", kMmx | kSse | kSse2, kAmdExtendedMmx, true, true, true);
  setCpuFeatureMask(0);
  selectFor(sse2);
  EXPECT_FALSE(Cpu.hasMmx || Cpu.hasSse || Cpu.hasSse2 || Cpu.hasAmdMmxExtensions);
  for (int i = 0; i < kKernelSlotCount; ++i)
    EXPECT_STREQ(describeKernels()[i].planned, kReferenceSet[i]);

  // Without SSE2 the rest stays.
  resetCpuFeaturesForTesting();
  setCpuFeatureMask(kCpuFeatureAll & ~kCpuFeatureSse2);
  selectKernels();
  EXPECT_TRUE(Cpu.hasMmxAndSse);
  EXPECT_FALSE(Cpu.hasSse2);
  EXPECT_STREQ(describeKernels()[6].planned, "outputMacroblock2HalfMmx");
}

#if defined(__x86_64__) || defined(__i386__)
void faultingInstruction() {
  __builtin_trap();
}
void harmlessInstruction() {}

TEST_F(CpuFeaturesTest, FaultGuardCatchesAnIllegalInstruction) {
  struct sigaction before {
  }, after{};
  sigaction(SIGILL, nullptr, &before);
  EXPECT_FALSE(runsWithoutFault(faultingInstruction));
  EXPECT_TRUE(runsWithoutFault(harmlessInstruction));
  EXPECT_FALSE(runsWithoutFault(faultingInstruction));
  sigaction(SIGILL, nullptr, &after);
  EXPECT_EQ(before.sa_handler, after.sa_handler);
}
#endif

}  // namespace
}  // namespace kelodv
