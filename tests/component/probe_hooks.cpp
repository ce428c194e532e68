// Compiled only into the test build of the component: reaches the
// allocation hooks of the codec copy inside it.
#include "common/allocation.h"

extern "C" __attribute__((visibility("default"))) void KELO_ProbeFailAllocationsAfter(long n) {
  kelodv::failAllocationsAfter(n);
}
extern "C" __attribute__((visibility("default"))) void KELO_ProbeClearAllocationFailure() {
  kelodv::clearAllocationFailure();
}
extern "C" __attribute__((visibility("default"))) long KELO_ProbeLiveAllocations() {
  return kelodv::liveAllocationCount();
}
