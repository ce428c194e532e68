// Whole frames decoded through the base decompressor and the band requests,
// compared with the engine decoding the same frames directly.
#include <cstring>
#include <memory>

#include "common/test_support.h"
#include "component_harness.h"
#include "kelodv/codec.h"

namespace kelodv::test {
namespace {

constexpr std::uint8_t kSentinel = 0x5A;
constexpr int kWidth = 720;

struct Frame {
  const char* fixture;
  int height;
  std::int32_t system;
};
const Frame kNtsc{"ntsc411.dv", 480, kSystem525};
const Frame kPal{"pal420.dv", 576, kSystem625};

// What the engine itself writes for a frame at the given row bytes.
std::vector<std::uint8_t> engineDecode(const std::vector<std::uint8_t>& frame, std::int32_t system,
                                       std::int32_t rowBytes, std::size_t bufferBytes,
                                       std::size_t offset) {
  EXPECT_EQ(initGlobalTables(), 0);
  std::unique_ptr<DVCodecInterface> codec(createCodecObject(system));
  std::vector<std::uint8_t> out(bufferBytes, kSentinel);
  if (!codec) {
    ADD_FAILURE() << "no codec object";
    return out;
  }
  codec->setDecodeRowBytes(rowBytes);
  codec->setEncodeRowBytes(rowBytes);
  EXPECT_EQ(codec->decodeFrame(frame.data(), out.data() + offset, pixel_format::kComponentDecode,
                               pixel_format::kByteOrder),
            0);
  return out;
}

Handle extension(std::initializer_list<std::uint32_t> words) {
  return handleWith(bigEndianWords(words));
}

class DecompressTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    decompressor_ = open(fourCC("imdc"));
  }
  void TearDown() override {
    for (ImageDescriptionHandle d : descriptions_) disposeImageDescription(d);
    ComponentTest::TearDown();
  }

  ImageDescriptionHandle description(int height, int depth = 24) {
    ImageDescriptionHandle d =
        newImageDescription(fourCC("KEdv"), kWidth, static_cast<std::int16_t>(height),
                            static_cast<std::int16_t>(depth));
    descriptions_.push_back(d);
    return d;
  }

  void addExtension(ImageDescriptionHandle d, OSType type,
                    std::initializer_list<std::uint32_t> words) {
    Handle h = extension(words);
    EXPECT_EQ(addImageDescriptionExtension(d, h, type), 0);
    disposeHandle(h);
  }

  // Decodes into a buffer of exactly rows x rowBytes bytes (filled with the
  // sentinel), with the pixel map's bounds at `origin` and the destination
  // rectangle's top-left at `at`.
  std::vector<std::uint8_t> decompress(const std::vector<std::uint8_t>& frame,
                                       ImageDescriptionHandle d, int rows, std::int32_t rowBytes,
                                       Rect bounds, Rect at, std::int32_t dataBytes = -1) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rows) * rowBytes, kSentinel);
    PixMap pm = makePixMap(pixels.data(), rowBytes, bounds, 32);
    EXPECT_EQ(decompressImage(decompressor_, frame.data(),
                              dataBytes < 0 ? static_cast<std::int32_t>(frame.size()) : dataBytes,
                              d, &pm, at),
              0);
    return pixels;
  }

  std::vector<std::uint8_t> decompressWhole(const std::vector<std::uint8_t>& frame,
                                            ImageDescriptionHandle d, int rows) {
    Rect r{0, 0, static_cast<std::int16_t>(rows), kWidth};
    return decompress(frame, d, rows, kWidth * 4, r, r);
  }

  ComponentInstance decompressor_ = nullptr;
  std::vector<ImageDescriptionHandle> descriptions_;
};

TEST_F(DecompressTest, DecodesFramesOfBothSystemsAsTheEngineDoes) {
  for (const Frame& f : {kNtsc, kPal}) {
    SCOPED_TRACE(f.fixture);
    std::vector<std::uint8_t> frame = componentFixture(f.fixture);
    ASSERT_FALSE(frame.empty());
    std::vector<std::uint8_t> got = decompressWhole(frame, description(f.height), f.height);
    std::size_t bytes = static_cast<std::size_t>(f.height) * kWidth * 4;
    EXPECT_EQ(got, engineDecode(frame, f.system, kWidth * 4, bytes, 0));
    EXPECT_NE(got, std::vector<std::uint8_t>(bytes, kSentinel));
  }
}

