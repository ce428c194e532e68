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
#include "kelodv/decoder.h"
#include "kelodv/encoder.h"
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

struct Clip {
  const char* file;
  std::int32_t system, chroma;
};
constexpr Clip kClips[] = {{"bars_625_420.dv", kSystem625, kChroma420},
                           {"detail_525_411.dv", kSystem525, kChroma411},
                           {"detail_625_411.dv", kSystem625, kChroma411}};

// Per clip: the decoded picture, its re-encoding and that frame decoded;
// short when a step failed.
using Results = std::vector<std::vector<std::uint8_t>>;

// From a cold start, every thread runs work(frames, results) at once; each
// must get what one thread alone gets afterwards.
template <typename Work>
void expectTheSameInEveryThread(Work work) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (const Clip& c : kClips) frames.push_back(test::readFile(test::fixturePath(c.file)));
  forgetProcessState();
  std::vector<Results> results(kThreads);
  runTogether([&](int t) { work(frames, results[t]); });
  Results alone;
  work(frames, alone);
  ASSERT_EQ(alone.size(), 3 * std::size(kClips));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], alone) << "thread " << t;
}

std::size_t frameBytesOf(std::int32_t system) {
  return system == kSystem625 ? kFrameBytes625 : kFrameBytes525;
}

TEST(ConcurrentInitialisation, ThreadsCreateCodecsAndCodeAtOnce) {
  expectTheSameInEveryThread(
      [](const std::vector<std::vector<std::uint8_t>>& frames, Results& out) {
        if (initGlobalTables() != kStatusOk) return;
        for (std::size_t i = 0; i < std::size(kClips); ++i) {
          const Clip& c = kClips[i];
          std::unique_ptr<DVCodecInterface> codec(createCodecObject(c.system));
          if (!codec) return;
          const std::size_t frameBytes = frameBytesOf(c.system);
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
      });
}

// The same through the embedding objects, which build the tables
// themselves; the decoder conceals, so it keeps a previous picture.
TEST(ConcurrentInitialisation, ThreadsCreateDecodersAndEncodersAtOnce) {
  expectTheSameInEveryThread(
      [](const std::vector<std::vector<std::uint8_t>>& frames, Results& out) {
        Decoder decoder;
        DecoderOptions decoding;
        decoding.conceal = true;
        if (Decoder::create(decoding, &decoder) != kStatusOk) return;
        for (std::size_t i = 0; i < std::size(kClips); ++i) {
          const Clip& c = kClips[i];
          Encoder encoder;
          EncoderOptions encoding;
          encoding.system = c.system;
          encoding.chroma = c.chroma;
          if (Encoder::create(encoding, &encoder) != kStatusOk) return;
          const std::int32_t height = c.system == kSystem625 ? 576 : 480;
          const std::size_t bytes = pictureBytes(PictureFormat::kUyvy, 720, height);
          std::vector<std::uint8_t> picture(bytes), frame(encoder.frameBytes()), again(bytes);
          Picture in, back;
          if (wrapPicture(&in, PictureFormat::kUyvy, Range::kVideo, 720, height, picture.data(),
                          bytes) != kStatusOk ||
              wrapPicture(&back, PictureFormat::kUyvy, Range::kVideo, 720, height, again.data(),
                          bytes) != kStatusOk ||
              decoder.decode(frames[i].data(), frames[i].size(), in) != kStatusOk ||
              encoder.encode(in, frame.data(), frame.size()) != kStatusOk ||
              decoder.decode(frame.data(), frame.size(), back) != kStatusOk) {
            return;
          }
          out.push_back(std::move(picture));
          out.push_back(std::move(frame));
          out.push_back(std::move(again));
        }
      });
}

}  // namespace
}  // namespace kelodv
