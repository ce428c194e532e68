// Byte buffers kept by the worker that last wrote them. Writing a buffer
// that another core wrote last moves each of its lines between the two
// cores' caches, which costs more than the writes themselves; yet a job's
// buffer outlives its work (the ordered stage writes it out, or keeps it as
// the previous picture), so a job taken up again by another worker would
// bring that worker a buffer someone else wrote. Instead, a buffer no longer
// needed goes back to its writer, and a worker fills one of its own where it
// has one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kelodv::tool {

class WriterBuffers {
 public:
  // At most `limit` buffers at once: beyond that a worker takes another's.
  WriterBuffers(int workers, std::size_t limit)
      : spare_(static_cast<std::size_t>(workers)), limit_(limit) {}

  // Leaves in `bytes` a buffer of `size` bytes for `worker` to fill.
  void take(int worker, std::size_t size, std::vector<std::uint8_t>& bytes) {
    release(bytes);
    {
      std::lock_guard lock(mutex_);
      auto* from = &spare_[static_cast<std::size_t>(worker)];
      if (from->empty() && made_ >= limit_) {
        for (auto& s : spare_) {
          if (s.size() > from->size()) from = &s;
        }
      }
      if (!from->empty()) {
        bytes.swap(from->back());
        from->pop_back();
      } else {
        ++made_;
      }
    }
    bytes.resize(size);
    std::lock_guard lock(mutex_);
    writer_[bytes.data()] = worker;
  }

  // Takes a buffer back from `bytes`, which is left empty.
  void release(std::vector<std::uint8_t>& bytes) {
    if (bytes.data() == nullptr) return;
    std::lock_guard lock(mutex_);
    const auto held = writer_.find(bytes.data());
    if (held == writer_.end()) {
      // Not one of these (the decode's black picture): dropped.
      std::vector<std::uint8_t>().swap(bytes);
      return;
    }
    spare_[static_cast<std::size_t>(held->second)].push_back(std::move(bytes));
    bytes = std::vector<std::uint8_t>();
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::vector<std::uint8_t>>> spare_;
  std::unordered_map<const std::uint8_t*, int> writer_;  // by the buffer's bytes
  std::size_t limit_;
  std::size_t made_ = 0;
};

}  // namespace kelodv::tool
