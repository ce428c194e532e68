// Compression sequences through PreCompress and BandCompress, compared with
// the engine encoding the same pictures directly.
#include <cmath>
#include <cstring>
#include <memory>

#include "component_harness.h"
#include "kelodv/codec.h"

namespace kelodv::test {
namespace {

constexpr int kWidth = 720;
constexpr std::uint8_t kUnwritten = 0xC3;
constexpr std::uint32_t kSignature = fourCC("KELO");
constexpr std::int32_t kMaxFrame = 288000;

// A picture with gradients, edges and alpha that varies, 720 pixels wide.
std::vector<std::uint8_t> picture(int height, std::int32_t rowBytes, int seed) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(height) * rowBytes, 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* px = &p[static_cast<std::size_t>(y) * rowBytes + x * 4];
      px[0] = static_cast<std::uint8_t>(x + y);
      px[1] = static_cast<std::uint8_t>((x * 255) / kWidth + seed);
      px[2] = static_cast<std::uint8_t>(((x / 45 + y / 40) % 2) ? 235 : 16);
      px[3] = static_cast<std::uint8_t>((y * 255) / height ^ seed);
    }
  }
  return p;
}

// The engine encoding a sequence of pictures, as a fresh instance would.
class EngineEncoder {
 public:
  explicit EngineEncoder(std::int32_t system) {
    EXPECT_EQ(initGlobalTables(), 0);
    codec_.reset(createCodecObject(system));
    system_ = system;
  }
  std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& source, std::int32_t rowBytes,
                                   std::int32_t chroma, std::size_t frameBytes) {
    std::vector<std::uint8_t> out(frameBytes, kUnwritten);
    if (!codec_) {
      ADD_FAILURE() << "no codec object";
      return out;
    }
    codec_->setEncodeRowBytes(rowBytes);
    codec_->setDecodeRowBytes(rowBytes);
    codec_->setSystem(system_);
    EXPECT_EQ(codec_->encodeFrame(out.data(), source.data(), kRate25, chroma,
                                  pixel_format::kComponentEncode, pixel_format::kByteOrder),
              0);
    return out;
  }

 private:
  std::unique_ptr<DVCodecInterface> codec_;
  std::int32_t system_;
};

class CompressTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    compressor_ = open(fourCC("imco"));
    description_ = newImageDescription(fourCC("KEdv"), kWidth, 480, 24);
  }
  void TearDown() override {
    disposeImageDescription(description_);
    ComponentTest::TearDown();
  }

  void setSettings(std::initializer_list<std::uint32_t> words) {
    Handle h = handleWith(bigEndianWords(words));
    EXPECT_EQ(request(compressor_, kCodecSetSettingsSelect, h), 0);
    disposeHandle(h);
  }

  // Compresses into a 288000-byte buffer; returns the bytes written.
  std::vector<std::uint8_t> compress(std::vector<std::uint8_t>& source, int height,
                                     std::int32_t rowBytes, ComponentResult expected = 0,
                                     std::int32_t expectedSize = -1,
                                     std::int32_t bufferSize = kMaxFrame) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(bufferSize), kUnwritten);
    PixMap pm =
        makePixMap(source.data(), rowBytes, {0, 0, static_cast<std::int16_t>(height), kWidth}, 32);
    std::int32_t size = -1;
    EXPECT_EQ(compressImage(compressor_, &pm, description_, data.data(), bufferSize, &size),
              expected);
    if (expectedSize >= 0) {
      EXPECT_EQ(size, expectedSize);
    }
    if (size > 0) data.resize(static_cast<std::size_t>(size));
    return data;
  }

  ComponentInstance compressor_ = nullptr;
  ImageDescriptionHandle description_ = nullptr;
};

std::vector<std::uint8_t> resolutionExtension(std::uint32_t code, std::uint32_t lines,
                                              std::uint32_t system) {
  std::vector<std::uint8_t> e =
      bigEndianWords({fourCC("KRES"), fourCC("0001"), code, 720, lines, 2, 0, system});
  e.resize(112, 0);
  return e;
}

