// Engine options beyond the codec interface (kelodv/engine_options.h).
#include "kelodv/engine_options.h"

#include <cstddef>
#include <utility>

#include "common/allocation.h"
#include "engine/engine.h"
#include "kernels/rgb_levels.h"

namespace kelodv {
namespace {

DVEngine* engineOf(DVCodecInterface* codec) {
  auto* object = dynamic_cast<DVCodecObject*>(codec);
  return object ? object->engine() : nullptr;
}

// The 420 chroma row (within a 16-line band) that serves line l of it: the
// row sited on that line, or the nearest row of the same field.
constexpr int kCrRowForLine[16] = {0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7};
constexpr int kCbRowForLine[16] = {0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7};

int chromaWidthOf(std::int32_t layout) {
  return layout == kChroma411 ? kPictureWidth / 4 : kPictureWidth / 2;
}

// The chroma format a 25 Mbit/s frame of the system gets for `chroma`, as
// the encoder chooses it.
std::int32_t targetChroma(std::int32_t system, std::int32_t chroma) {
  return system == kSystem625 && chroma == kChroma420 ? kChroma420 : kChroma411;
}

int checkPlanes(const PlanarInput& p, std::int32_t target) {
  if (!p.y || !p.cb || !p.cr) return kStatusBadArgument;
  if (p.layout != kChroma411 && p.layout != kChroma420 && p.layout != kChroma422)
    return kStatusBadArgument;
  if (p.yStride < kPictureWidth || p.chromaStride < chromaWidthOf(p.layout))
    return kStatusBadArgument;
  if (p.layout != kChroma422 && p.layout != target) return kStatusUnsupportedFormat;
  return kStatusOk;
}

}  // namespace

// Where macroblock r's lines come from in the planar picture, as the
// staging lines interleave them.
DVEngine::PlanarMacroblock DVEngine::planarMacroblock(const MacroblockPlacement& r) const {
  const PlanarInput& in = *planarInput;
  const bool wide = encode.chroma == kChroma411 && r.edge == 0;
  PlanarMacroblock m;
  m.pairs = (wide ? kWideMacroblockWidth : kSquareMacroblockSize) / 2;
  m.lines = wide ? kWideMacroblockLines : kSquareMacroblockSize;
  // Macroblocks start on an even pair, so 4:1:1 pair p of the macroblock
  // takes chroma sample p / 2 from its first one.
  const int pair0 = r.x / 2;
  const bool halfChroma = in.layout == kChroma411;
  m.pairsPerChroma = halfChroma ? 2 : 1;
  const std::ptrdiff_t chroma0 = halfChroma ? pair0 / 2 : pair0;
  const std::uint8_t* y = in.y + r.y * in.yStride + r.x;
  for (int l = 0; l < m.lines; ++l, y += in.yStride) m.rows.y[l] = y;
  const bool halfRows = in.layout == kChroma420;
  const std::uint8_t* cb = in.cb + (halfRows ? r.y / 2 : r.y) * in.chromaStride + chroma0;
  const std::uint8_t* cr = in.cr + (halfRows ? r.y / 2 : r.y) * in.chromaStride + chroma0;
  for (int l = 0; l < m.lines; ++l) {
    m.rows.cb[l] = cb + (halfRows ? kCbRowForLine[l] : l) * in.chromaStride;
    m.rows.cr[l] = cr + (halfRows ? kCrRowForLine[l] : l) * in.chromaStride;
  }
  return m;
}

// Interleaves one macroblock of the planar picture into the staging lines,
// at the line step the input kernel reads the 2-byte input with, so that it
// sees exactly what the interleaved picture would hold there.
const std::uint8_t* DVEngine::stagePlanarMacroblock(const MacroblockPlacement& r) {
  const PlanarMacroblock m = planarMacroblock(r);
  Kernels.interleavePlanar(&m.rows, m.lines, m.pairs, m.pairsPerChroma, planarStaging.get(),
                           encode.lineBytes);
  return planarStaging.get();
}

int setDecodeRgbOutput(DVCodecInterface* codec, RgbOutput output) {
  DVEngine* e = engineOf(codec);
  const auto value = static_cast<std::int32_t>(output);
  if (!e || value < kRgbOutputComponent || value > kRgbOutputFull) return kStatusBadArgument;
  if (value != e->decodeRgbOutput) {
    e->decodeRgbOutput = value;
    e->applyDecodeColor();
  }
  return kStatusOk;
}

int encodePlanarFrame(DVCodecInterface* codec, std::uint8_t* destination,
                      const PlanarInput& picture, std::int32_t rate, std::int32_t chroma) {
  DVEngine* e = engineOf(codec);
  if (!e || !destination) return kStatusBadArgument;
  if (!globalTablesReady() || !e->ready) return kStatusNotReady;
  if (rate != kRate25) return kStatusFiftyMbit;
  if (const int status = checkPlanes(picture, targetChroma(e->system, chroma)); status != kStatusOk)
    return status;
  // The staging lines sit at the 2-byte input's line step (a row length set
  // with setEncodeRowBytes included), sixteen of them. Row lengths whose two
  // lines overflow the geometry word are refused by encodeFrame; refuse them
  // before sizing the staging by them.
  if (2 * std::int64_t{e->encode.rowBytes} > 0xFFFF) return kStatusFiftyMbit;
  const std::size_t step = e->encode.rowBytes > 2 * kPictureWidth
                               ? static_cast<std::size_t>(e->encode.rowBytes)
                               : std::size_t{2 * kPictureWidth};
  const std::size_t bytes = kSquareMacroblockSize * step;
  if (bytes > e->planarStaging.size()) {
    // The old lines stay until the new ones are there.
    AlignedArray<std::uint8_t> staging;
    if (!staging.allocate(bytes)) return kStatusNoMemory;
    e->planarStaging = std::move(staging);
  }
  e->planarInput = &picture;
  const int status = e->encodeFrame(destination, e->planarStaging.get(), rate, chroma,
                                    pixel_format::kEngineDefaultEncode, 0);
  e->planarInput = nullptr;
  return status;
}

}  // namespace kelodv
