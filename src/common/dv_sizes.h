// Sizes of the DV stream and of the coefficient blocks that the engine, the
// segment coder and the kernels share.
#pragma once

namespace kelodv {

inline constexpr int kDifBlockBytes = 80;
inline constexpr int kDifPayloadBytes = 77;  // after the 3-byte block ID
inline constexpr int kMacroblocksPerSegment = 5;

inline constexpr int kBlockCoefficients = 64;  // 8 x 8
inline constexpr int kChromaBlocks = 2;        // Cr and Cb of a macroblock
// At 25 Mbit/s: Y0..Y3, Cr, Cb.
inline constexpr int kBlocksPerMacroblock = 6;
inline constexpr int kSegmentBlocks = kMacroblocksPerSegment * kBlocksPerMacroblock;  // 30

// Bytes of a segment's coefficient blocks (int16) for macroblocks of
// `lumaBlocks` luma blocks.
constexpr int segmentCoefficientBytes(int lumaBlocks) {
  return kMacroblocksPerSegment * (lumaBlocks + kChromaBlocks) * kBlockCoefficients * 2;
}

// AC bits a video segment carries: its blocks' areas less their 12-bit
// headers (DC, mode, class) at 25 Mbit/s, and the 50 Mbit/s figure.
inline constexpr int kSegmentAcBits25 = 2680;
inline constexpr int kSegmentAcBits50 = 2640;

}  // namespace kelodv
