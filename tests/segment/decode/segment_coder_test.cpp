#include "segment/decode/segment_coder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/allocation.h"
#include "common/test_support.h"
#include "kelodv/codec.h"
#include "kernels/cpu_features.h"
#include "kernels/kernel_names.h"
#include "kernels/kernel_table.h"

namespace kelodv::test {
namespace {

std::vector<std::int32_t> six(const std::int32_t* p) {
  return std::vector<std::int32_t>(p, p + 6);
}

class SegmentCoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { requireGlobalTables(); }
};

TEST_F(SegmentCoderTest, RateConfiguresBlocksAndAreas) {
  std::unique_ptr<SegmentCoder> coder(new (std::nothrow) SegmentCoder(kRate25));
  ASSERT_TRUE(coder);
  EXPECT_EQ(coder->rate, kRate25);
  EXPECT_EQ(coder->blocksPerMacroblock, 6);
  EXPECT_EQ(coder->areasPerMacroblock, 6);
  EXPECT_EQ(coder->accumulatorWidth, 32);
  EXPECT_EQ(six(coder->areaStarts), (std::vector<std::int32_t>{1, 15, 29, 43, 57, 67}));
  EXPECT_EQ(six(coder->areaSizes), (std::vector<std::int32_t>{112, 112, 112, 112, 80, 80}));

  for (MacroblockCodingState& s : coder->macroblockStates) s.sta = s.qno = 7;
  coder->setRate(kRate50);
  EXPECT_EQ(coder->rate, kRate50);
  EXPECT_EQ(coder->blocksPerMacroblock, 4);
  EXPECT_EQ(coder->areasPerMacroblock, 6);
  EXPECT_EQ(six(coder->areaStarts), (std::vector<std::int32_t>{1, 29, 57, 67, 17, 45}));
  EXPECT_EQ(six(coder->areaSizes), (std::vector<std::int32_t>{112, 112, 80, 80, 96, 96}));
  for (const MacroblockCodingState& s : coder->macroblockStates) {
    EXPECT_EQ(s.sta, -1);
    EXPECT_EQ(s.qno, -1);
  }

  // The same rate again changes nothing.
  for (MacroblockCodingState& s : coder->macroblockStates) s.sta = s.qno = 3;
  coder->setRate(kRate50);
  for (const MacroblockCodingState& s : coder->macroblockStates) {
    EXPECT_EQ(s.sta, 3);
    EXPECT_EQ(s.qno, 3);
  }

  // Any rate other than 1 means the 25 Mbit/s layout.
  coder->setRate(0);
  EXPECT_EQ(coder->rate, 0);
  EXPECT_EQ(coder->blocksPerMacroblock, 6);
  EXPECT_EQ(coder->areaStarts[1], 15);
  std::unique_ptr<SegmentCoder> rate50(new (std::nothrow) FastSegmentCoder(kRate50));
  ASSERT_TRUE(rate50);
  EXPECT_EQ(rate50->blocksPerMacroblock, 4);
  EXPECT_EQ(rate50->macroblockStates[4].qno, -1);
}

bool isFast(const SegmentCoder* coder) {
  return dynamic_cast<const FastSegmentCoder*>(coder) != nullptr;
}

TEST_F(SegmentCoderTest, ProbedProcessorsGetTheirCoder) {
  constexpr std::uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26, kAmdMmx = 1u << 22;
  // OSXSAVE and AVX, AVX2 and BMI2, XCR0 with the YMM state.
  constexpr CpuIdExtended kAvx2Bmi2{(1u << 27) | (1u << 28), (1u << 5) | (1u << 8), 0, 0x7};
  // And AVX-512 F, BW and VL with the ZMM state.
  constexpr CpuIdExtended kAvx512{(1u << 27) | (1u << 28),
                                  (1u << 5) | (1u << 8) | (1u << 16) | (1u << 30) | (1u << 31), 0,
                                  0xE7};
  struct Case {
    const char* what;
    const char* vendor;
    std::uint32_t features, extendedFeatures;
    bool sseRuns;
    bool fast;
    CpuIdExtended extended;
    const char* planned;  // the coder the table's slot calls for
  };
  const Case cases[] = {
      {"MMX only", "GenuineIntel", kMmx, 0, true, false, {}, "SegmentCoder"},
      {"MMX and SSE", "GenuineIntel", kMmx | kSse, 0, true, true, {}, "FastSegmentCoder"},
      {"SSE that faults", "GenuineIntel", kMmx | kSse, 0, false, false, {}, "SegmentCoder"},
      {"AMD extended MMX", "AuthenticAMD", kMmx, kAmdMmx, true, true, {}, "FastSegmentCoder"},
      {"extension bit, not AMD", "GenuineIntel", kMmx, kAmdMmx, true, false, {}, "SegmentCoder"},
      {"AMD extensions without MMX", "AuthenticAMD", 0, kAmdMmx, true, false, {}, "SegmentCoder"},
      {"AVX2 and BMI2", "GenuineIntel", kMmx | kSse | kSse2, 0, true, true, kAvx2Bmi2,
       "FastSegmentCoderAvx2"},
      {"AVX-512", "GenuineIntel", kMmx | kSse | kSse2, 0, true, true, kAvx512,
       "FastSegmentCoderAvx512"},
      {"AVX-512 with VBMI",
       "GenuineIntel",
       kMmx | kSse | kSse2,
       0,
       true,
       true,
       {kAvx512.features1Ecx, kAvx512.leaf7Ebx, 1u << 1, kAvx512.xcr0},
       "FastSegmentCoderAvx512Vbmi"},
  };
  // The processors described here, not the level the program runs at.
  const std::uint32_t mask = cpuFeatureMask();
  setCpuFeatureMask(kCpuFeatureAll);
  for (const Case& c : cases) {
    CpuProbe probe{};
    probe.hasIdentification = true;
    probe.features = c.features;
    probe.extendedFeatures = c.extendedFeatures;
    std::memcpy(probe.vendor, c.vendor, 13);
    probe.mmxRuns = probe.sse2Runs = true;
    probe.sseRuns = c.sseRuns;
    probe.extended = c.extended;
    setCpuProbeOverride(&probe);
    resetCpuFeaturesForTesting();
    EXPECT_EQ(createSegmentCoder(kRate25), nullptr) << c.what;  // kernels not chosen yet
    selectKernels();
    const KernelSlotChoice choice = describeKernels()[kKernelSlotCount - 1];
    EXPECT_STREQ(choice.slot, "createSegmentCoder");
    EXPECT_STREQ(choice.planned, c.planned) << c.what;
    // Made, not run: the probed processor may have more than this one.
    std::unique_ptr<SegmentCoder> coder(createSegmentCoder(kRate50));
    setCpuProbeOverride(nullptr);
    resetCpuFeaturesForTesting();
    ASSERT_TRUE(coder) << c.what;
    EXPECT_EQ(isFast(coder.get()), c.fast) << c.what;
    EXPECT_EQ(coder->blocksPerMacroblock, 4);
  }
  setCpuFeatureMask(mask);
  resetCpuFeaturesForTesting();
  selectKernels();
}

TEST_F(SegmentCoderTest, FactoryReportsAllocationFailureAndFreesWhatItMade) {
  const long live = liveAllocationCount();
  failAllocationsAfter(0);
  EXPECT_EQ(createSegmentCoder(kRate25), nullptr);
  clearAllocationFailure();
  EXPECT_EQ(liveAllocationCount(), live);

  SegmentCoder* coder = createSegmentCoder(kRate25);
  ASSERT_NE(coder, nullptr);
  EXPECT_EQ(liveAllocationCount(), live + 1);
  delete coder;
  EXPECT_EQ(liveAllocationCount(), live);
}

}  // namespace
}  // namespace kelodv::test
