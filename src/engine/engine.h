// Per-system state of the frame engine, owned by one codec object.
#pragma once

#include <cstdint>
#include <memory>

#include "common/aligned_buffer.h"
#include "common/allocation.h"
#include "engine/frame_layout.h"
#include "kelodv/codec.h"
#include "kelodv/concealment.h"
#include "kelodv/encode_quality.h"
#include "kelodv/engine_options.h"
#include "kernels/color_setup.h"
#include "kernels/kernel_table.h"
#include "segment/decode/segment_coder.h"

namespace kelodv {

// One direction's configuration: the frame format it codes and where the
// caller's pixels lie. The engine keeps one for decoding, one for encoding.
struct DirectionConfig {
  // From (system, rate, chroma).
  const MacroblockPlacement* map = nullptr;
  std::int32_t sequences = 0;
  std::int32_t lumaBlocks = 0;
  std::int32_t rate = 0, chroma = 0;
  // The caller's pixels.
  PixelFormatFlags format = 0;
  std::uint32_t byteOrder = 0;  // pixel_format::kByteOrder of the flags argument, or 0
  std::int32_t rowBytes = 0;    // 0: rows as long as the picture's pixels
  std::int32_t fieldGap = 0;
  // Derived from them.
  std::int32_t lineBytes = 0;
  std::int32_t scaleShift = 0;  // log2 of the decode scale; 0 when encoding
  std::int32_t pixelShift = 0;  // log2 of the bytes per pixel
  std::int32_t baseOffset = 0;
  std::int32_t geometry = 0;
  bool stepFits = true;  // the line step fits the geometry word's 16 bits
};

// Whether a frame of (rate, chroma) needs a new format choice: 625/50 frames
// at 25 Mbit/s come in two chroma formats, other systems and rates in one.
inline bool frameFormatChanges(const DirectionConfig& d, std::int32_t system, std::int32_t rate,
                               std::int32_t chroma) {
  return rate != d.rate || (system == kSystem625 && d.rate == kRate25 && chroma != d.chroma);
}

struct DVEngine : HookedAllocation {
  explicit DVEngine(std::int32_t system);
  DVEngine(const DVEngine&) = delete;
  DVEngine& operator=(const DVEngine&) = delete;

  // Allocates coder, buffers, colour setup and template. 0, -2 or -3.
  int makeReady();

  int decodeFrame(const std::uint8_t* frame, std::uint8_t* destination, PixelFormatFlags format,
                  std::uint32_t flags);
  int encodeFrame(std::uint8_t* destination, const std::uint8_t* source, std::int32_t rate,
                  std::int32_t chroma, PixelFormatFlags format, std::uint32_t flags);
  // The segments of a frame by the rate-distortion search.
  void encodeSegmentsRd(std::uint8_t* destination, const std::uint8_t* src);
  // alternateCoefficients for segment g: each block in the DCT mode the
  // input kernel did not choose, in quarters.
  void transformOtherModes(const std::uint8_t* src, std::int32_t g);
  int decodeSegment(const std::uint8_t* frame, PixelFormatFlags format, std::uint32_t flags,
                    std::int32_t index, std::int16_t* output, std::int32_t* modeBits,
                    std::int32_t* blocksPerMacroblock);
  // Decode with damage finding, and the concealment of what it found.
  int decodeFrameWithDamage(const std::uint8_t* frame, std::uint8_t* destination,
                            PixelFormatFlags format, std::uint32_t flags, FrameDamage& damage);
  int concealFromPrevious(const FrameDamage& damage, const std::uint8_t* previous,
                          std::uint8_t* destination, PixelFormatFlags format, std::uint32_t flags);

  // Steps of a frame decode shared by the decode entries. beginFrameDecode
  // checks the frame and the format and configures for them: 0, -1, -3 or -4.
  int beginFrameDecode(const std::uint8_t* frame, PixelFormatFlags format, std::uint32_t flags);
  void updateDecodeConfiguration(std::int32_t rate, std::int32_t chroma, PixelFormatFlags format,
                                 std::uint32_t flags);
  std::uint8_t* macroblockPixels(std::uint8_t* destination, const MacroblockPlacement& r) const;
  // Turns the coefficient buffer of global segment g into pixels.
  void outputSegment(std::int32_t g, std::uint8_t* destination, std::uint32_t modeWord);
  void endFrameDecode(std::uint8_t* destination);

