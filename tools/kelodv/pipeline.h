// Runs whole-frame jobs on worker threads and hands the results back in
// input order. The calling thread produces and consumes; workers only run
// the per-job work, each with its own worker number so that it can keep its
// own codec objects. With one thread everything runs inline.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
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
  // The work; runs on a worker thread.
  std::function<void(int worker, Job&)> work;
  // Takes a finished job, in production order; false stops the run.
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

  std::mutex mutex;
  std::condition_variable workReady, jobDone;
  std::deque<std::pair<long, std::unique_ptr<Job>>> pending;
  std::map<long, std::unique_ptr<Job>> done;
  bool closing = false;

  std::vector<std::thread> workers;
  for (int w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      std::unique_lock lock(mutex);
      for (;;) {
        workReady.wait(lock, [&] { return closing || !pending.empty(); });
        if (pending.empty()) return;
        auto [sequence, job] = std::move(pending.front());
        pending.pop_front();
        lock.unlock();
        stages.work(w, *job);
        lock.lock();
        done.emplace(sequence, std::move(job));
        jobDone.notify_one();
      }
    });
  }

  // Keep a few jobs per worker in flight; finished jobs are reused.
  const long window = 2L * threads;
  std::vector<std::unique_ptr<Job>> spare;
  long produced = 0, consumed = 0;
  bool more = true, stopped = false;
  while (!stopped && (more || consumed < produced)) {
    while (more && produced - consumed < window) {
      std::unique_ptr<Job> job;
      if (spare.empty()) {
        job = std::make_unique<Job>();
      } else {
        job = std::move(spare.back());
        spare.pop_back();
      }
      if (!stages.produce(*job)) {
        more = false;
        break;
      }
      std::lock_guard lock(mutex);
      pending.emplace_back(produced++, std::move(job));
      workReady.notify_one();
    }
    if (consumed == produced) continue;
    std::unique_ptr<Job> next;
    {
      std::unique_lock lock(mutex);
      jobDone.wait(lock, [&] { return done.count(consumed) != 0; });
      auto it = done.find(consumed);
      next = std::move(it->second);
      done.erase(it);
    }
    ++consumed;
    if (!stages.consume(*next)) stopped = true;
    spare.push_back(std::move(next));
  }

  {
    std::lock_guard lock(mutex);
    closing = true;
    pending.clear();
    workReady.notify_all();
  }
  for (std::thread& t : workers) t.join();
  return !stopped;
}

}  // namespace kelodv::tool
