// An owned, aligned block of bytes from the codec's allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "common/allocation.h"

namespace kelodv {

class AlignedBuffer {
 public:
  AlignedBuffer() noexcept = default;
  ~AlignedBuffer() { releaseBytes(raw_); }
  AlignedBuffer(AlignedBuffer&& other) noexcept { swap(other); }
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
    AlignedBuffer gone(std::move(other));
    swap(gone);
    return *this;
  }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  // Replaces the contents with `bytes` uninitialised bytes at a multiple of
  // alignment (a power of two). False, and empty, when memory runs out.
  bool allocate(std::size_t bytes, std::size_t alignment) noexcept {
    reset();
    data_ = allocateAligned(bytes, alignment, &raw_);
    if (!data_) return false;
    size_ = bytes;
    return true;
  }
  // Keeps at least `bytes`, reallocating (contents lost) only when smaller.
  bool reserve(std::size_t bytes, std::size_t alignment) noexcept {
    return size_ >= bytes || allocate(bytes, alignment);
  }
  void reset() noexcept {
    releaseBytes(raw_);
    raw_ = data_ = nullptr;
    size_ = 0;
  }

  template <class T = std::uint8_t>
  T* as() const noexcept {
    return static_cast<T*>(data_);
  }
  std::uint8_t* data() const noexcept { return static_cast<std::uint8_t*>(data_); }
  std::size_t size() const noexcept { return size_; }
  explicit operator bool() const noexcept { return data_ != nullptr; }

 private:
  void swap(AlignedBuffer& o) noexcept {
    std::swap(raw_, o.raw_);
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
  }
  void* raw_ = nullptr;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// An owned, aligned array of `count` T from the codec's allocator, zero-filled
// when allocated. T is a plain record or number: zero bytes make a valid one.
template <class T>
class AlignedArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);

 public:
  // Replaces the contents; false, and empty, when memory runs out.
  bool allocate(std::size_t count, std::size_t alignment = alignof(T)) noexcept {
    if (!bytes_.allocate(count * sizeof(T), alignment)) return false;
    std::memset(bytes_.data(), 0, bytes_.size());
    return true;
  }
  void reset() noexcept { bytes_.reset(); }

  T* get() const noexcept { return bytes_.as<T>(); }
  T* operator->() const noexcept { return get(); }
  T& operator[](std::size_t i) const noexcept { return get()[i]; }
  std::size_t size() const noexcept { return bytes_.size() / sizeof(T); }
  explicit operator bool() const noexcept { return static_cast<bool>(bytes_); }

 private:
  AlignedBuffer bytes_;
};

}  // namespace kelodv
