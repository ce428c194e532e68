// The tool's frame pipeline: results in input order, each serial stage on
// one thread at a time, bounded read-ahead, a stop that ends every thread. The tsan preset runs
// these under ThreadSanitizer.
#include "pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace kelodv::tool {
namespace {

struct Job {
  long index = 0;
  long result = 0;
};

// A stand-in codec: slow for some frames, so that workers finish out of order.
long fakeCodec(long n) {
  if (n % 7 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return n * n + 1;
}

std::vector<long> run(int threads, long count, long stopAfter = -1) {
  long next = 0;
  std::vector<long> seen;
  long mostAhead = 0;  // jobs produced and not yet consumed, which hold buffers
  std::atomic<long> taken{0};
  // Each stage keeps its own state unguarded, as the tool's do.
  std::atomic<int> producing{0}, consuming{0};
  PipelineStages<Job> stages;
  stages.produce = [&](Job& job) {
    EXPECT_EQ(producing.fetch_add(1), 0);
    const bool more = next != count;
    if (more) job.index = next++;
    mostAhead = std::max(mostAhead, next - taken.load());
    producing.fetch_sub(1);
    return more;
  };
  stages.work = [&](int worker, Job& job) {
    EXPECT_GE(worker, 0);
    EXPECT_LT(worker, std::max(threads, 1));
    job.result = fakeCodec(job.index);
  };
  stages.consume = [&](Job& job) {
    EXPECT_EQ(consuming.fetch_add(1), 0);
    EXPECT_EQ(job.result, fakeCodec(job.index));
    seen.push_back(job.index);
    ++taken;
    consuming.fetch_sub(1);
    return static_cast<long>(seen.size()) != stopAfter;
  };
  bool finished = runPipeline(threads, stages);
  EXPECT_EQ(finished, stopAfter < 0);
  EXPECT_LE(mostAhead, 2L * std::max(threads, 1) + 2) << threads;
  return seen;
}

TEST(Pipeline, DeliversInInputOrderAtAnyThreadCount) {
  std::vector<long> expected(60);
  for (long i = 0; i < 60; ++i) expected[i] = i;
  for (int threads : {1, 2, 3, 8, 15}) {
    EXPECT_EQ(run(threads, 60), expected) << threads;
    EXPECT_TRUE(run(threads, 0).empty()) << threads;
  }
}

TEST(Pipeline, StopsWhenTheConsumerSaysSo) {
  for (int threads : {1, 4, 15}) {
    auto seen = run(threads, 100, 10);
    EXPECT_EQ(seen.size(), 10u) << threads;
    EXPECT_EQ(seen.back(), 9);
  }
}

}  // namespace
}  // namespace kelodv::tool
