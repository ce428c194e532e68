// Whole-frame decode and encode through the engine, with the portable and the
// fast segment coder. The frames come from KELODV_BENCH_FRAME_525 /
// KELODV_BENCH_FRAME_625 when set (ffmpeg_compare.sh points them at the files
// it times ffmpeg on), else from the noisy detail fixtures (4:1:1 525/60,
// 4:2:0 625/50), else from a frame the engine encodes itself.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/frame_layout.h"
#include "kelodv/codec.h"
#include "kelodv/concealment.h"
#include "segment/decode/segment_coder.h"

namespace kelodv {
namespace {

enum CoderKind { kPortable = 0, kFast = 1 };
enum PixelKind { kFourByte = 0, kTwoByte = 1 };

struct PixelWords {
  PixelFormatFlags decode, encode;
  std::uint32_t flags;
  int bytesPerPixel;
};

PixelWords wordsFor(PixelKind kind) {
  if (kind == kFourByte) return {0x1041000, 0x81041000, 0x8000, 4};
  return {0x1042000, 0x81042000, 0, 2};
}

std::size_t frameBytesOf(std::int32_t system) {
  return system == kSystem625 ? kFrameBytes625 : kFrameBytes525;
}

// First frame of a DV file, when it is a 25 Mbit/s frame of the system.
std::vector<std::uint8_t> readFrame(const std::filesystem::path& path, std::int32_t system) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> frame(frameBytesOf(system));
  if (!in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame.size()))) return {};
  const bool is625 = (frame[3] & 0x80) != 0;
  const bool fifty = (frame[kSignalTypeByte] & 0x1F) == 4;
  if (is625 != (system == kSystem625) || fifty) return {};
  return frame;
}

std::vector<std::uint8_t> syntheticPicture(std::int32_t system) {
  const int height = pictureHeight(system);
  std::vector<std::uint8_t> argb(std::size_t(720) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 720; ++x) {
      std::uint8_t* p = &argb[4 * (std::size_t(720) * y + x)];
      p[0] = 255;
      p[1] = static_cast<std::uint8_t>(128 + 90 * std::sin(x / 17.0 + y / 29.0));
      p[2] = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) ? 70 : 180);
      p[3] = static_cast<std::uint8_t>(40 + (x * 160) / 720);
    }
  }
  return argb;
}

std::vector<std::uint8_t> benchFrame(std::int32_t system) {
  const char* override =
      std::getenv(system == kSystem625 ? "KELODV_BENCH_FRAME_625" : "KELODV_BENCH_FRAME_525");
  if (override && *override) {
    std::vector<std::uint8_t> frame = readFrame(override, system);
    if (!frame.empty()) return frame;
  }
  const std::filesystem::path fixture =
      std::filesystem::path(KELODV_FIXTURE_DIR) /
      (system == kSystem625 ? "detail_625_420.dv" : "detail_525_411.dv");
  std::vector<std::uint8_t> fromFixture = readFrame(fixture, system);
  if (!fromFixture.empty()) return fromFixture;
  std::unique_ptr<DVCodecInterface> codec(createCodecObject(system));
  std::vector<std::uint8_t> frame(frameBytesOf(system));
  const std::vector<std::uint8_t> argb = syntheticPicture(system);
  const std::int32_t chroma = system == kSystem625 ? kChroma420 : kChroma411;
  if (!codec || codec->encodeFrame(frame.data(), argb.data(), kRate25, chroma, 0x81041000,
                                   0x8000) != kStatusOk) {
    return {};
  }
  return frame;
}

// A codec whose engine runs the chosen coder class.
std::unique_ptr<DVCodecInterface> makeCodec(std::int32_t system, CoderKind coder) {
  if (initGlobalTables() != 0) return nullptr;
  std::unique_ptr<DVCodecInterface> codec(createCodecObject(system));
  if (!codec) return nullptr;
  DVEngine* engine = static_cast<DVCodecObject*>(codec.get())->engine();
  SegmentCoder* replacement = coder == kFast ? new (std::nothrow) FastSegmentCoder(kRate25)
                                             : new (std::nothrow) SegmentCoder(kRate25);
  if (!replacement) return nullptr;
  engine->coder.reset(replacement);
  return codec;
}

// Codec, frame and picture of one benchmark case: state.range(0) is the
// system, range(1) the pixel kind, range(2) the coder class.
struct FrameCase {
  std::unique_ptr<DVCodecInterface> codec;
  std::vector<std::uint8_t> frame;
  std::vector<std::uint8_t> picture;
  PixelWords words;

  explicit FrameCase(benchmark::State& state) {
    const auto system = static_cast<std::int32_t>(state.range(0));
    const auto pixels = static_cast<PixelKind>(state.range(1));
    const auto coder = static_cast<CoderKind>(state.range(2));
    codec = makeCodec(system, coder);
    frame = benchFrame(system);
    words = wordsFor(pixels);
    picture.resize(std::size_t(720) * pictureHeight(system) * words.bytesPerPixel);
    state.SetLabel(std::string(system == kSystem625 ? "625/50" : "525/60") +
                   (pixels == kFourByte ? " 4-byte" : " 2-byte") +
                   (coder == kFast ? " fast" : " portable"));
    if (!codec || frame.empty()) state.SkipWithError("no codec or frame");
  }
  bool ok() const { return codec && !frame.empty(); }
  int decode() {
    return codec->decodeFrame(frame.data(), picture.data(), words.decode, words.flags);
  }
};

void BM_DecodeFrame(benchmark::State& state) {
  FrameCase c(state);
  if (!c.ok()) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.decode());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * std::int64_t(c.frame.size()));
}

// The concealing decode of the same intact frame: what finding damage costs.
void BM_DecodeFrameWithDamage(benchmark::State& state) {
  FrameCase c(state);
  if (!c.ok()) return;
  FrameDamage damage{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(decodeFrameWithDamage(c.codec.get(), c.frame.data(), c.picture.data(),
                                                   c.words.decode, c.words.flags, &damage));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * std::int64_t(c.frame.size()));
}

void BM_EncodeFrame(benchmark::State& state) {
  FrameCase c(state);
  if (!c.ok()) return;
  // The pictures to encode are the benchmark frame decoded in the same pixels.
  c.decode();
  const bool is625 = state.range(0) == kSystem625;
  const std::int32_t chroma =
      is625 && (c.frame[kApplicationIdByte] & 7) == 0 ? kChroma420 : kChroma411;
  std::vector<std::uint8_t> out(c.frame.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.codec->encodeFrame(out.data(), c.picture.data(), kRate25, chroma,
                                                  c.words.encode, c.words.flags));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * std::int64_t(out.size()));
}

void frameArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"system", "twoByte", "fast"});
  for (int system : {kSystem525, kSystem625}) {
    for (int pixels : {kFourByte, kTwoByte}) {
      for (int coder : {kPortable, kFast}) b->Args({system, pixels, coder});
    }
  }
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_DecodeFrame)->Apply(frameArguments);
BENCHMARK(BM_DecodeFrameWithDamage)->Apply(frameArguments);
BENCHMARK(BM_EncodeFrame)->Apply(frameArguments);

}  // namespace
}  // namespace kelodv
