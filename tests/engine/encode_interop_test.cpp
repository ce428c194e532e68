// Frames we encode must decode in an independent DV decoder (ffmpeg, run as
// a black box) the way they decode in ours, with the system and chroma
// format we wrote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "kelodv/codec.h"
#include "kelodv/encode_quality.h"

namespace kelodv {
namespace {

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kFfprobe = "/usr/bin/ffprobe";
constexpr PixelFormatFlags kEncode2 = 0x81042000;  // Y0, Cb, Y1, Cr
constexpr PixelFormatFlags kDecode2 = 0x1042000;
constexpr PixelFormatFlags kEncode4 = pixel_format::kComponentEncode;  // A, R, G, B

struct Format {
  const char* name;
  std::int32_t system, chroma;
  int height;
  const char* pixFmt;
};
constexpr Format kFormats[] = {
    {"525/60 4:1:1", kSystem525, kChroma411, 480, "yuv411p"},
    {"625/50 4:2:0", kSystem625, kChroma420, 576, "yuv420p"},
    {"625/50 4:1:1", kSystem625, kChroma411, 576, "yuv411p"},
};

std::uint8_t clampByte(double v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
}

// Y, Cb, Cr at a pixel of the two pictures: colour bars over a luma ramp
// with sharp edges, and fine-detail noise.
struct Sample {
  double y, cb, cr;
};
Sample patternAt(int x, int row, int height) {
  static const Sample bars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                 {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
  if (row < height / 2) return bars[x * 8 / 720];
  if (row < height * 3 / 4) return {16 + 219.0 * x / 719, 128, 128};
  // Checkerboard of 4-pixel squares beside a fine vertical grating.
  if (x < 360) return {((x / 4 + row / 4) % 2) ? 235.0 : 16.0, 128, 128};
  return {x % 2 ? 200.0 : 50.0, 128 + 60 * std::sin(row * 0.3), 128};
}
Sample noiseAt(int x, int row, test::Rng& rng) {
  const double base = 128 + 50 * std::sin(x * 0.9) * std::cos(row * 1.3);
  return {base + rng.range(-40, 40), 128.0 + rng.range(-30, 30), 128.0 + rng.range(-30, 30)};
}

struct Pictures {
  std::vector<std::uint8_t> yuv, argb;
};
Pictures makePicture(bool noisy, int height) {
  Pictures p;
  p.yuv.resize(720 * height * 2);
  p.argb.resize(720 * height * 4);
  test::Rng rng(height);
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < 720; x += 2) {
      const Sample a = noisy ? noiseAt(x, row, rng) : patternAt(x, row, height);
      const Sample b = noisy ? noiseAt(x + 1, row, rng) : patternAt(x + 1, row, height);
      std::uint8_t* q = &p.yuv[(row * 720 + x) * 2];
      q[0] = clampByte(a.y);
      q[1] = clampByte((a.cb + b.cb) / 2);
      q[2] = clampByte(b.y);
      q[3] = clampByte((a.cr + b.cr) / 2);
      for (int i = 0; i < 2; ++i) {
        const Sample s = i ? b : a;
        const double y = (s.y - 16) * 255 / 219, cb = (s.cb - 128) * 255 / 224,
                     cr = (s.cr - 128) * 255 / 224;
        std::uint8_t* px = &p.argb[(row * 720 + x + i) * 4];
        px[0] = 255;
        px[1] = clampByte(y + 1.402 * cr);
        px[2] = clampByte(y - 0.344136 * cb - 0.714136 * cr);
        px[3] = clampByte(y + 1.772 * cb);
      }
    }
  }
  return p;
}

// Over `count` samples, every strideA-th of a against every strideB-th of b.
double psnr(const std::uint8_t* a, std::size_t strideA, const std::uint8_t* b, std::size_t strideB,
            std::size_t count) {
  double error = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double d = double(a[i * strideA]) - double(b[i * strideB]);
    error += d * d;
  }
  return error == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(count) / error);
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The frames carry no timecode pack (their subcode packs are empty), which
// ffmpeg's demuxer reports at error level while it reads the metadata; any
// other message is a real complaint.
bool onlyTimecodeNotice(const std::string& log) {
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (!line.empty() && line.find("Detected timecode is invalid") == std::string::npos) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

class EncodeInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kFfmpeg) || !std::filesystem::exists(kFfprobe)) {
      GTEST_SKIP() << "ffmpeg is not installed";
    }
    ASSERT_EQ(initGlobalTables(), 0);
    dir = std::filesystem::temp_directory_path() / ("kelodv-interop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Runs a command with its output to files; returns its exit status.
  int run(const std::string& command, const std::string& out, const std::string& err) const {
    return std::system((command + " >" + path(out) + " 2>" + path(err)).c_str());
  }
  std::filesystem::path dir;
};

