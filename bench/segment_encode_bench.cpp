// Rate control of one video segment (encodeVideoSegment), portable and fast,
// on the segments of a smooth and of a detailed picture as the encode input
// kernel delivers them. The share of segments that needed the class
// revision (stage 2), QNO steps (stage 3) or the coarsest fallback is
// reported as counters beside the timings.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/engine.h"
#include "kelodv/codec.h"
#include "segment/decode/segment_coder.h"
#include "segment/encode/bit_copy.h"
#include "segment/encode/encode_segment.h"
#include "segment/encode/rd_search.h"

namespace kelodv {
namespace {

struct SegmentInput {
  std::vector<std::int16_t> blocks;
  std::int32_t modes[30];
  LargeCoefficientCount large[30];
  std::int32_t activity[30];
};

// Stands in for the engine's coder and keeps what the frame driver hands it.
class CapturingCoder final : public SegmentCoder {
 public:
  explicit CapturingCoder(std::int32_t rate) : SegmentCoder(rate) {}
  void encodeVideoSegment(std::uint8_t*, const std::int16_t* blocks, const std::int32_t* dctModes,
                          std::int32_t, const LargeCoefficientCount* largeCoefficientCounts,
                          const std::int32_t* blockActivities) override {
    SegmentInput s;
    s.blocks.assign(blocks, blocks + 30 * 64);
    std::memcpy(s.modes, dctModes, sizeof s.modes);
    std::memcpy(s.large, largeCoefficientCounts, sizeof s.large);
    std::memcpy(s.activity, blockActivities, sizeof s.activity);
    captured.push_back(std::move(s));
  }
  std::vector<SegmentInput> captured;
};

std::uint8_t clampByte(double v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
}

enum Picture { kSmooth = 0, kTextured = 1, kDetailed = 2 };

// A, R, G, B pictures of 525/60: soft gradients; gradients with grain growing across the picture
// and sharp edges; fine detail with strong noise.
std::vector<std::uint8_t> picture(Picture kind) {
  std::vector<std::uint8_t> argb(720 * 480 * 4);
  std::uint32_t seed = 12345;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 720; ++x) {
      std::uint8_t* p = &argb[4 * (720 * y + x)];
      double r, g, b;
      seed = seed * 1664525u + 1013904223u;
      const double grain = double(seed >> 24) / 255.0 * 12 - 6;
      if (kind == kTextured) {
        const bool edge = ((x / 24) + (y / 16)) % 2 == 0;
        const double grainScale = 1.6 * x / 719;  // grain grows from left to right
        r = 60 + 120.0 * x / 719 + grain * grainScale + (edge ? 50 : 0);
        g = 80 + 100.0 * y / 479 + grain * grainScale;
        b = 100 + 40 * std::sin(x / 30.0) + grain * grainScale - (edge ? 30 : 0);
      } else if (kind == kDetailed) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = double(seed >> 24) / 255.0 * 60 - 30;
        const double texture = 60 * std::sin(x * 0.7) * std::cos(y * 1.1);
        r = 128 + texture + noise;
        g = 120 + texture * 0.8 - noise;
        b = 110 + 40 * std::sin(x * 1.9 + y) + noise;
      } else {
        r = 40 + 160.0 * x / 719;
        g = 60 + 120.0 * y / 479;
        b = 128 + 60 * std::sin(x / 90.0) * std::cos(y / 70.0);
      }
      p[0] = 255;
      p[1] = clampByte(r);
      p[2] = clampByte(g);
      p[3] = clampByte(b);
    }
  }
  return argb;
}

const std::vector<SegmentInput>& segmentsOf(Picture kind) {
  static std::vector<SegmentInput> cache[3];
  std::vector<SegmentInput>& segments = cache[kind];
  if (!segments.empty()) return segments;
  if (initGlobalTables() != 0) return segments;
  std::unique_ptr<DVCodecInterface> codec(createCodecObject(kSystem525));
  if (!codec) return segments;
  DVEngine* engine = static_cast<DVCodecObject*>(codec.get())->engine();
  auto* capture = new (std::nothrow) CapturingCoder(kRate25);
  engine->coder.reset(capture);
  std::vector<std::uint8_t> frame(kFrameBytes525);
  const std::vector<std::uint8_t> argb = picture(kind);
  codec->encodeFrame(frame.data(), argb.data(), kRate25, kChroma411, pixel_format::kComponentEncode,
                     pixel_format::kByteOrder);
  segments = std::move(capture->captured);
  return segments;
}

