// Shared pieces of the engine tests: codec creation, and a segment coder and
// kernels that record what the frame drivers hand them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/test_support.h"
#include "engine/engine.h"
#include "kelodv/codec.h"

namespace kelodv::test {

using CodecPtr = std::unique_ptr<DVCodecInterface>;

inline CodecPtr makeCodec(std::int32_t system) {
  EXPECT_EQ(initGlobalTables(), 0);
  CodecPtr codec(createCodecObject(system));
  EXPECT_NE(codec, nullptr);
  return codec;
}

inline DVEngine* engineOf(const CodecPtr& codec) {
  return static_cast<DVCodecObject*>(codec.get())->engine();
}

// A frame the decoder accepts: the template of the given kind.
inline std::vector<std::uint8_t> templateFrame(DVEngine* engine) {
  const AlignedArray<std::uint8_t>& t = engine->templateFrame;
  return std::vector<std::uint8_t>(t.get(), t.get() + t.size());
}

// Records every segment the drivers pass and reports a distinct block-mode
// word per segment.
class RecordingCoder final : public SegmentCoder {
 public:
  explicit RecordingCoder(std::int32_t rate) : SegmentCoder(rate) {}

  static std::uint32_t modeWordFor(std::size_t call) {
    return static_cast<std::uint32_t>(0x9E3779B9u * (call + 1));
  }

  void decodeVideoSegment(const std::uint8_t* segment, std::int16_t* coefficients,
                          std::uint32_t* modeWord) const override {
    *modeWord = modeWordFor(decodedSegments.size());
    decodedSegments.push_back(segment);
    decodeBuffers.push_back(coefficients);
  }
  void encodeVideoSegment(std::uint8_t* destination, const std::int16_t* blocks,
                          const std::int32_t* dctModes, std::int32_t budget,
                          const LargeCoefficientCount* largeCoefficientCounts,
                          const std::int32_t* blockActivities) override {
    encodedSegments.push_back(destination);
    budgets.push_back(budget);
    EXPECT_NE(blocks, nullptr);
    EXPECT_NE(dctModes, nullptr);
    EXPECT_NE(largeCoefficientCounts, nullptr);
    EXPECT_NE(blockActivities, nullptr);
  }

  mutable std::vector<const std::uint8_t*> decodedSegments;
  mutable std::vector<const std::int16_t*> decodeBuffers;
  std::vector<std::uint8_t*> encodedSegments;
  std::vector<std::int32_t> budgets;
};

// Swaps the engine's coder for a RecordingCoder of the same rate; the engine
// owns and deletes it.
inline RecordingCoder* installRecordingCoder(DVEngine* engine) {
  auto* coder = new (std::nothrow) RecordingCoder(engine->coder->rate);
  engine->coder.reset(coder);
  return coder;
}

}  // namespace kelodv::test