TEST_F(EncodeInterop, FfmpegDecodesOurFramesAsWeDo) {
  constexpr struct {
    EncodeQuality quality;
    const char* name;
  } kQualities[] = {{EncodeQuality::kClassic, "classic"},
                    {EncodeQuality::kFast, "fast"},
                    {EncodeQuality::kBest, "best"}};
  for (const auto& q : kQualities)
    for (const Format& f : kFormats) {
      std::unique_ptr<DVCodecInterface> codec(createCodecObject(f.system));
      ASSERT_NE(codec, nullptr);
      ASSERT_EQ(setEncodeQuality(codec.get(), q.quality), kStatusOk);
      const std::size_t frameBytes = f.system == kSystem625 ? kFrameBytes625 : kFrameBytes525;
      const std::size_t pixels = 720 * std::size_t(f.height);
      for (const bool noisy : {false, true}) {
        const Pictures picture = makePicture(noisy, f.height);
        for (const bool fourByte : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << q.name << " " << f.name << (noisy ? " noise" : " pattern")
                       << (fourByte ? " ARGB" : " YUV"));
          std::vector<std::uint8_t> frame(frameBytes);
          ASSERT_EQ(fourByte ? codec->encodeFrame(frame.data(), picture.argb.data(), kRate25,
                                                  f.chroma, kEncode4, pixel_format::kByteOrder)
                             : codec->encodeFrame(frame.data(), picture.yuv.data(), kRate25,
                                                  f.chroma, kEncode2, 0),
                    kStatusOk);
          std::vector<std::uint8_t> ours(pixels * 2);
          ASSERT_EQ(codec->decodeFrame(frame.data(), ours.data(), kDecode2, 0), kStatusOk);
          if (!fourByte) {
            // The bars and the ramp alone, and the whole picture with the
            // checkerboard and the one-pixel grating.
            const std::size_t smooth = noisy ? 0 : 720 * std::size_t(f.height * 3 / 4);
            std::printf("[ psnr ] %s %s %s: round-trip luma %.2f dB", q.name, f.name,
                        noisy ? "noise" : "pattern",
                        psnr(ours.data(), 2, picture.yuv.data(), 2, pixels));
            if (smooth != 0) {
              std::printf(" (bars and ramp %.2f dB)",
                          psnr(ours.data(), 2, picture.yuv.data(), 2, smooth));
            }
            std::printf("\n");
          }

          const std::string dv = path("frame.dv");
          std::ofstream(dv, std::ios::binary)
              .write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frameBytes));
          ASSERT_EQ(run(std::string(kFfprobe) +
                            " -v error -select_streams v:0 -show_entries "
                            "stream=pix_fmt,width,height -of default=noprint_wrappers=1 " +
                            dv,
                        "probe.txt", "probe.err"),
                    0);
          const std::string probe = readText(path("probe.txt"));
          EXPECT_NE(probe.find("width=720"), std::string::npos) << probe;
          EXPECT_NE(probe.find("height=" + std::to_string(f.height)), std::string::npos) << probe;
          EXPECT_NE(probe.find(std::string("pix_fmt=") + f.pixFmt), std::string::npos) << probe;

          // Decoded in the stream's own format: the luma plane comes first.
          ASSERT_EQ(
              run(std::string(kFfmpeg) + " -nostdin -v error -xerror -i " + dv + " -f rawvideo -",
                  "decoded.yuv", "decode.err"),
              0);
          EXPECT_TRUE(onlyTimecodeNotice(readText(path("decode.err"))))
              << readText(path("decode.err"));
          const std::vector<std::uint8_t> theirs = test::readFile(path("decoded.yuv"));
          ASSERT_GE(theirs.size(), pixels);
          const double agreement = psnr(ours.data(), 2, theirs.data(), 1, pixels);
          std::printf("[ psnr ] %s %s %s %s: ffmpeg against ours %.2f dB\n", q.name, f.name,
                      noisy ? "noise" : "pattern", fourByte ? "ARGB" : "YUV", agreement);
          EXPECT_GE(agreement, 48.0);
        }
      }
    }
}

}  // namespace
}  // namespace kelodv
