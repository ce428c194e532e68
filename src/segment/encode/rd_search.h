// Rate-distortion rate control of one video segment: QNO per macroblock,
// class, DCT mode and the quantised values of each block chosen to lose
// the least picture energy within the segment's bit budget. The packer is
// the classic one, so every segment it makes is an ordinary DV segment.
#pragma once

#include <cstdint>

#include "segment/decode/segment_coder.h"

namespace kelodv {

enum class RdEffort : std::int32_t {
  kFast,  // QNO and classes by the Lagrangian search, then a greedy fill
  kBest,  // and DCT modes by rate and distortion, and a pass over single coefficients
};

// What carries from one segment to the next within a frame. Reset for every
// frame, so that a frame's output does not depend on what its codec object
// coded before.
struct RdSearchState {
  double lambda = 0;
  // Segments searched in a row since the last that fitted with every
  // coefficient exact: detailed segments come in runs, and within one the
  // search's own tables answer that question more cheaply than coding the
  // blocks.
  std::int32_t searchedInRow = 0;
  // The frame's squared error so far in searched segments, luma and
  // chroma, and the chroma blocks' AC energy: they set the weight of
  // chroma losses.
  double lumaLoss = 0, chromaLoss[2] = {};
  double chromaEnergy[2] = {};
  bool tryExactFirst() const { return searchedInRow < 8; }
};

// What the search decided for one block, for the tests.
struct RdBlockChoice {
  std::int32_t qno;
  std::int32_t blockClass;
  std::int32_t mode;
  std::int32_t acBits;     // as priced: AC code and end of block, header excluded
  std::int16_t value[64];  // quantised AC values in scan order (value[0] = 0)
};

// Codes a segment with every coefficient exact (QNO 15, class 0) when that
// fits, as most segments of smooth pictures do; false (nothing written to
// destination) when it does not. largeCoefficientCounts: the encode input's
// count of AC magnitudes above 255 per block.
bool encodeSegmentExactly(SegmentCoder& coder, std::uint8_t* destination,
                          const std::int16_t* blocks, const std::int32_t* dctModes,
                          const LargeCoefficientCount* largeCoefficientCounts, std::int32_t budget,
                          RdBlockChoice* choices = nullptr);

// blocks: the 30 blocks of the segment, weighted coefficients in scan
// order, made with dctModes. fine: the same in quarters (kFineFractionBits,
// as the transforms make them), or nullptr; from quarters the search tells
// values a whole coefficient leaves alike apart. alternate: the same blocks
// transformed with the other DCT mode (in quarters where fine is given), or
// nullptr; the search only chooses modes when it has them. Writes the
// segment to destination through the coder's packer; choices, when given,
// receives 30 records. Segments that fit exactly are coded so
// (encodeSegmentExactly) without a search.
void encodeSegmentRd(SegmentCoder& coder, std::uint8_t* destination, const std::int16_t* blocks,
                     const std::int16_t* fine, const std::int16_t* alternate,
                     const std::int32_t* dctModes,
                     const LargeCoefficientCount* largeCoefficientCounts, std::int32_t budget,
                     RdEffort effort, RdSearchState* state, RdBlockChoice* choices = nullptr);

// The search alone, for segments encodeSegmentExactly did not take.
// untriedExact: where encodeSegmentExactly was not tried, the segment's
// large coefficient counts; the search then codes the segment exactly when
// its tables show that fits.
void searchSegmentRd(SegmentCoder& coder, std::uint8_t* destination, const std::int16_t* blocks,
                     const std::int16_t* fine, const std::int16_t* alternate,
                     const std::int32_t* dctModes, std::int32_t budget, RdEffort effort,
                     RdSearchState* state, RdBlockChoice* choices = nullptr,
                     const LargeCoefficientCount* untriedExact = nullptr);

}  // namespace kelodv