TEST_F(CompressTest, DefaultSequenceNamesTheDescriptionOnce) {
  EngineEncoder engine(kSystem525);
  std::vector<std::uint8_t> previous;
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    std::vector<std::uint8_t> source = picture(480, kWidth * 4, frame * 40);
    std::vector<std::uint8_t> written = compress(source, 480, kWidth * 4, 0, 120000);
    EXPECT_EQ(written, engine.encode(source, kWidth * 4, kChroma411, 120000));
    EXPECT_NE(written, previous);
    previous = written;
    EXPECT_EQ(imageDescriptionName(description_), "Kelo DV25 4:1:1 NTSC 601");
    EXPECT_EQ((*description_)->dataSize, 120000);
    std::vector<ResourceData> extensions = imageDescriptionExtensions(description_);
    ASSERT_EQ(extensions.size(), 1u);
    EXPECT_EQ(extensions[0].type, fourCC("KRES"));
    EXPECT_EQ(extensions[0].data, resolutionExtension(140, 240, 1));
  }
}

TEST_F(CompressTest, SettingsChooseFormatSystemAndName) {
  struct Case {
    std::uint32_t format;
    std::uint32_t colorInput;
    const char* name;
    std::uint32_t code;
    std::uint32_t lines;
    std::int32_t frameBytes;
    std::int32_t chroma;
  };
  const Case cases[] = {
      {3, 0, "Kelo DV25 4:2:0 PAL RGB", 141, 288, 144000, kChroma420},
      {2, 1, "Kelo DV25 4:1:1 PAL 601", 140, 288, 144000, kChroma411},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    close(compressor_);
    compressor_ = open(fourCC("imco"));
    disposeImageDescription(description_);
    description_ = newImageDescription(fourCC("KEdv"), kWidth, 576, 24);
    setSettings({kSignature, 1, 2, c.colorInput, c.format, 2, 0});
    std::vector<std::uint8_t> source = picture(576, kWidth * 4, 3);
    std::vector<std::uint8_t> written = compress(source, 576, kWidth * 4, 0, c.frameBytes);
    EngineEncoder engine(kSystem625);
    EXPECT_EQ(written, engine.encode(source, kWidth * 4, c.chroma, c.frameBytes));
    EXPECT_EQ(imageDescriptionName(description_), c.name);
    std::vector<ResourceData> extensions = imageDescriptionExtensions(description_);
    ASSERT_EQ(extensions.size(), 1u);
    EXPECT_EQ(extensions[0].data, resolutionExtension(c.code, c.lines, 2));
  }
}

