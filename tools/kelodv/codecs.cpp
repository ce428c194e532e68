#include "codecs.h"

#include "dv_format.h"
#include "kernels/cpu_features.h"

namespace kelodv::tool {

bool initialiseEngine(CpuLevel level, std::string* error) {
  setCpuFeatureMask(cpuLevelMask(level));
  int status = initGlobalTables();
  if (status != kStatusOk) {
    *error = "cannot initialise the codec: " + engineStatusMessage(status, nullptr);
    return false;
  }
  return true;
}

DVCodecInterface* WorkerCodecs::get(int worker, std::int32_t system) {
  auto& slot = codecs_[worker][system == kSystem625 ? 1 : 0];
  if (!slot) slot.reset(createCodecObject(system));
  return slot.get();
}

std::optional<ConcealPolicy> parseConcealPolicy(const std::string& text) {
  if (text == "lost") return ConcealPolicy::kLost;
  if (text == "all") return ConcealPolicy::kAll;
  return std::nullopt;
}

int applyConcealPolicy(ConcealPolicy policy, FrameDamage& damage) {
  if (policy == ConcealPolicy::kAll || damage.concealedMacroblocks == 0) return 0;
  constexpr std::uint8_t kMissing = kDamageLost | kDamageStaError;
  constexpr int kPerSegment = 5;
  int dropped = 0, concealed = 0;
  for (int segment = 0; segment < kDamageMacroblocksPerFrame; segment += kPerSegment) {
    std::uint8_t* mb = damage.macroblockDamage + segment;
    bool missingHere = false;
    for (int m = 0; m < kPerSegment; ++m) missingHere = missingHere || (mb[m] & kMissing);
    // Free bits borrowed from a missing block are not the macroblock's own.
    const std::uint8_t keep = missingHere ? kMissing | kDamageSharedBits : kMissing;
    for (int m = 0; m < kPerSegment; ++m) {
      if (mb[m] && !(mb[m] & keep)) ++dropped;
      mb[m] &= keep;
      concealed += mb[m] != 0;
    }
  }
  damage.concealedMacroblocks = concealed;
  return dropped;
}

std::string engineStatusMessage(int status, const std::uint8_t* frame) {
  switch (status) {
    case kStatusFiftyMbit:
      return "50 Mbit/s frame; the codec handles 25 Mbit/s only";
    case kStatusNoMemory:
      return "out of memory";
    case kStatusNotReady:
      return "the codec's tables are not ready";
    case kStatusBadApplicationId:
      return "application ID " + std::to_string(frame ? applicationId(frame) : -1) +
             " is neither 0 (consumer) nor 1 (25 Mbit/s professional)";
  }
  return "codec status " + std::to_string(status);
}

}  // namespace kelodv::tool
