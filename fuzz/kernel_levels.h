// Every kernel level and both segment coders in one process, for the fuzz
// targets and tests that require the same decode from all of them. The
// levels are feature masks from none up to all; a new tier adds its mask.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "engine/engine.h"
#include "kelodv/codec.h"
#include "kernels/cpu_features.h"
#include "kernels/kernel_table.h"
#include "segment/decode/segment_coder.h"

namespace kelodv::fuzz {

inline constexpr std::uint32_t kKernelLevelMasks[] = {
    kCpuLevelReference,
    kCpuFeatureMmx | kCpuFeatureAmdMmxExtensions,
    kCpuFeatureMmx | kCpuFeatureSse,
    kCpuLevelSse2,
    kCpuLevelAvx2,
    kCpuLevelAvx512 & ~kCpuFeatureAvx512Vbmi,
    kCpuLevelAvx512,
};

// Re-selects the process's kernels for the features in mask. Codec objects
// made at a level must be used while it is selected: they keep the output
// kernel chosen then, and the frame driver reads the other slots each frame.
inline void selectKernelLevel(std::uint32_t mask) {
  resetCpuFeaturesForTesting();
  setCpuFeatureMask(mask);
  selectKernels();
}

// Restores the process's own level when it goes out of scope.
class KernelLevelScope {
 public:
  KernelLevelScope() : mask_(cpuFeatureMask()) {}
  ~KernelLevelScope() { selectKernelLevel(mask_); }
  KernelLevelScope(const KernelLevelScope&) = delete;
  KernelLevelScope& operator=(const KernelLevelScope&) = delete;

 private:
  std::uint32_t mask_;
};

struct LevelCodec {
  std::uint32_t mask;
  bool fastCoder;
  std::unique_ptr<DVCodecInterface> codec;
};

// A codec of `system` for every level, each with the coder its level picks
// and, where the other coder differs, a second one that uses it. Leaves the
// last level selected; empty when memory runs out.
inline std::vector<LevelCodec> makeLevelCodecs(std::int32_t system) {
  std::vector<LevelCodec> codecs;
  if (initGlobalTables() != kStatusOk) return codecs;
  for (std::uint32_t mask : kKernelLevelMasks) {
    selectKernelLevel(mask);
    // The other coder is only worth a run of its own at the two ends.
    const int variants = mask == kCpuLevelReference || mask == kCpuLevelAvx512 ? 2 : 1;
    for (int swap = 0; swap < variants; ++swap) {
      std::unique_ptr<DVCodecInterface> codec(createCodecObject(system));
      if (!codec) return {};
      DVEngine* engine = static_cast<DVCodecObject*>(codec.get())->engine();
      bool fast = dynamic_cast<FastSegmentCoder*>(engine->coder.get()) != nullptr;
      if (swap == 1) {
        SegmentCoder* other = fast ? new (std::nothrow) SegmentCoder(engine->coder->rate)
                                   : new (std::nothrow) FastSegmentCoder(engine->coder->rate);
        if (!other) return {};
        engine->coder.reset(other);
        fast = !fast;
      }
      codecs.push_back({mask, fast, std::move(codec)});
    }
  }
  return codecs;
}

}  // namespace kelodv::fuzz