std::uint8_t expanded(std::uint8_t v) {
  double scaled = std::floor((v - 16) * 255.0 / 219.0 + 0.5);
  return static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

TEST_F(CompressTest, ColourInputTwoExpandsAPrivateCopy) {
  setSettings({kSignature, 1, 2, 2, 1, 1, 0});
  std::vector<std::uint8_t> source = picture(480, kWidth * 4, 9);
  const std::vector<std::uint8_t> original = source;
  std::vector<std::uint8_t> written = compress(source, 480, kWidth * 4, 0, 120000);
  EXPECT_EQ(source, original);

  std::vector<std::uint8_t> remapped = original;
  for (std::size_t i = 0; i < remapped.size(); i += 4) {
    for (int k = 1; k < 4; ++k) remapped[i + k] = expanded(remapped[i + k]);
  }
  EngineEncoder engine(kSystem525);
  EXPECT_EQ(written, engine.encode(remapped, kWidth * 4, kChroma411, 120000));
  EXPECT_EQ(imageDescriptionName(description_), "Kelo DV25 4:1:1 NTSC RGB");
  EXPECT_EQ(expanded(16), 0);
  EXPECT_EQ(expanded(235), 255);
}

TEST_F(CompressTest, PaddedSourceIsReadWithItsFullRowBytes) {
  constexpr std::int32_t kPadded = 3072;
  std::vector<std::uint8_t> source = picture(480, kPadded, 5);
  std::vector<std::uint8_t> written = compress(source, 480, kPadded, 0, 120000);
  std::vector<std::uint8_t> packed = picture(480, kWidth * 4, 5);
  EngineEncoder engine(kSystem525);
  EXPECT_EQ(written, engine.encode(packed, kWidth * 4, kChroma411, 120000));
}

TEST_F(CompressTest, PreCompressStatesItsNeedsAndSettlesTheSettings) {
  // A dialog result without SetSettings gives way to the defaults.
  scriptDialogEvents({{5, 3}, {1, 0}});
  Rect where{};
  ASSERT_EQ(request(compressor_, kCodecRequestSettingsSelect, static_cast<Handle>(nullptr), &where,
                    static_cast<ModalFilterProcPtr>(nullptr)),
            0);
  struct Step {
    bool setSettings;
    std::int16_t bufferHeight;
  };
  for (Step step : {Step{false, 480}, Step{true, 576}, Step{false, 576}}) {
    if (step.setSettings) setSettings({kSignature, 1, 2, 1, 2, 2, 0});
    CodecCapabilities caps{};
    caps.extendHeight = 77;
    CodecCompressParams p{};
    p.capabilities = &caps;
    p.srcPixMap.bounds = {0, 0, 480, kWidth};
    ASSERT_EQ(request(compressor_, kCodecPreCompressSelect, &p), 0);
    EXPECT_EQ(caps.flags, 0x800000);
    EXPECT_EQ(caps.wantedPixelSize, 32);
    EXPECT_EQ(caps.bandMin, 480);
    EXPECT_EQ(caps.bandInc, 0);
    EXPECT_EQ(caps.time, 2000u);
    EXPECT_EQ(caps.extendHeight, 77);
    EXPECT_EQ(p.requestedBufferWidth, 720);
    EXPECT_EQ(p.requestedBufferHeight, step.bufferHeight);
  }
}

TEST_F(CompressTest, TimeAndSizeQueries) {
  std::uint32_t spatial = 11, temporal = 12, time = 0;
  PixMap pm{};
  Rect r{};
  EXPECT_EQ(
      request(compressor_, kCodecGetCompressionTimeSelect, &pm, &r, 24, &spatial, &temporal, &time),
      0);
  EXPECT_EQ(time, 2000u);
  EXPECT_EQ(spatial, 11u);
  EXPECT_EQ(temporal, 12u);
  std::int32_t size = 0;
  EXPECT_EQ(request(compressor_, kCodecGetMaxCompressionSizeSelect, &pm, &r, 24, 0, &size), 0);
  EXPECT_EQ(size, 288000);
  size = 0;
  EXPECT_EQ(request(compressor_, kCodecGetCompressedImageSizeSelect, description_,
                    static_cast<Ptr>(nullptr), 0, static_cast<void*>(nullptr), &size),
            0);
  EXPECT_EQ(size, 288000);
  std::int32_t* none = nullptr;
  EXPECT_EQ(request(compressor_, kCodecGetMaxCompressionSizeSelect, &pm, &r, 24, 0, none),
            kParamErr);
  EXPECT_EQ(request(compressor_, kCodecGetCompressedImageSizeSelect, description_,
                    static_cast<Ptr>(nullptr), 0, static_cast<void*>(nullptr), none),
            kParamErr);
}

TEST_F(CompressTest, RequestsThatCannotHoldAFrameAreRefused) {
  std::vector<std::uint8_t> shortPicture = picture(240, kWidth * 4, 1);
  std::vector<std::uint8_t> written = compress(shortPicture, 240, kWidth * 4, kParamErr, 0);
  EXPECT_EQ(written, std::vector<std::uint8_t>(written.size(), kUnwritten));

  std::vector<std::uint8_t> source = picture(480, kWidth * 4, 1);
  written = compress(source, 480, kWidth * 4, kParamErr, 0, 100000);
  EXPECT_EQ(written, std::vector<std::uint8_t>(written.size(), kUnwritten));
  // A refused frame leaves the description for the first frame compressed.
  EXPECT_EQ(imageDescriptionExtensions(description_).size(), 0u);
  compress(source, 480, kWidth * 4, 0, 120000);
  EXPECT_EQ(imageDescriptionExtensions(description_).size(), 1u);
}

TEST_F(CompressTest, WithoutHostMemoryForTheExtensionTheFrameIsStillWritten) {
  struct Case {
    long hostAllocations;
    const char* name;
    std::size_t extensions;
  };
  // First the extension's handle fails, then growing the description.
  for (Case c : {Case{0, "Kelo DV 601", 0}, Case{1, "Kelo DV25 4:1:1 NTSC 601", 0}}) {
    SCOPED_TRACE(c.hostAllocations);
    close(compressor_);
    compressor_ = open(fourCC("imco"));
    disposeImageDescription(description_);
    description_ = newImageDescription(fourCC("KEdv"), kWidth, 480, 24);
    std::vector<std::uint8_t> source = picture(480, kWidth * 4, 4);
    std::vector<std::uint8_t> data(kMaxFrame, kUnwritten);
    CodecCapabilities caps{};
    CodecCompressParams p{};
    p.imageDescription = description_;
    p.capabilities = &caps;
    p.data = data.data();
    p.bufferSize = kMaxFrame;
    p.srcPixMap = makePixMap(source.data(), kWidth * 4, {0, 0, 480, kWidth}, 32);
    ASSERT_EQ(request(compressor_, kCodecPreCompressSelect, &p), 0);
    failHostAllocationsAfter(c.hostAllocations);
    EXPECT_EQ(request(compressor_, kCodecBandCompressSelect, &p), 0);
    clearHostAllocationFailure();
    EXPECT_EQ(p.compressedDataSize, 120000);
    EXPECT_EQ(imageDescriptionName(description_), c.name);
    EXPECT_EQ(imageDescriptionExtensions(description_).size(), c.extensions);
    data.resize(120000);
    EngineEncoder engine(kSystem525);
    EXPECT_EQ(data, engine.encode(source, kWidth * 4, kChroma411, 120000));
  }
}

class CompressWithoutMemoryTest : public CompressTest {
 protected:
  bool useProbe() const override { return true; }
};

TEST_F(CompressWithoutMemoryTest, FailuresReportNoFrame) {
  const ProbeHooks& hooks = probeHooks();
  std::vector<std::uint8_t> source = picture(480, kWidth * 4, 2);
  long live = hooks.liveAllocations();

  // No codec object: PreCompress could not create one.
  hooks.failAllocationsAfter(0);
  std::vector<std::uint8_t> written = compress(source, 480, kWidth * 4, kMemFullErr, 0);
  hooks.clearAllocationFailure();
  EXPECT_EQ(written, std::vector<std::uint8_t>(written.size(), kUnwritten));
  close(compressor_);
  EXPECT_EQ(hooks.liveAllocations(), live);

  // The copy for colour input 2 cannot be made; the engine cannot rebuild
  // its template for 4:1:1 on 625/50.
  struct Case {
    const char* what;
    std::initializer_list<std::uint32_t> settings;
    int height;
  };
  const Case cases[] = {
      {"colour input copy", {kSignature, 1, 2, 2, 1, 1, 0}, 480},
      {"engine template", {kSignature, 1, 2, 1, 2, 2, 0}, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    compressor_ = open(fourCC("imco"));
    setSettings(c.settings);
    std::vector<std::uint8_t> pixels = picture(c.height, kWidth * 4, 2);
    CodecCapabilities caps{};
    CodecCompressParams p{};
    p.imageDescription = description_;
    p.capabilities = &caps;
    std::vector<std::uint8_t> data(kMaxFrame, kUnwritten);
    p.data = data.data();
    p.bufferSize = kMaxFrame;
    p.srcPixMap = makePixMap(pixels.data(), kWidth * 4,
                             {0, 0, static_cast<std::int16_t>(c.height), kWidth}, 32);
    ASSERT_EQ(request(compressor_, kCodecPreCompressSelect, &p), 0);
    hooks.failAllocationsAfter(0);
    EXPECT_EQ(request(compressor_, kCodecBandCompressSelect, &p), kMemFullErr);
    hooks.clearAllocationFailure();
    EXPECT_EQ(p.compressedDataSize, 0);
    EXPECT_EQ((*description_)->dataSize, 0);
    close(compressor_);
    EXPECT_EQ(hooks.liveAllocations(), live);
  }
}

}  // namespace
}  // namespace kelodv::test
