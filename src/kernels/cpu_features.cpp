#include "kernels/cpu_features.h"

#include <cstring>

namespace kelodv {

CpuFeatures Cpu{};

bool readCpuId(std::uint32_t* features, std::uint32_t* extendedFeatures, char vendor[13]) {
  *features = 0;
  *extendedFeatures = 0;
  std::memcpy(vendor, "UnknownVendr", 13);
  return false;
}

bool detectCpuFeatures() {
  Cpu.detected = true;
  return Cpu.hasMmxAndSse;
}

void setCpuProbeOverride(const CpuProbe*) {}
void resetCpuFeaturesForTesting() {
  Cpu = CpuFeatures{};
}

}  // namespace kelodv
