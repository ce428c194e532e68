// Process-wide initialisation and codec use from many threads at once, from
// a cold start (processor detection and kernel selection included). The
// tsan preset runs these under ThreadSanitizer.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "common/allocation.h"
#include "common/test_support.h"
#include "kelodv/codec.h"
#include "kernels/cpu_features.h"

namespace kelodv {
namespace {

constexpr int kThreads = 8;
constexpr PixelFormatFlags kDecode =
    pixel_format::kTwoBytePixels | pixel_format::kLayoutInterleaved | pixel_format::kScaleFull;
constexpr PixelFormatFlags kEncode = kDecode | pixel_format::kEncodeMark;

// As if the process had just started.
void forgetProcessState() {
  freeGlobalTables();
  resetCpuFeaturesForTesting();
}

// Runs body(thread) on kThreads threads released together.
template <typename Body>
void runTogether(Body body) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      body(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST(ConcurrentInitialisation, AFailedBuildIsRetriedByTheNextCaller) {
  forgetProcessState();
  const long before = liveAllocationCount();
  std::vector<int> status(kThreads);
  failAllocationsAfter(1);
  runTogether([&](int t) { status[t] = initGlobalTables(); });
  clearAllocationFailure();
  for (int s : status) EXPECT_EQ(s, kStatusNoMemory);
  EXPECT_FALSE(globalTablesReady());
  EXPECT_EQ(liveAllocationCount(), before);

  runTogether([&](int t) { status[t] = initGlobalTables(); });
  for (int s : status) EXPECT_EQ(s, kStatusOk);
  EXPECT_TRUE(globalTablesReady());
}

// Every thread initialises, creates codecs of both systems and decodes,
// encodes and decodes again; all must get what one thread alone gets.
TEST(ConcurrentInitialisation, ThreadsCreateCodecsAndCodeAtOnce) {
  struct Clip {
    const char* file;
    std::int32_t system, chroma;
  } const clips[] = {{"bars_625_420.dv", kSystem625, kChroma420},
                     {"detail_525_411.dv", kSystem525, kChroma411},
                     {"detail_625_411.dv", kSystem625, kChroma411}};
  std::vector<std::vector<std::uint8_t>> frames;
  for (const Clip& c : clips) frames.push_back(test::readFile(test::fixturePath(c.file)));

  // Per thread and clip: the decoded picture, its re-encoding and that
  // frame decoded; empty when a step failed.
  using Results = std::vector<std::vector<std::uint8_t>>;
  auto work = [&](Results& out) {
    if (initGlobalTables() != kStatusOk) return;
    for (std::size_t i = 0; i < std::size(clips); ++i) {
      const Clip& c = clips[i];
      std::unique_ptr<DVCodecInterface> codec(createCodecObject(c.system));
      if (!codec) return;
      const std::size_t frameBytes = c.system == kSystem625 ? kFrameBytes625 : kFrameBytes525;
      std::vector<std::uint8_t> picture(720u * (c.system == kSystem625 ? 576 : 480) * 2);
      std::vector<std::uint8_t> frame(frameBytes), again(picture.size());
      if (frames[i].size() < frameBytes ||
          codec->decodeFrame(frames[i].data(), picture.data(), kDecode, 0) != kStatusOk ||
          codec->encodeFrame(frame.data(), picture.data(), kRate25, c.chroma, kEncode, 0) !=
              kStatusOk ||
          codec->decodeFrame(frame.data(), again.data(), kDecode, 0) != kStatusOk) {
        return;
      }
      out.push_back(std::move(picture));
      out.push_back(std::move(frame));
      out.push_back(std::move(again));
    }
  };

  forgetProcessState();
  std::vector<Results> results(kThreads);
  runTogether([&](int t) { work(results[t]); });
  Results alone;
  work(alone);
  ASSERT_EQ(alone.size(), 3 * std::size(clips));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], alone) << "thread " << t;
}

}  // namespace
}  // namespace kelodv