TEST_F(DecompressTest, PreflightAsksForOneBandOf32BitPixels) {
  for (int depth : {24, 32, 16, 8}) {
    SCOPED_TRACE(depth);
    CodecCapabilities caps{};
    CodecDecompressParams p{};
    p.imageDescription = description(480, depth);
    p.capabilities = &caps;
    EXPECT_EQ(request(decompressor_, kCodecPreflightSelect, &p), 0);
    EXPECT_EQ(caps.wantedPixelSize, 32);
    EXPECT_EQ(caps.bandMin, 480);
    EXPECT_EQ(caps.bandInc, 480);
    EXPECT_EQ(caps.extendWidth, 0);
    EXPECT_EQ(caps.extendHeight, 0);
  }
}

TEST_F(DecompressTest, InitializeAnnouncesOneSynchronousFrameRecord) {
  ImageSubCodecDecompressCapabilities caps{};
  caps.canAsync = 1;
  caps.suggestedQueueSize = 4;
  caps.canProvideTrigger = 1;
  EXPECT_EQ(request(decompressor_, kCodecInitializeSelect, &caps), 0);
  // width, height, depth, levels and the codec pointer
  EXPECT_GE(caps.decompressRecordSize, 20);
  EXPECT_LE(caps.decompressRecordSize, 32);
  EXPECT_EQ(caps.canAsync, 0);
  EXPECT_EQ(caps.suggestedQueueSize, 0);
  EXPECT_EQ(caps.canProvideTrigger, 0);
}

TEST_F(DecompressTest, ResolutionExtensionChoosesTheSystem) {
  std::vector<std::uint8_t> frame = componentFixture(kPal.fixture);
  ImageDescriptionHandle d = description(480);
  // A first KRES of another version is skipped.
  addExtension(d, fourCC("KRES"), {fourCC("KRES"), fourCC("0002"), 0, 0, 0, 0, 0, 1});
  addExtension(d, fourCC("KRES"),
               {fourCC("KRES"), fourCC("0001"), 141, 720, 288, 2, 0, 2, 0, 0, 0, 0});
  std::vector<std::uint8_t> got = decompressWhole(frame, d, 576);
  EXPECT_EQ(got, engineDecode(frame, kSystem625, kWidth * 4, got.size(), 0));
}

std::uint8_t squeezed(std::uint8_t v) {
  return static_cast<std::uint8_t>(16 + (219 * v + 127) / 255);
}

