// Runs whole-frame jobs on worker threads and hands the results back in
// input order. Every thread, the caller's included, takes turns at the two
// serial stages (produce, and consume, each on one thread at a time and in
// order, while the other stage and the work go on) and works the jobs it
// produced, so a frame is read and decoded or encoded on one core, and a
// slow write holds up neither reading nor work. Each thread has its own
// worker number so that it can keep its own codec objects. With one thread
// everything runs inline.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelodv::tool {

int defaultThreadCount();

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

  // Jobs in flight, produced but not yet consumed: a few more than threads,
  // so that a slow frame does not idle the others, and few enough that the
  // jobs' buffers stay in the caches.
  const long window = threads + threads / 2 + 1;
  struct Held {
    Job job;
    int worker = 0;  // who worked it last
  };
  std::mutex mutex;
  std::condition_variable turn;  // something for a waiting thread to do, or the end
  // Finished jobs by sequence number modulo the window; the rest of the
  // state below is guarded by the mutex too.
  std::vector<std::unique_ptr<Held>> finished(static_cast<std::size_t>(window));
  std::deque<std::pair<long, std::unique_ptr<Held>>> pending;  // produced, not yet taken
  // Consumed jobs by the thread that worked them: a thread reuses its own,
  // whose buffers its core's caches may still hold.
  std::vector<std::vector<std::unique_ptr<Held>>> spare(static_cast<std::size_t>(threads));
  long produced = 0, consumed = 0, made = 0;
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
  auto canConsume = [&] { return !consuming && finished[consumed % window] != nullptr; };
  // One job read ahead beyond those being worked, so that a thread that
  // finishes need not wait for a read.
  auto canProduce = [&] {
    return !producing && more && produced - consumed < window && pending.size() < 2;
  };
  // Nothing left for this thread: the consumer drains whatever is ready.
  auto done = [&] {
    return !more && pending.empty() && (consuming || finished[consumed % window] == nullptr);
  };
  auto worker = [&](int w) {
    std::unique_lock lock(mutex);
    for (;;) {
      turn.wait(lock, [&] {
        return stopped || canConsume() || canProduce() || !pending.empty() || done();
      });
      if (stopped) return;
      if (canConsume()) {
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
        if (stopped) {
          turn.notify_all();
          return;
        }
        turn.notify_one();  // room for a read
        continue;
      }
      bool own = false;  // this thread read the newest pending job
      if (canProduce()) {
        producing = true;
        std::unique_ptr<Held> job = takeSpare(w);
        lock.unlock();
        const bool got = stages.produce(job->job);
        lock.lock();
        producing = false;
        if (!got) {
          more = false;
          spare[w].push_back(std::move(job));
          turn.notify_all();
        } else {
          pending.emplace_back(produced++, std::move(job));
          own = true;
          turn.notify_one();  // the next read
        }
      }
      if (pending.empty()) {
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
      lock.unlock();
      stages.work(w, job->job);
      lock.lock();
      job->worker = w;
      finished[sequence % window] = std::move(job);
    }
  };

  std::vector<std::thread> helpers;
  for (int w = 1; w < threads; ++w) helpers.emplace_back(worker, w);
  worker(0);
  for (std::thread& t : helpers) t.join();
  return !stopped;
}

}  // namespace kelodv::tool
