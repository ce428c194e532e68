// Which kernels the codec runs: the processor level to stop at, what the
// processor offers, and the routine each kernel slot holds, so that timings
// and bug reports can name the code that actually ran.
#pragma once

#include <cstdint>

#include "kelodv/export.h"
#include "kelodv/status.h"

namespace kelodv {

enum class CpuLevel : std::int32_t {
  kReference = 0,  // the reference kernels and the plain segment coder only
  kSse2 = 1,       // at most SSE2 (with MMX, SSE)
  kAvx2 = 2,       // at most AVX2 and BMI2
  kAvx512 = 3,     // at most AVX-512
  kNative = 4,     // everything the processor allows (the default)
};
inline constexpr CpuLevel kCpuLevelsInOrder[] = {
    CpuLevel::kReference, CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512, CpuLevel::kNative};

// "reference", "sse2", "avx2", "avx512", "native"; "unknown" otherwise.
KELODV_API const char* cpuLevelName(CpuLevel level) noexcept;
// The inverse; false (and *level unchanged) for other names or null.
KELODV_API bool parseCpuLevel(const char* name, CpuLevel* level) noexcept;

// Caps the kernels the process will choose. The choice is made once, at the
// first initialisation (initGlobalTables, createCodecObject, or creating a
// decoder or encoder), so this must come first. A level the processor lacks
// gives the best level below it. Decoded pictures are the same at every level.
// kStatusOk; kStatusBadArgument (not a CpuLevel); kStatusRefused (the kernels
// are already chosen; they stay as they are).
[[nodiscard]] KELODV_API Status setCpuLevel(CpuLevel level) noexcept;
// The level set (kNative unless setCpuLevel changed it).
KELODV_API CpuLevel cpuLevel() noexcept;

struct ProcessorFeatures {
  bool mmx = false, sse = false, sse2 = false, amdMmxExtensions = false;
  bool avx2 = false, bmi2 = false, avx512 = false;  // avx512: F, BW and VL
  bool avx512Vbmi = false, avx512Vnni = false;
};
struct ProcessorInfo {
  bool identified = false;     // the identification instruction is available
  char vendor[13] = {};        // e.g. "GenuineIntel"
  ProcessorFeatures reported;  // what the identification instruction reports
  ProcessorFeatures usable;    // what the codec found usable (the system saves
                               // the wide registers, the instructions run)
};
[[nodiscard]] KELODV_API Status describeProcessor(ProcessorInfo* info) noexcept;

struct KernelSlot {
  const char* slot = nullptr;       // the slot's name
  const char* planned = nullptr;    // the routine the features call for
  const char* installed = nullptr;  // the routine the slot holds: the best one built
  bool accelerated = false;         // installed is not the reference routine
};

// Slots of the kernel table.
KELODV_API int kernelSlotCount() noexcept;

// What slot `index` holds: in this process (level kNative, everyFeature
// false; "none" before the kernels are chosen), or what it would hold at
// `level` on this processor, or at `level` on a processor with every feature
// (everyFeature true), so that a listing can show the routines built for
// levels this processor lacks. The segment coder is the slot named
// "createSegmentCoder"; its routine names the coder.
// kStatusOk; kStatusNullPointer; kStatusBadArgument (index or level out of range).
[[nodiscard]] KELODV_API Status describeKernelSlot(int index, CpuLevel level, bool everyFeature,
                                                   KernelSlot* out) noexcept;

}  // namespace kelodv
