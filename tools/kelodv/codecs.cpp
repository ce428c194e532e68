#include "codecs.h"

#include "dv_format.h"

namespace kelodv::tool {

bool initialiseEngine(CpuLevel level, std::string* error) {
  // The level binds at the first initialisation, which is this one.
  int status = setCpuLevel(level);
  if (status == kStatusOk) status = initGlobalTables();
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
  // The decode conceals lost and marked macroblocks and repairs the others.
  if (policy == ConcealPolicy::kLost) return damage.repairedMacroblocks;
  for (std::uint8_t& reasons : damage.macroblockDamage) {
    if (reasons != 0 && (reasons & kDamageReplace) == 0) {
      reasons |= kDamageReplace;
      ++damage.concealedMacroblocks;
    }
  }
  damage.repairedMacroblocks = 0;
  return 0;
}

std::string engineStatusMessage(int status, const std::uint8_t* frame) {
  // The engine's -1 covers several refusals; the frame tells which.
  if (status == kStatusRefused && frame && isFiftyMbit(frame)) {
    return "50 Mbit/s frame; the codec handles 25 Mbit/s only";
  }
  if (status == kStatusBadApplicationId && frame) {
    return "application ID " + std::to_string(applicationId(frame)) +
           " is neither 0 (consumer) nor 1 (25 Mbit/s professional)";
  }
  return statusText(status);
}

}  // namespace kelodv::tool
