// Every heap allocation of the codec goes through these functions so that
// tests and fuzzers can make any chosen allocation fail and count what is
// still live afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace kelodv {

// Returns nullptr when memory runs out (or an injected failure fires).
void* allocateBytes(std::size_t bytes) noexcept;
// Zero-filled allocation.
void* allocateZeroed(std::size_t bytes) noexcept;
void releaseBytes(void* p) noexcept;

// Allocates bytes + alignment - 1 and returns the first address that is a
// multiple of alignment (a power of two); *raw receives the pointer to free.
void* allocateAligned(std::size_t bytes, std::size_t alignment, void** raw) noexcept;

// Test hooks. After `successes` further successful allocations every
// allocation fails until clearAllocationFailure(); a negative value disables.
void failAllocationsAfter(long successes) noexcept;
void clearAllocationFailure() noexcept;
// Allocations made and not yet released through this module.
long liveAllocationCount() noexcept;

// Class-level operator new/delete for objects that the codec owns, so that
// `new (std::nothrow) T` goes through the failure hook and plain `delete`
// works through a virtual destructor.
struct HookedAllocation {
  static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return allocateBytes(bytes);
  }
  static void operator delete(void* p) noexcept { releaseBytes(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { releaseBytes(p); }
};

}  // namespace kelodv
