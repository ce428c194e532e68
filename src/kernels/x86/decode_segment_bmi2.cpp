// Mirrors FastSegmentCoder::decodeVideoSegment (segment/decode/decode_segment_fast.cpp),
// coefficient for coefficient.
#include <new>

#include "kernels/x86/kernels_x86.h"
#include "segment/decode/decode_segment_fast_tmpl.h"

namespace kelodv {
namespace {

class FastSegmentCoderBmi2 final : public FastSegmentCoder {
 public:
  explicit FastSegmentCoderBmi2(std::int32_t rate) : FastSegmentCoder(rate) {}

  void decodeVideoSegment(const std::uint8_t* segment, std::int16_t* coefficients,
                          std::uint32_t* modeWord) const override {
    decodeSegmentFast(*this, segment, coefficients, modeWord, nullptr);
  }
  void decodeVideoSegmentChecked(const std::uint8_t* segment, std::int16_t* coefficients,
                                 std::uint32_t* modeWord, SegmentCheck* check) const override {
    decodeSegmentFast(*this, segment, coefficients, modeWord, check);
  }
};

}  // namespace

SegmentCoder* createFastSegmentCoderBmi2(std::int32_t rate) {
  return new (std::nothrow) FastSegmentCoderBmi2(rate);
}

}  // namespace kelodv
