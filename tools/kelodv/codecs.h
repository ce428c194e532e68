// The engine as the tool drives it: the process-wide initialisation on the
// main thread, one codec object per worker and video system, and the words
// for the engine's status codes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelodv/codec.h"
#include "kelodv/concealment.h"
#include "options.h"

namespace kelodv::tool {

// Narrows the processor features to the level, then builds the shared
// tables, which choose the kernels once per process: the level must be set
// here, before anything else initialises the codec. False with *error set
// when the tables cannot be built.
bool initialiseEngine(CpuLevel level, std::string* error);

class WorkerCodecs {
 public:
  explicit WorkerCodecs(int workers) : codecs_(workers) {}
  // The worker's codec object for a DVSystem, created on first use; nullptr
  // when it cannot be created.
  DVCodecInterface* get(int worker, std::int32_t system);

 private:
  std::vector<std::array<std::unique_ptr<DVCodecInterface>, 2>> codecs_;
};

// Which damaged macroblocks the tool conceals from the previous picture.
// kLost: those whose blocks never arrived or that the recorder marked as
// errors, and those that read their segment's free bits from such a block;
// a macroblock whose codes are merely impossible is decoded as it stands,
// which on random bit errors is closer to the picture than the previous
// frame's pixels. kAll: every macroblock the decoder reports.
enum class ConcealPolicy { kLost, kAll };
std::optional<ConcealPolicy> parseConcealPolicy(const std::string& text);  // "lost", "all"
// Marks what the policy conceals in `damage` and recounts it. Returns how
// many reported macroblocks stay repaired in place instead.
int applyConcealPolicy(ConcealPolicy policy, FrameDamage& damage);

// What a failed decodeFrame or encodeFrame means, for a problem line.
std::string engineStatusMessage(int status, const std::uint8_t* frame);

}  // namespace kelodv::tool
