// The public view of kernel selection: level names, the level set once per
// process, and the slot listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/test_support.h"
#include "kelodv/kernels.h"

namespace kelodv::test {
namespace {

TEST(CpuLevels, NamesRoundTrip) {
  for (CpuLevel level : kCpuLevelsInOrder) {
    CpuLevel parsed = CpuLevel::kNative;
    ASSERT_TRUE(parseCpuLevel(cpuLevelName(level), &parsed)) << cpuLevelName(level);
    EXPECT_EQ(parsed, level);
  }
  CpuLevel untouched = CpuLevel::kSse2;
  EXPECT_FALSE(parseCpuLevel("sse4", &untouched));
  EXPECT_FALSE(parseCpuLevel(nullptr, &untouched));
  EXPECT_EQ(untouched, CpuLevel::kSse2);
  EXPECT_STREQ(cpuLevelName(static_cast<CpuLevel>(9)), "unknown");
}

TEST(CpuLevels, FixedOnceTheKernelsAreChosen) {
  requireGlobalTables();
  const CpuLevel current = cpuLevel();
  EXPECT_EQ(setCpuLevel(current), kStatusOk);
  const CpuLevel other = current == CpuLevel::kReference ? CpuLevel::kNative : CpuLevel::kReference;
  EXPECT_EQ(setCpuLevel(other), kStatusRefused);
  EXPECT_EQ(cpuLevel(), current);
  EXPECT_EQ(setCpuLevel(static_cast<CpuLevel>(-1)), kStatusBadArgument);
}

TEST(KernelSlots, ListingPerLevel) {
  requireGlobalTables();
  ASSERT_GT(kernelSlotCount(), 0);
  bool coder = false;
  for (int i = 0; i < kernelSlotCount(); ++i) {
    KernelSlot here, reference, every;
    ASSERT_EQ(describeKernelSlot(i, CpuLevel::kNative, false, &here), kStatusOk);
    ASSERT_EQ(describeKernelSlot(i, CpuLevel::kReference, true, &reference), kStatusOk);
    ASSERT_EQ(describeKernelSlot(i, CpuLevel::kNative, true, &every), kStatusOk);
    ASSERT_TRUE(here.slot && here.installed && here.planned);
    EXPECT_STREQ(here.slot, reference.slot);
    // The reference level holds the reference routines, whatever the processor.
    EXPECT_FALSE(reference.accelerated) << reference.slot;
    // Under a reference mask this process runs them too.
    if (cpuLevel() == CpuLevel::kReference) {
      EXPECT_FALSE(here.accelerated) << here.slot;
    }
    coder = coder || std::strcmp(here.slot, "createSegmentCoder") == 0;
  }
  EXPECT_TRUE(coder);
  KernelSlot slot;
  EXPECT_EQ(describeKernelSlot(kernelSlotCount(), CpuLevel::kNative, false, &slot),
            kStatusBadArgument);
  EXPECT_EQ(describeKernelSlot(0, static_cast<CpuLevel>(7), false, &slot), kStatusBadArgument);
  EXPECT_EQ(describeKernelSlot(0, CpuLevel::kNative, false, nullptr), kStatusNullPointer);
}

TEST(Processor, DescribedWithoutFailing) {
  ProcessorInfo info;
  ASSERT_EQ(describeProcessor(&info), kStatusOk);
  EXPECT_EQ(std::strlen(info.vendor) <= 12, true);
  // What the codec uses is never more than the processor reports.
  EXPECT_TRUE(!info.usable.avx2 || info.reported.avx2);
  EXPECT_TRUE(!info.usable.sse2 || info.reported.sse2);
  EXPECT_EQ(describeProcessor(nullptr), kStatusNullPointer);
}

}  // namespace
}  // namespace kelodv::test
