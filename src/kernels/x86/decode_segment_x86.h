// The fast segment coder with its decode compiled for the including file's
// instruction set. The decode is scalar code; the wider sets give it
// flagless variable shifts (BMI2) and let the compiler widen the
// dequantisation and the buffer set-up.
#pragma once

#include <new>

#include "segment/decode/decode_segment_fast_tmpl.h"

namespace kelodv {
namespace {

// Mirrors FastSegmentCoder::decodeVideoSegment (segment/decode/decode_segment_fast.cpp),
// coefficient for coefficient.
template <class HomePass>
class FastSegmentCoderBuilt final : public FastSegmentCoder {
 public:
  explicit FastSegmentCoderBuilt(std::int32_t rate) : FastSegmentCoder(rate) {}

  void decodeVideoSegment(const std::uint8_t* segment, std::int16_t* coefficients,
                          std::uint32_t* modeWord) const override {
    decodeSegmentFast<HomePass>(*this, segment, coefficients, modeWord, nullptr);
  }
  void decodeVideoSegmentChecked(const std::uint8_t* segment, std::int16_t* coefficients,
                                 std::uint32_t* modeWord, SegmentCheck* check) const override {
    decodeSegmentFast<HomePass>(*this, segment, coefficients, modeWord, check);
  }
};

template <class HomePass = ScalarHomePass>
SegmentCoder* createFastSegmentCoderBuilt(std::int32_t rate) {
  return new (std::nothrow) FastSegmentCoderBuilt<HomePass>(rate);
}

}  // namespace
}  // namespace kelodv
