#include "engine/engine.h"

#include <cstring>

#include "engine/format_checks.h"
#include "engine/frame_template.h"
#include "kernels/rgb_levels.h"

namespace kelodv {

namespace {

constexpr std::size_t kCoefficientAlignment = 4096;
constexpr std::size_t kColorSetupAlignment = 32;

// What the (system, rate, chroma) table gives for one direction.
struct FormatChoice {
  std::int32_t chroma;
  const MacroblockPlacement* map;
  std::int32_t sequences;
  std::int32_t lumaBlocks;
};

FormatChoice chooseFormat(std::int32_t system, std::int32_t rate, std::int32_t chroma) {
  if (system == kSystem625) {
    if (rate != kRate25) return {kChroma422, MacroblockMaps[kMap625Rate50Chroma422], 24, 2};
    if (chroma == kChroma420) return {kChroma420, MacroblockMaps[kMap625Rate25Chroma420], 12, 4};
    return {kChroma411, MacroblockMaps[kMap625Rate25Chroma411], 12, 4};
  }
  if (rate != kRate25) return {kChroma422, MacroblockMaps[kMap525Rate50Chroma422], 20, 2};
  return {kChroma411, MacroblockMaps[kMap525Rate25Chroma411], 10, 4};
}

// log2 of the bytes per pixel; other pixel sizes keep the previous shift.
std::int32_t pixelShift(PixelFormatFlags format, std::int32_t previous) {
  if (pixel_format::isTwoByte(format)) return 1;
  if (pixel_format::isFourByte(format)) return 2;
  return previous;
}

// Step of two lines. The geometry word keeps 16 bits of it, so a huge row
// length wraps instead of overflowing.
std::int32_t twoRows(std::int32_t rowBytes) {
  return static_cast<std::int32_t>(2 * std::int64_t{rowBytes});
}

// The geometry word carries the line step in 16 bits; a longer step would
// spill into the line count and put the lines in the wrong places.
bool stepFitsGeometry(std::uint32_t layout, std::int32_t rowBytes, std::int32_t step) {
  const bool interleaved = layout == pixel_format::kLayoutInterleaved ||
                           layout == pixel_format::kLayoutInterleavedSecondField ||
                           layout == pixel_format::kLayoutInterleavedAlt;
  const std::int64_t wide = interleaved && rowBytes != 0 ? 2 * std::int64_t{rowBytes} : step;
  return wide >= 0 && wide <= 0xFFFF;
}

}  // namespace

bool validDecodeWord(PixelFormatFlags format) {
  const std::uint32_t scale = pixel_format::scale(format);
  return (pixel_format::isTwoByte(format) || pixel_format::isFourByte(format)) &&
         (scale == pixel_format::kScaleFull || scale == pixel_format::kScaleHalf ||
          scale == pixel_format::kScaleQuarter);
}

bool validEncodeWord(PixelFormatFlags format) {
  const std::uint32_t layout = pixel_format::layout(format);
  return (pixel_format::isTwoByte(format) || pixel_format::isFourByte(format)) &&
         (layout == pixel_format::kLayoutFieldsSecondFirst ||
          layout == pixel_format::kLayoutFieldsFirstFirst ||
          layout == pixel_format::kLayoutInterleaved);
}

DVEngine::DVEngine(std::int32_t s) : system(s) {
  width = kPictureWidth;
  height = pictureHeight(s);
  const std::int32_t chroma = s == kSystem625 ? kChroma420 : kChroma411;

  decode.rate = kRate25;
  decode.chroma = chroma;
  decode.format = pixel_format::kEngineDefaultDecode;

  encode.rate = kRate25;
  encode.chroma = chroma;
  encode.format = pixel_format::kEngineDefaultEncode;

  recomputeDecodeFormat();
  recomputeDecodeOutput();
  recomputeEncodeFormat();
  recomputeEncodeInput();
}

int DVEngine::makeReady() {
  if (!globalTablesReady()) return kStatusNotReady;
  if (ready) return kStatusOk;

  coder.reset(createSegmentCoder(decode.rate));
  if (!coder) return kStatusNoMemory;

  if (coefficients.allocate(kSegmentBlocks * kBlockCoefficients, kCoefficientAlignment) &&
      colorSetup.allocate(1, kColorSetupAlignment)) {
    // The kernel choice may postdate construction when the engine was built
    // before the process-wide tables.
    recomputeDecodeOutput();
    applyDecodeColor();
    applyEncodeColor();
    if (rebuildTemplate() == kStatusOk) {
      ready = true;
      return kStatusOk;
    }
  }

  colorSetup.reset();
  coefficients.reset();
  coder.reset();
  return kStatusNoMemory;
}

namespace {

void takeFormat(DirectionConfig& d, std::int32_t system) {
  const FormatChoice choice = chooseFormat(system, d.rate, d.chroma);
  d.chroma = choice.chroma;
  d.map = choice.map;
  d.sequences = choice.sequences;
  d.lumaBlocks = choice.lumaBlocks;
}

// Where the lines of a w x h picture at scale shift s lie for d's format, row
// bytes and field gap. Layouts outside the direction's list get an empty
// geometry; the drivers refuse them. Only decoding has the interleaved
// variants.
void placePicture(DirectionConfig& d, std::int32_t w, std::int32_t h, std::int32_t s,
                  bool interleavedVariants) {
  const std::int32_t r = d.rowBytes;
  const std::int32_t b = d.pixelShift = pixelShift(d.format, d.pixelShift);
  const std::uint32_t layout = pixel_format::layout(d.format);

  std::int32_t step = 0, count = 0, divisor = 1;
  std::int64_t base = 0;
  switch (layout) {
    case pixel_format::kLayoutFieldsSecondFirst: {
      const std::int32_t lines = h >> s;
      step = r != 0 ? r : (w >> s) << b;
      base = r != 0 ? std::int64_t{r} * lines / 2 : std::int64_t{(w >> s) * lines} << (b - 1);
      count = -lines;
      divisor = 2;
      break;
    }
    case pixel_format::kLayoutFieldsFirstFirst:
      step = r != 0 ? r : (w >> s) << b;
      count = h >> s;
      divisor = 2;
      break;
    case pixel_format::kLayoutInterleavedSecondField:
    case pixel_format::kLayoutInterleavedAlt:
      if (!interleavedVariants) break;
      [[fallthrough]];
    case pixel_format::kLayoutInterleaved:
      step = r != 0 ? twoRows(r) : (w >> s) << (b + 1);
      count = 1;
      break;
    default:
      break;
  }
  d.lineBytes = r != 0 ? r / (divisor << s) : (w << b) / (divisor << (2 * s));
  if (d.fieldGap != 0 && layout == pixel_format::kLayoutFieldsSecondFirst) base += d.fieldGap;
  d.baseOffset = static_cast<std::int32_t>(base);
  d.geometry = pixel_format::makeGeometry(step, count);
  d.stepFits = stepFitsGeometry(layout, r, step);
}

}  // namespace

void DVEngine::recomputeDecodeFormat() {
  takeFormat(decode, system);
  segmentCoefficientBytes = kelodv::segmentCoefficientBytes(decode.lumaBlocks);
}

void DVEngine::recomputeEncodeFormat() {
  takeFormat(encode, system);
  if (encode.rate == kRate50) segmentBitBudget = kSegmentAcBits50;
  if (encode.rate == kRate25) segmentBitBudget = kSegmentAcBits25;
}

void DVEngine::recomputeDecodeOutput() {
  const PixelFormatFlags f = decode.format;
  const std::uint32_t scale = pixel_format::scale(f);
  switch (scale) {
    case pixel_format::kScaleFull:
      decode.scaleShift = 0;
      break;
    case pixel_format::kScaleHalf:
      decode.scaleShift = 1;
      break;
    case pixel_format::kScaleQuarter:
      decode.scaleShift = 2;
      break;
    default:
      break;  // rejected by the driver
  }
  placePicture(decode, width, height, decode.scaleShift, true);

  decodePairKernel = nullptr;
  if (pixel_format::isFourByte(f)) {
    decodeKernel = scale == pixel_format::kScaleHalf ? Kernels.outputMacroblock4Half
                                                     : Kernels.outputMacroblock4Full;
    if (scale != pixel_format::kScaleHalf) decodePairKernel = Kernels.outputMacroblockPair4Full;
  } else if (scale == pixel_format::kScaleQuarter) {
    decodeKernel = Kernels.outputMacroblock2Quarter;
  } else if (scale == pixel_format::kScaleHalf) {
    decodeKernel = Kernels.outputMacroblock2Half;
  } else {
    decodeKernel = Kernels.outputMacroblock2Full;
    decodePairKernel = Kernels.outputMacroblockPair2Full;
  }
  decodePostPass =
      decode.fieldGap == 0 && scale == pixel_format::kScaleFull &&
      (decode.chroma == kChroma420 || (decode.chroma == kChroma411 && pixel_format::isFourByte(f)));
}

void DVEngine::recomputeEncodeInput() {
  // The encoder reads full-size pictures, interleaved only in the plain layout.
  placePicture(encode, width, height, 0, false);
}

void DVEngine::applyDecodeColor() {
  if (!colorSetup) return;
  setupDecodeColor(colorSetup.get(), decode.geometry,
                   decode.format | static_cast<std::uint32_t>(decode.chroma) | decode.byteOrder,
                   decode.fieldGap, system);
  colorSetup->decodeRgbOutput = decodeRgbOutput;
  colorSetup->decodeDeferSeamPixels =
      decodeRgbOutput == kRgbOutputFull && decodePostPass && pixel_format::isFourByte(decode.format)
          ? 1
          : 0;
}

void DVEngine::applyEncodeColor() {
  if (!colorSetup) return;
  setupEncodeColor(colorSetup.get(), encode.geometry,
                   encode.format | static_cast<std::uint32_t>(encode.chroma) | encode.byteOrder,
                   encode.fieldGap);
}

namespace {

// The setters ignore negative values and the current value; otherwise they
// store the value and rebuild their side of the configuration.
int changeSetting(DVEngine* e, bool decoding, std::int32_t DirectionConfig::*field,
                  std::int32_t value) {
  DirectionConfig& d = decoding ? e->decode : e->encode;
  if (value < 0 || value == d.*field) return value;
  d.*field = value;
  if (decoding) {
    e->recomputeDecodeOutput();
    e->applyDecodeColor();
  } else {
    e->recomputeEncodeInput();
    e->applyEncodeColor();
  }
  return value;
}

}  // namespace

int DVEngine::setDecodeRowBytes(std::int32_t rowBytes) {
  return changeSetting(this, true, &DirectionConfig::rowBytes, rowBytes);
}

int DVEngine::setEncodeRowBytes(std::int32_t rowBytes) {
  return changeSetting(this, false, &DirectionConfig::rowBytes, rowBytes);
}

int DVEngine::setDecodeFieldGap(std::int32_t bytes) {
  return changeSetting(this, true, &DirectionConfig::fieldGap, bytes);
}

int DVEngine::setEncodeFieldGap(std::int32_t bytes) {
  return changeSetting(this, false, &DirectionConfig::fieldGap, bytes);
}

void DVEngine::setSystem(std::int32_t s) {
  if ((s != kSystem525 && s != kSystem625) || s == system) return;
  system = s;
  width = kPictureWidth;
  height = pictureHeight(s);
  recomputeDecodeFormat();
  recomputeDecodeOutput();
  applyDecodeColor();
  recomputeEncodeFormat();
  recomputeEncodeInput();
  applyEncodeColor();
  // A failed rebuild leaves no template; the next encode tries again.
  if (ready && templateSystem != system) rebuildTemplate();
}

int DVEngine::setEncodeRate(std::int32_t rate) {
  if ((rate != kRate50 && rate != kRate25) || rate == encode.rate) return rate;
  encode.rate = rate;
  recomputeEncodeFormat();
  recomputeEncodeInput();
  applyEncodeColor();
  if (ready && (templateSystem != system || templateRate != rate)) rebuildTemplate();
  return rate;
}

int DVEngine::rebuildTemplate() {
  templateFrame.reset();
  templateSystem = templateChroma = templateRate = 0;

  const bool fiftyMbit = encode.rate == kRate50;
  const bool professional = fiftyMbit || (system == kSystem625 && encode.chroma == kChroma411);
  templateFrame = buildFrameTemplate(system, professional, fiftyMbit);
  if (!templateFrame) return kStatusNoMemory;
  templateSystem = system;
  templateChroma = encode.chroma;
  templateRate = encode.rate;
  return kStatusOk;
}

bool DVEngine::templateMatches() const {
  return templateFrame && templateSystem == system && templateRate == encode.rate &&
         templateChroma == encode.chroma;
}

}  // namespace kelodv