TEST_F(DecompressTest, LevelsExtensionTwoSqueezesColourButNotAlpha) {
  std::vector<std::uint8_t> frame = componentFixture(kNtsc.fixture);
  std::vector<std::uint8_t> plain =
      engineDecode(frame, kSystem525, kWidth * 4, 480 * kWidth * 4, 0);
  struct Case {
    std::uint32_t version;
    std::uint32_t value;
    bool remapped;
  };
  for (Case c : {Case{fourCC("0001"), 2, true}, Case{fourCC("0001"), 0x70002, true},
                 Case{fourCC("0001"), 1, false}, Case{fourCC("0002"), 2, false}}) {
    SCOPED_TRACE(c.value);
    ImageDescriptionHandle d = description(480);
    addExtension(d, fourCC("KCLR"), {fourCC("KCLR"), c.version, c.value});
    std::vector<std::uint8_t> got = decompressWhole(frame, d, 480);
    std::vector<std::uint8_t> expected = plain;
    if (c.remapped) {
      for (std::size_t i = 0; i < expected.size(); i += 4) {
        for (int k = 1; k < 4; ++k) expected[i + k] = squeezed(expected[i + k]);
      }
    }
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(squeezed(0), 16);
  EXPECT_EQ(squeezed(255), 235);
}

TEST_F(DecompressTest, DestinationInsideALargerPixelMap) {
  std::vector<std::uint8_t> frame = componentFixture(kNtsc.fixture);
  constexpr int kRows = 600, kRowBytes = 800 * 4;
  Rect bounds{10, 20, 10 + kRows, 20 + 800};
  Rect at{40, 50, 40 + 480, 50 + kWidth};
  std::vector<std::uint8_t> got = decompress(frame, description(480), kRows, kRowBytes, bounds, at);
  std::size_t offset = static_cast<std::size_t>(30) * kRowBytes + 30 * 4;
  EXPECT_EQ(got, engineDecode(frame, kSystem525, kRowBytes, got.size(), offset));
}

TEST_F(DecompressTest, RejectedFrameLeavesTheDestinationAlone) {
  std::vector<std::uint8_t> frame = componentFixture(kNtsc.fixture);
  frame[451] = 0x04;  // 50 Mbit/s
  ImageDescriptionHandle d = description(480);
  addExtension(d, fourCC("KCLR"), {fourCC("KCLR"), fourCC("0001"), 2});
  std::vector<std::uint8_t> got = decompressWhole(frame, d, 480);
  EXPECT_EQ(got, std::vector<std::uint8_t>(got.size(), kSentinel));
}

TEST_F(DecompressTest, DestinationsOrFramesTooSmallForAWholeFrameGetNothing) {
  std::vector<std::uint8_t> ntsc = componentFixture(kNtsc.fixture);
  std::vector<std::uint8_t> pal = componentFixture(kPal.fixture);
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>* frame;
    int descriptionHeight;
    int rows;
    std::int32_t rowBytes;
    Rect bounds;
    Rect at;
    std::int32_t dataBytes;
  };
  const Case cases[] = {
      {"a 240-line description selects 576 lines",
       &pal,
       240,
       240,
       kWidth * 4,
       {0, 0, 240, kWidth},
       {0, 0, 240, kWidth},
       -1},
      {"the frame would run past the bottom",
       &ntsc,
       480,
       480,
       kWidth * 4,
       {0, 0, 480, kWidth},
       {8, 0, 488, kWidth},
       -1},
      {"the frame would run past the right edge",
       &ntsc,
       480,
       480,
       kWidth * 4 + 16,
       {0, 0, 480, kWidth + 4},
       {0, 8, 480, kWidth + 8},
       -1},
      {"rectangle above the pixel map",
       &ntsc,
       480,
       480,
       kWidth * 4,
       {0, 0, 480, kWidth},
       {-4, 0, 476, kWidth},
       -1},
      {"short frame data",
       &ntsc,
       480,
       480,
       kWidth * 4,
       {0, 0, 480, kWidth},
       {0, 0, 480, kWidth},
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> frame(
        c.frame->begin(),
        c.frame->begin() + (c.dataBytes < 0 ? static_cast<long>(c.frame->size()) : c.dataBytes));
    std::vector<std::uint8_t> got =
        decompress(frame, description(c.descriptionHeight), c.rows, c.rowBytes, c.bounds, c.at);
    EXPECT_EQ(got, std::vector<std::uint8_t>(got.size(), kSentinel));
  }
}

TEST_F(DecompressTest, DamagedFramesDecodeWithoutHarm) {
  Rng rng(11);
  for (const Frame& f : {kNtsc, kPal}) {
    std::vector<std::uint8_t> frame = componentFixture(f.fixture);
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      std::vector<std::uint8_t> damaged = frame;
      // Keep the header block so the frame is recognised; damage the rest.
      int changes = round < 3 ? 2000 : static_cast<int>(damaged.size());
      for (int i = 0; i < changes; ++i) {
        std::size_t at = 80 + rng.next() % (damaged.size() - 80);
        damaged[at] = static_cast<std::uint8_t>(rng.next());
      }
      decompressWhole(damaged, description(f.height), f.height);
    }
  }
}

class DecompressWithoutCodecTest : public DecompressTest {
 protected:
  bool useProbe() const override { return true; }
};

TEST_F(DecompressWithoutCodecTest, FailedCodecCreationDrawsNothingAndLeaksNothing) {
  const ProbeHooks& hooks = probeHooks();
  std::vector<std::uint8_t> frame = componentFixture(kNtsc.fixture);
  for (long allowed : {0L, 2L}) {
    SCOPED_TRACE(allowed);
    ComponentInstance instance = open(fourCC("imdc"));
    long live = hooks.liveAllocations();
    std::swap(instance, decompressor_);
    hooks.failAllocationsAfter(allowed);
    std::vector<std::uint8_t> got = decompressWhole(frame, description(480), 480);
    hooks.clearAllocationFailure();
    EXPECT_EQ(got, std::vector<std::uint8_t>(got.size(), kSentinel));
    std::swap(instance, decompressor_);
    close(instance);
    EXPECT_EQ(hooks.liveAllocations(), live);
  }
}

}  // namespace
}  // namespace kelodv::test
