// Runs whole-frame jobs on worker threads and hands the results back in
// input order. The two serial stages (produce, and consume, each on one
// thread at a time and in order, while the other stage and the work go on)
// are the calling thread's: it reads ahead and writes. A worker that finds
// nothing read, or its finished job next in line while the caller is busy,
// takes that stage's turn itself, so a slow write holds up neither reading
// nor work and no worker waits for the caller. Each worker has its own
// number so that it can keep its own codec objects. With one thread
// everything runs inline.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kelodv::tool {

int defaultThreadCount();

// Jobs in flight, produced but not yet consumed: those being worked, those
// read ahead and some slack, so that a slow frame does not idle the others,
// and few enough to bound the memory the jobs' buffers take.
constexpr long pipelineWindow(int threads) {
  return 2L * threads + 2;
}

// Reads of a lock or a wake-up word before the thread sleeps on it: a few
// microseconds.
inline constexpr int kPipelinePolls = 2000;

// A lock that polls a while before it sleeps. The pipeline's turns hold
// it for a few hundred nanoseconds, while a thread put to sleep on a taken
// lock costs tens of microseconds to wake on a virtual machine's cores.
class PollingMutex {
 public:
  void lock() {
    for (int i = 0; i < kPipelinePolls; ++i) {
      if (state_.load(std::memory_order_relaxed) == 0 && try_lock()) return;
    }
    // 2: taken, and someone may sleep on it.
    while (state_.exchange(2, std::memory_order_acquire) != 0) state_.wait(2);
  }
  bool try_lock() {
    int free = 0;
    return state_.compare_exchange_strong(free, 1, std::memory_order_acquire);
  }
  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
  }

 private:
  std::atomic<int> state_{0};
};

template <class Job>
struct PipelineStages {
  // Fills the next job; false when there is none.
  std::function<bool(Job&)> produce;
  // The work; runs on any thread, at the same time as other jobs' work.
  std::function<void(int worker, Job&)> work;
  // Takes a finished job, in production order; false stops the run. Runs at
  // the same time as produce (on another thread), so the two share no state
  // unguarded; each job produced happens before its own consume.
  std::function<bool(Job&)> consume;
};