template <class Coder>
void encodeSegments(benchmark::State& state) {
  const std::vector<SegmentInput>& segments = segmentsOf(static_cast<Picture>(state.range(0)));
  if (segments.empty()) {
    state.SkipWithError("no segments");
    return;
  }
  std::unique_ptr<Coder> coder(new (std::nothrow) Coder(kRate25));
  std::vector<std::uint8_t> destination(400);
  std::int64_t stages[5] = {};
  for (const SegmentInput& s : segments) {
    ++stages[encodeSegmentReportingStage(*coder, destination.data(), s.blocks.data(), s.modes, 2680,
                                         s.large, s.activity)];
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const SegmentInput& s = segments[next];
    coder->encodeVideoSegment(destination.data(), s.blocks.data(), s.modes, 2680, s.large,
                              s.activity);
    benchmark::DoNotOptimize(destination.data());
    next = next + 1 == segments.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
  const double n = double(segments.size());
  state.counters["stage2_share"] = double(stages[kStageClassChanges]) / n;
  state.counters["stage3_share"] = double(stages[kStageQnoSteps]) / n;
  state.counters["fallback_share"] = double(stages[kStageCoarsestFallback]) / n;
}

// The rate-distortion search on the same segments, carrying its state from
// segment to segment as within a frame; without the other DCT mode's blocks
// (the frame driver makes those), so best adds only the coefficient pass.
void encodeSegmentsRd(benchmark::State& state, RdEffort effort) {
  const std::vector<SegmentInput>& segments = segmentsOf(static_cast<Picture>(state.range(0)));
  if (segments.empty()) {
    state.SkipWithError("no segments");
    return;
  }
  std::unique_ptr<FastSegmentCoder> coder(new (std::nothrow) FastSegmentCoder(kRate25));
  std::vector<std::uint8_t> destination(400);
  RdSearchState search;
  std::size_t next = 0;
  for (auto _ : state) {
    const SegmentInput& s = segments[next];
    encodeSegmentRd(*coder, destination.data(), s.blocks.data(), nullptr, nullptr, s.modes, s.large,
                    2680, effort, &search);
    benchmark::DoNotOptimize(destination.data());
    next = next + 1 == segments.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

// Argument: 0 smooth, 1 textured, 2 detailed picture.
BENCHMARK_TEMPLATE(encodeSegments, SegmentCoder)->Name("EncodeSegment/Portable")->DenseRange(0, 2);
BENCHMARK_TEMPLATE(encodeSegments, FastSegmentCoder)->Name("EncodeSegment/Fast")->DenseRange(0, 2);
BENCHMARK_CAPTURE(encodeSegmentsRd, fast, RdEffort::kFast)
    ->Name("EncodeSegment/RdFast")
    ->DenseRange(0, 2);
BENCHMARK_CAPTURE(encodeSegmentsRd, best, RdEffort::kBest)
    ->Name("EncodeSegment/RdBest")
    ->DenseRange(0, 2);

// The per-block and packing operations on the textured picture's segments:
// each block coded at its first QNO and class guess (QNO 7, class by its
// index), counted, peaks found, segments packed.
// Runs op(coder, segment) over the textured picture's segments in turn;
// each call counts as `items` items.
template <class Coder, class Op>
void overTexturedSegments(benchmark::State& state, int items, Op op) {
  const std::vector<SegmentInput>& segments = segmentsOf(kTextured);
  if (segments.empty()) {
    state.SkipWithError("no segments");
    return;
  }
  std::unique_ptr<Coder> coder(new (std::nothrow) Coder(kRate25));
  std::size_t next = 0;
  for (auto _ : state) {
    op(*coder, segments[next]);
    next = next + 1 == segments.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations() * items);
}

template <class Coder>
void codeBlocks(benchmark::State& state) {
  overTexturedSegments<Coder>(state, 30, [](Coder& coder, const SegmentInput& s) {
    for (int i = 0; i < 30; ++i) {
      benchmark::DoNotOptimize(
          coder.Coder::codeBlock(i, 7, i & 3, s.blocks.data() + 64 * i, s.modes[i]));
    }
  });
}

template <class Coder>
void countBlocks(benchmark::State& state) {
  overTexturedSegments<Coder>(state, 30, [](Coder& coder, const SegmentInput& s) {
    for (int i = 0; i < 30; ++i) {
      benchmark::DoNotOptimize(
          coder.Coder::countBlockBits(s.blocks.data() + 64 * i, 7, i & 3, s.modes[i]));
    }
  });
}

template <class Coder>
void findPeaks(benchmark::State& state) {
  AreaPeaks peaks[30];
  overTexturedSegments<Coder>(state, 1, [&peaks](Coder& coder, const SegmentInput& s) {
    coder.Coder::findAreaPeaks(s.blocks.data(), peaks);
    benchmark::DoNotOptimize(peaks);
  });
}

// Packing after a full encode of each segment, so that the strings and the
// coding state are the real ones.
template <class Coder, bool kFastPacker>
void packSegments(benchmark::State& state) {
  const std::vector<SegmentInput>& segments = segmentsOf(kTextured);
  if (segments.empty()) {
    state.SkipWithError("no segments");
    return;
  }
  std::unique_ptr<Coder> coder(new (std::nothrow) Coder(kRate25));
  std::vector<std::uint8_t> destination(400);
  const SegmentInput& s = segments[segments.size() / 2];
  coder->encodeVideoSegment(destination.data(), s.blocks.data(), s.modes, 2680, s.large,
                            s.activity);
  for (auto _ : state) {
    if constexpr (kFastPacker) {
      coder->packSegmentFast(destination.data());
    } else {
      coder->packSegment(destination.data());
    }
    benchmark::DoNotOptimize(destination.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Pieces of the lengths the packer copies (a few bits to a whole overflow),
// at every pair of bit offsets, through the bit writer and the wide copy.
template <bool kWide>
void copyPieces(benchmark::State& state) {
  std::unique_ptr<SegmentCoder> coder(new (std::nothrow) SegmentCoder(kRate25));
  std::vector<std::uint8_t> source(kBlockBitBufferBytes), destination(400);
  std::uint32_t seed = 1;
  for (auto& b : source)
    b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  struct Piece {
    int sourceBit, destinationBit, count;
  };
  std::vector<Piece> pieces;
  for (int i = 0; i < 256; ++i) {
    seed = seed * 1664525u + 1013904223u;
    pieces.push_back({static_cast<int>(seed >> 8) % 900, static_cast<int>(seed >> 4) % 2000,
                      1 + static_cast<int>(seed >> 20) % 112});
  }
  std::int64_t bits = 0;
  for (auto _ : state) {
    for (const Piece& p : pieces) {
      if constexpr (kWide) {
        copyBitsWide(source.data(), p.sourceBit, destination.data(), p.destinationBit, p.count);
      } else {
        coder->copyBits(source.data(), p.sourceBit, destination.data(), p.destinationBit, p.count);
      }
      bits += p.count;
    }
    benchmark::DoNotOptimize(destination.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(pieces.size()));
  state.counters["bits"] = double(bits) / double(state.iterations());
}

BENCHMARK_TEMPLATE(codeBlocks, SegmentCoder)->Name("CodeBlock/Portable");
BENCHMARK_TEMPLATE(codeBlocks, FastSegmentCoder)->Name("CodeBlock/Fast");
BENCHMARK_TEMPLATE(countBlocks, SegmentCoder)->Name("CountBlockBits/Portable");
BENCHMARK_TEMPLATE(countBlocks, FastSegmentCoder)->Name("CountBlockBits/Fast");
BENCHMARK_TEMPLATE(findPeaks, SegmentCoder)->Name("FindAreaPeaks/Portable");
BENCHMARK_TEMPLATE(findPeaks, FastSegmentCoder)->Name("FindAreaPeaks/Fast");
BENCHMARK_TEMPLATE(packSegments, FastSegmentCoder, false)->Name("PackSegment/Portable");
BENCHMARK_TEMPLATE(packSegments, FastSegmentCoder, true)->Name("PackSegment/Fast");
BENCHMARK_TEMPLATE(copyPieces, false)->Name("CopyBits/BitWriter");
BENCHMARK_TEMPLATE(copyPieces, true)->Name("CopyBits/Wide");

}  // namespace
}  // namespace kelodv
