// Memory manager: pointers and handles, with the checks a host makes on the
// blocks it is given back.
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "host_internal.h"

namespace kelodv::host {
namespace {

struct HandleBlock {
  std::uint8_t* data;  // the master pointer: a Handle is its address
  std::int32_t size;
};

constexpr std::int32_t kLargestBlock = 256 * 1024 * 1024;

OSErr lastError = 0;
long failCountdown = -1;
std::unordered_map<void*, std::int32_t> livePointers;
std::unordered_set<HandleBlock*> liveHandles;

bool allocationAllowed() {
  if (failCountdown < 0) return true;
  if (failCountdown == 0) return false;
  --failCountdown;
  return true;
}

HandleBlock* blockOf(Handle h) {
  return reinterpret_cast<HandleBlock*>(h);
}

}  // namespace

namespace internal {

OSErr memError() {
  return lastError;
}
void setMemError(OSErr error) {
  lastError = error;
}

Ptr newPtrClear(std::int32_t size) {
  if (size < 0 || size > kLargestBlock || !allocationAllowed()) {
    lastError = static_cast<OSErr>(kMemFullErr);
    return nullptr;
  }
  void* p = std::calloc(1, size == 0 ? 1 : static_cast<std::size_t>(size));
  if (!p) {
    lastError = static_cast<OSErr>(kMemFullErr);
    return nullptr;
  }
  livePointers[p] = size;
  lastError = 0;
  return static_cast<Ptr>(p);
}

void disposePtr(Ptr p) {
  auto it = livePointers.find(p);
  if (it == livePointers.end()) {
    lastError = static_cast<OSErr>(kParamErr);
    return;
  }
  livePointers.erase(it);
  std::free(p);
  lastError = 0;
}

Handle newHandleClear(std::int32_t size) {
  if (size < 0 || size > kLargestBlock || !allocationAllowed()) {
    lastError = static_cast<OSErr>(kMemFullErr);
    return nullptr;
  }
  auto* block = static_cast<HandleBlock*>(std::malloc(sizeof(HandleBlock)));
  void* data = std::calloc(1, size == 0 ? 1 : static_cast<std::size_t>(size));
  if (!block || !data) {
    std::free(block);
    std::free(data);
    lastError = static_cast<OSErr>(kMemFullErr);
    return nullptr;
  }
  block->data = static_cast<std::uint8_t*>(data);
  block->size = size;
  liveHandles.insert(block);
  lastError = 0;
  return &block->data;
}

bool isLiveHandle(Handle h) {
  return h && liveHandles.count(blockOf(h)) != 0;
}

OSErr setHandleSize(Handle h, std::int32_t size) {
  if (!isLiveHandle(h)) return lastError = static_cast<OSErr>(kNilHandleErr);
  if (size < 0 || size > kLargestBlock || !allocationAllowed()) {
    return lastError = static_cast<OSErr>(kMemFullErr);
  }
  HandleBlock* block = blockOf(h);
  void* grown = std::realloc(block->data, size == 0 ? 1 : static_cast<std::size_t>(size));
  if (!grown) return lastError = static_cast<OSErr>(kMemFullErr);
  block->data = static_cast<std::uint8_t*>(grown);
  if (size > block->size) std::memset(block->data + block->size, 0, size - block->size);
  block->size = size;
  return lastError = 0;
}

}  // namespace internal

Handle newHandle(std::int32_t size) {
  return internal::newHandleClear(size);
}

void disposeHandle(Handle h) {
  if (!internal::isLiveHandle(h)) {
    lastError = static_cast<OSErr>(kNilHandleErr);
    return;
  }
  HandleBlock* block = blockOf(h);
  liveHandles.erase(block);
  std::free(block->data);
  std::free(block);
  lastError = 0;
}

std::int32_t handleSize(Handle h) {
  if (!internal::isLiveHandle(h)) {
    lastError = static_cast<OSErr>(kNilHandleErr);
    return 0;
  }
  lastError = 0;
  return blockOf(h)->size;
}

void failHostAllocationsAfter(long successes) {
  failCountdown = successes < 0 ? -1 : successes;
}
void clearHostAllocationFailure() {
  failCountdown = -1;
}
long liveHostBlocks() {
  return static_cast<long>(livePointers.size() + liveHandles.size());
}

}  // namespace kelodv::host