  int setDecodeRowBytes(std::int32_t rowBytes);
  int setEncodeRowBytes(std::int32_t rowBytes);
  int setDecodeFieldGap(std::int32_t bytes);
  int setEncodeFieldGap(std::int32_t bytes);
  void setSystem(std::int32_t system);
  int setEncodeRate(std::int32_t rate);

  // Derived-state recomputation.
  void recomputeDecodeFormat();
  void recomputeDecodeOutput();
  void recomputeEncodeFormat();
  void recomputeEncodeInput();
  void applyDecodeColor();
  void applyEncodeColor();
  // Rebuilds the template for the current system, encode rate and chroma. 0 or -2.
  int rebuildTemplate();
  bool templateMatches() const;

  bool ready = false;
  std::int32_t system = 0;
  std::unique_ptr<SegmentCoder> coder;
  AlignedArray<std::uint8_t> templateFrame;
  std::int32_t templateSystem = 0, templateChroma = 0, templateRate = 0;
  AlignedArray<std::int16_t> coefficients;  // one segment's blocks, 4096-aligned
  AlignedArray<ColorSetup> colorSetup;      // one, 32-aligned
  std::int32_t width = 0, height = 0;

  DirectionConfig decode, encode;

  // Decode-only derived state.
  OutputMacroblockFn decodeKernel = nullptr;
  // The same output two macroblocks at a time (full size), or null.
  OutputMacroblockPairFn decodePairKernel = nullptr;
  bool decodePostPass = false;
  std::int32_t decodeRgbOutput = 0;  // kRgbOutput* of kernels/rgb_levels.h
  std::int32_t segmentCoefficientBytes = 0;
  // Encode-only derived state.
  std::int32_t segmentBitBudget = 0;
  // Planar encode input (engine_options.h): the picture of the frame being
  // encoded, and one macroblock of it interleaved as the input kernel reads
  // 2-byte pixels.
  const PlanarInput* planarInput = nullptr;
  AlignedArray<std::uint8_t> planarStaging;
  struct PlanarMacroblock {
    PlanarRows rows;
    std::int32_t lines, pairs, pairsPerChroma;
  };
  PlanarMacroblock planarMacroblock(const MacroblockPlacement& r) const;
  const std::uint8_t* stagePlanarMacroblock(const MacroblockPlacement& r);
  // The first input pixel of macroblock r of the picture at src.
  const std::uint8_t* inputPixels(const std::uint8_t* src, const MacroblockPlacement& r);

  EncodeQuality encodeQuality = EncodeQuality::kClassic;

  // Per-segment work arrays of the encode driver.
  std::int32_t dctModes[kSegmentBlocks] = {};
  LargeCoefficientCount largeCoefficientCounts[kSegmentBlocks] = {};
  std::int32_t blockActivities[kSegmentBlocks] = {};
  // The other DCT mode's transform of each block, for the search.
  alignas(16) std::int16_t alternateCoefficients[kSegmentBlocks * kBlockCoefficients] = {};
  // The whole coefficients of a segment the input gave in quarters.
  alignas(16) std::int16_t wholeCoefficients[kSegmentBlocks * kBlockCoefficients] = {};
};

class DVCodecObject final : public DVCodecInterface {
 public:
  explicit DVCodecObject(DVEngine* engine) : engine_(engine) {}
  ~DVCodecObject() override;

  int decodeFrame(const std::uint8_t* frame, std::uint8_t* destination, PixelFormatFlags format,
                  std::uint32_t flags) override;
  int encodeFrame(std::uint8_t* destination, const std::uint8_t* source, std::int32_t rate,
                  std::int32_t chroma, PixelFormatFlags format, std::uint32_t flags) override;
  int decodeSegment(const std::uint8_t* frame, PixelFormatFlags format, std::uint32_t flags,
                    std::int32_t index, std::int16_t* output, std::int32_t* modeBits,
                    std::int32_t* blocksPerMacroblock) override;
  int setDecodeRowBytes(std::int32_t rowBytes) override;
  int setEncodeRowBytes(std::int32_t rowBytes) override;
  void setSystem(std::int32_t system) override;
  std::int32_t getSystem() override;
  int setEncodeRate(std::int32_t rate) override;
  std::int32_t getEncodeRate() override;
  int setDecodeFieldGap(std::int32_t bytes) override;
  int setEncodeFieldGap(std::int32_t bytes) override;

  DVEngine* engine() const { return engine_; }

 private:
  DVEngine* engine_;
};

}  // namespace kelodv
