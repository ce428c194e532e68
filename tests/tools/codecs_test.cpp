#include "codecs.h"

#include <gtest/gtest.h>

#include "common/allocation.h"
#include "common/test_support.h"

namespace kelodv::tool {
namespace {

TEST(WorkerCodecs, ReportsAndRecoversFromExhaustedMemory) {
  kelodv::test::requireGlobalTables();
  const long live = liveAllocationCount();
  {
    WorkerCodecs codecs(2);
    failAllocationsAfter(0);
    EXPECT_EQ(codecs.get(0, kSystem625), nullptr);
    clearAllocationFailure();
    EXPECT_EQ(liveAllocationCount(), live);
    // The next request tries again.
    DVCodecInterface* codec = codecs.get(0, kSystem625);
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codecs.get(0, kSystem625), codec);
    EXPECT_NE(codecs.get(1, kSystem625), codec);
    EXPECT_EQ(codecs.get(1, kSystem525)->getSystem(), kSystem525);
  }
  EXPECT_EQ(liveAllocationCount(), live);
  EXPECT_EQ(engineStatusMessage(kStatusNoMemory, nullptr), "out of memory");
}

}  // namespace
}  // namespace kelodv::tool
