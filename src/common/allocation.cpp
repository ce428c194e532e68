#include "common/allocation.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kelodv {
namespace {
std::atomic<long> failCountdown{-1};
std::atomic<long> liveCount{0};

// Threads allocating at once each take one step of the countdown.
bool injectedFailure() noexcept {
  long n = failCountdown.load(std::memory_order_relaxed);
  for (;;) {
    if (n < 0) return false;
    if (n == 0) return true;
    if (failCountdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return false;
  }
}
}  // namespace

void* allocateBytes(std::size_t bytes) noexcept {
  if (injectedFailure()) return nullptr;
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p) liveCount.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void* allocateZeroed(std::size_t bytes) noexcept {
  void* p = allocateBytes(bytes);
  if (p) std::memset(p, 0, bytes);
  return p;
}

void releaseBytes(void* p) noexcept {
  if (!p) return;
  liveCount.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

void* allocateAligned(std::size_t bytes, std::size_t alignment, void** raw) noexcept {
  void* p = allocateBytes(bytes + alignment - 1);
  *raw = p;
  if (!p) return nullptr;
  auto address = reinterpret_cast<std::uintptr_t>(p);
  address = (address + alignment - 1) & ~static_cast<std::uintptr_t>(alignment - 1);
  return reinterpret_cast<void*>(address);
}

void failAllocationsAfter(long successes) noexcept {
  failCountdown.store(successes < 0 ? -1 : successes, std::memory_order_relaxed);
}

void clearAllocationFailure() noexcept {
  failCountdown.store(-1, std::memory_order_relaxed);
}

long liveAllocationCount() noexcept {
  return liveCount.load(std::memory_order_relaxed);
}

}  // namespace kelodv