// Returns false when consume stopped the run.
template <class Job>
bool runPipeline(int threads, const PipelineStages<Job>& stages) {
  if (threads <= 1) {
    Job job;
    while (stages.produce(job)) {
      stages.work(0, job);
      if (!stages.consume(job)) return false;
    }
    return true;
  }

  const long window = pipelineWindow(threads);
  struct Held {
    Job job;
    int worker = 0;  // who worked it last
  };
  // Jobs the caller keeps read ahead of the workers.
  const std::size_t ahead = static_cast<std::size_t>(threads / 2 + 2);
  PollingMutex mutex;
  // Finished jobs by sequence number modulo the window; the rest of the
  // state below is guarded by the mutex too.
  std::vector<std::unique_ptr<Held>> finished(static_cast<std::size_t>(window));
  std::deque<std::pair<long, std::unique_ptr<Held>>> pending;  // produced, not yet taken
  // Consumed jobs by the thread that worked them: a thread reuses its own,
  // whose buffers its core's caches may still hold.
  std::vector<std::vector<std::unique_ptr<Held>>> spare(static_cast<std::size_t>(threads));
  long produced = 0, consumed = 0, made = 0;
  // Each thread sleeps on a word of its own, the caller's last; whoever
  // gives it a turn bumps the word (under the lock), so that a waker wakes
  // one chosen thread and a thread still polling its word wakes without a
  // system call.
  struct alignas(64) Waiter {
    std::atomic<unsigned> word{0};
    std::atomic<bool> blocked{false};  // past its polls: the bump needs a system call
    bool asleep = false;
  };
  std::vector<Waiter> waiters(static_cast<std::size_t>(threads) + 1);
  std::vector<int> idle;  // workers asleep, the latest last
  auto rouse = [&](int t) {
    Waiter& x = waiters[static_cast<std::size_t>(t)];
    x.asleep = false;
    x.word.fetch_add(1);
    if (x.blocked.load()) x.word.notify_one();
  };
  auto wakeWorker = [&] {
    if (idle.empty()) return;
    const int t = idle.back();
    idle.pop_back();
    rouse(t);
  };
  auto wakeCaller = [&] {
    if (waiters[static_cast<std::size_t>(threads)].asleep) rouse(threads);
  };
  auto wakeAll = [&] {
    for (int t : idle) rouse(t);
    idle.clear();
    wakeCaller();
  };
  auto waitFor = [&](int t, std::unique_lock<PollingMutex>& lock, const auto& ready) {
    while (!ready()) {
      Waiter& x = waiters[static_cast<std::size_t>(t)];
      x.asleep = true;
      if (t < threads) idle.push_back(t);
      const unsigned seen = x.word.load(std::memory_order_relaxed);
      lock.unlock();
      for (int i = 0; i < kPipelinePolls && x.word.load(std::memory_order_relaxed) == seen; ++i) {
      }
      x.blocked.store(true);
      x.word.wait(seen);
      x.blocked.store(false, std::memory_order_relaxed);
      lock.lock();
    }
  };
  bool more = true, stopped = false, producing = false, consuming = false;

  auto takeSpare = [&](int w) {
    std::vector<std::unique_ptr<Held>>* from = &spare[w];
    if (from->empty()) {
      // Up to the window's count of jobs are made; then another thread's.
      if (made < window) {
        ++made;
        return std::make_unique<Held>();
      }
      for (auto& s : spare) {
        if (s.size() > from->size()) from = &s;
      }
    }
    std::unique_ptr<Held> job = std::move(from->back());
    from->pop_back();
    return job;
  };
  bool callerWaiting = false;
  // A worker leaves the write to the caller when it is free for it.
  auto canConsume = [&](bool caller) {
    return !consuming && finished[consumed % window] != nullptr && (caller || !callerWaiting);
  };
  auto canProduce = [&](bool caller) {
    return !producing && more && produced - consumed < window &&
           (caller ? pending.size() < ahead : pending.empty());
  };
  // Wakes a waiting worker, and the caller, which may now have a turn.
  auto wake = [&] {
    wakeWorker();
    wakeCaller();
  };
  // Nothing left for this thread: the consumer drains whatever is ready.
  auto done = [&] {
    return !more && pending.empty() && (consuming || finished[consumed % window] == nullptr);
  };
  // w: the worker's number, or -1 for the caller, which works no jobs.
  auto run = [&](int w) {
    const bool caller = w < 0;
    std::unique_lock lock(mutex);
    for (;;) {
      auto any = [&] {
        return stopped || canConsume(caller) || canProduce(caller) ||
               (!caller && !pending.empty()) || done();
      };
      if (caller) {
        callerWaiting = true;
        waitFor(threads, lock, any);
        callerWaiting = false;
      } else {
        waitFor(w, lock, any);
      }
      if (stopped) return;
      if (canConsume(caller)) {
        consuming = true;
        while (!stopped && finished[consumed % window] != nullptr) {
          std::unique_ptr<Held> next = std::move(finished[consumed % window]);
          lock.unlock();
          const bool go = stages.consume(next->job);
          lock.lock();
          ++consumed;
          spare[next->worker].push_back(std::move(next));
          if (!go) stopped = true;
        }
        consuming = false;
        if (stopped || !more) {
          // The end: every thread looks again, to stop or to leave.
          wakeAll();
          if (stopped) return;
        } else {
          wake();  // room for a read
        }
        continue;
      }
      bool own = false;  // this thread read the newest pending job
      if (canProduce(caller)) {
        producing = true;
        std::unique_ptr<Held> job = takeSpare(caller ? 0 : w);
        lock.unlock();
        const bool got = stages.produce(job->job);
        lock.lock();
        producing = false;
        if (!got) {
          more = false;
          spare[caller ? 0 : w].push_back(std::move(job));
          wakeAll();
        } else {
          pending.emplace_back(produced++, std::move(job));
          own = !caller;
          if (caller) {
            wakeWorker();  // a job to work
          } else {
            wakeCaller();  // the reader is free
          }
        }
      }
      if (caller || pending.empty()) {
        if (done()) return;
        continue;
      }
      // The job this thread just read is in its caches; an older one is for
      // a thread that found the reader busy.
      auto [sequence, job] = std::move(own ? pending.back() : pending.front());
      if (own) {
        pending.pop_back();
      } else {
        pending.pop_front();
      }
      wakeCaller();  // room to read ahead
      lock.unlock();
      stages.work(w, job->job);
      lock.lock();
      job->worker = w;
      finished[sequence % window] = std::move(job);
      if (callerWaiting && sequence == consumed) wakeCaller();
    }
  };

  // Where the system refuses a thread (the user's process limit reached),
  // the run goes on with the workers that started, or inline without any.
  std::vector<std::thread> workers;
  try {
    for (int w = 0; w < threads; ++w) workers.emplace_back(run, w);
  } catch (const std::system_error&) {
    if (workers.empty()) return runPipeline(1, stages);
  }
  run(-1);
  for (std::thread& t : workers) t.join();
  return !stopped;
}

}  // namespace kelodv::tool
