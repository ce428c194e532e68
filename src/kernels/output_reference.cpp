// Reference decode output kernel: one routine for every pixel size, scale,
// layout and chroma format, driven by the ColorSetup block.
#include <cstddef>
#include <cstring>

#include "kelodv/pixel_format.h"
#include "kernels/clamp_table.h"
#include "kernels/color_setup.h"
#include "kernels/decode_order.h"
#include "kernels/idct.h"
#include "kernels/kernel_table.h"
#include "kernels/rgb_levels.h"

namespace kelodv {
namespace {

// Order of the four values of a pixel pair in the StagingMacroblock.
enum Component { kY0 = 0, kCb = 1, kY1 = 2, kCr = 3 };

enum class Chroma { k411Normal, k411Edge, k420 };

struct Shape {
  Chroma chroma;
  int firstLine;  // full-size line of output line 0
  int lineStep;   // full-size lines per output line
  int colStep;    // full-size pixels per output pixel
  int lines;      // output lines
  int pairs;      // output pixel pairs per line
};

Shape shapeOf(const ColorSetup& cs, std::int32_t edge) {
  Shape s{};
  // Four-block macroblocks never get here (the driver refuses them); give
  // them the eight-line shape, whose row offsets are always set.
  s.chroma = cs.decode420 && !cs.decode422  ? Chroma::k420
             : (edge != 0 && !cs.decode422) ? Chroma::k411Edge
                                            : Chroma::k411Normal;
  if (cs.decodeFull) {
    s.lineStep = s.colStep = 1;
  } else {
    s.lineStep = s.colStep = (cs.decodeFlags & pixel_format::kScaleQuarter) ? 4 : 2;
    s.firstLine = cs.decodeSecondField ? 1 : 0;
  }
  const int width = s.chroma == Chroma::k411Normal ? 32 : 16;
  const int height = s.chroma == Chroma::k411Normal ? 8 : 16;
  s.lines = height / s.lineStep;
  s.pairs = width / s.colStep / 2;
  return s;
}

// Chroma of full-size pair p on full-size line y.
inline std::int32_t chromaAt(const std::int32_t s[8][8], Chroma chroma, Component component, int y,
                             int p) {
  switch (chroma) {
    case Chroma::k411Normal: {
      const int c = p >> 1;
      return ((p & 1) == 0 || p == 15) ? s[y][c] : (s[y][c] + s[y][c + 1]) >> 1;
    }
    case Chroma::k411Edge: {
      // Columns 0-3 of the block cover lines 0-7, columns 4-7 lines 8-15.
      const int row = y & 7;
      const int c = 4 * (y >> 3) + (p >> 1);
      return ((p & 1) == 0 || p == 7) ? s[row][c] : (s[row][c] + s[row][c + 1]) >> 1;
    }
    case Chroma::k420:
    default: {
      const std::uint8_t* rows = component == kCr ? kCrRows420[y] : kCbRows420[y];
      return (s[rows[0]][p] + s[rows[1]][p]) >> 1;
    }
  }
}

// 2-byte pixels go straight to the caller's buffer.
struct TwoByteSink {
  std::uint8_t* dst;
  const std::int32_t* rowOffsets;
  const std::array<std::uint8_t, 2048>* clamp;
  int byteOf[4];

  void put(int line, int pair, Component component, std::int32_t value) const {
    const std::ptrdiff_t at = std::ptrdiff_t{rowOffsets[line]} + 4 * pair + byteOf[component];
    dst[at] = clampThrough(*clamp, value >> 6);
  }
};

// 4-byte pixels are staged first so that each is converted once.
struct StagingSink {
  std::uint8_t* staging;
  int pairs;

  void put(int line, int pair, Component component, std::int32_t value) const {
    const auto v = static_cast<std::int16_t>(value);
    std::memcpy(staging + 2 * (4 * (line * pairs + pair) + component), &v, sizeof v);
  }
};

template <class Sink>
void placeLuma(const std::int32_t s[8][8], int block, const Shape& shape, const Sink& sink) {
  const bool wide = shape.chroma == Chroma::k411Normal;
  const int bx = wide ? 8 * block : 8 * (block & 1);
  const int by = wide ? 0 : 8 * (block >> 1);
  for (int line = 0; line < shape.lines; ++line) {
    const int y = shape.firstLine + line * shape.lineStep;
    if (y < by || y >= by + 8) continue;
    for (int x = bx; x < bx + 8; x += shape.colStep) {
      const int ox = x / shape.colStep;
      sink.put(line, ox >> 1, (ox & 1) ? kY1 : kY0, s[y - by][x - bx]);
    }
  }
}

template <class Sink>
void placeChroma(const std::int32_t s[8][8], Component component, const Shape& shape,
                 const Sink& sink) {
  for (int line = 0; line < shape.lines; ++line) {
    const int y = shape.firstLine + line * shape.lineStep;
    for (int q = 0; q < shape.pairs; ++q)
      sink.put(line, q, component, chromaAt(s, shape.chroma, component, y, q * shape.colStep));
  }
}

template <class Sink>
void placeBlocks(const std::int16_t* blocks, const ColorSetup& cs, std::uint32_t blockModes,
                 const Shape& shape, std::int32_t offset, const Sink& sink) {
  const int last = cs.lastBlock < 5 ? cs.lastBlock : 5;
  const int lumaBlocks = cs.decodeLumaBlocks;
  std::int32_t s[8][8];
  for (int b = 0; b <= last; ++b) {
    if ((blockModes >> b) & 1)
      inverseTransform248(blocks + 64 * b, offset, s);
    else
      inverseTransform88(blocks + 64 * b, offset, s);
    if (b < lumaBlocks)
      placeLuma(s, b, shape, sink);
    else
      placeChroma(s, b == lumaBlocks ? kCr : kCb, shape, sink);
  }
}

inline std::int16_t loadStaged(const std::uint8_t* staging, int index) {
  std::int16_t v;
  std::memcpy(&v, staging + 2 * index, sizeof v);
  return v;
}

// What the 4-byte pixels carry besides the colour (kernels/rgb_levels.h).
struct RgbStore {
  bool alphaFirst;
  bool fullRange;
  std::uint8_t alpha;
};

// Fixed BT.601 conversion, colour differences scaled by 219/224, luma range
// kept (or expanded afterwards): y in 1/64 level, cb and cr centred, in 1/64
// level.
inline void storePixel(std::uint8_t* px, std::int32_t y, std::int32_t cb, std::int32_t cr,
                       const RgbStore& store, bool deferred) {
  const std::int32_t l = y * 16384 + 524288;
  std::uint8_t b = clampThrough(ClampTable0to255, (l + 28384 * cb) >> 20);
  std::uint8_t g = clampThrough(ClampTable0to255, (l - 5512 * cb - 11439 * cr) >> 20);
  std::uint8_t r = clampThrough(ClampTable0to255, (l + 22458 * cr) >> 20);
  if (store.fullRange && !deferred) {
    b = kFullRangeLevels[b];
    g = kFullRangeLevels[g];
    r = kFullRangeLevels[r];
  }
  if (store.alphaFirst) {
    px[0] = store.alpha, px[1] = r, px[2] = g, px[3] = b;
  } else {
    px[0] = b, px[1] = g, px[2] = r, px[3] = store.alpha;
  }
}

void convertStaged(const ColorSetup& cs, const Shape& shape, std::uint8_t* dst) {
  const RgbStore store{
      cs.decodeByteOrder != 0, cs.decodeRgbOutput == kRgbOutputFull,
      static_cast<std::uint8_t>(cs.decodeRgbOutput != kRgbOutputComponent ? 255 : 0)};
  const bool defer = cs.decodeDeferSeamPixels != 0;
  const bool is420 = shape.chroma == Chroma::k420;
  const auto deferred = [&](int line, int column) {
    return defer && deferredSeamPixel(is420, line, column);
  };
  for (int line = 0; line < shape.lines; ++line) {
    std::uint8_t* px = dst + cs.rowOffsets[line];
    const int base = 4 * line * shape.pairs;
    for (int q = 0; q < shape.pairs; ++q, px += 8) {
      const int at = base + 4 * q;
      const std::int32_t cb = loadStaged(cs.staging, at + kCb);
      const std::int32_t cr = loadStaged(cs.staging, at + kCr);
      std::int32_t cb2 = cb - 8192, cr2 = cr - 8192;
      // The second pixel of a pair sits halfway to the next pair's chroma.
      if (q + 1 < shape.pairs) {
        cb2 = (cb + loadStaged(cs.staging, at + 4 + kCb) - 16383) / 2;
        cr2 = (cr + loadStaged(cs.staging, at + 4 + kCr) - 16383) / 2;
      }
      storePixel(px, loadStaged(cs.staging, at + kY0), cb - 8192, cr - 8192, store,
                 deferred(line, 2 * q));
      storePixel(px + 4, loadStaged(cs.staging, at + kY1), cb2, cr2, store,
                 deferred(line, 2 * q + 1));
    }
  }
}

}  // namespace

void outputMacroblockReference(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dst,
                               std::uint32_t blockModes, std::int32_t edge) {
  const Shape shape = shapeOf(*cs, edge);
  if (cs->decodeTwoByte) {
    TwoByteSink sink{
        dst, cs->rowOffsets, cs->narrowClamp ? &ClampTable0to254 : &ClampTable0to255, {}};
    const bool swapped = cs->decodeByteOrder != 0;
    sink.byteOf[kY0] = swapped ? 1 : 0;
    sink.byteOf[kCb] = swapped ? 0 : 1;
    sink.byteOf[kY1] = swapped ? 3 : 2;
    sink.byteOf[kCr] = swapped ? 2 : 3;
    placeBlocks(blocks, *cs, blockModes, shape, 8224, sink);
    return;
  }
  placeBlocks(blocks, *cs, blockModes, shape, 8192, StagingSink{cs->staging, shape.pairs});
  // The conversion needs all six blocks.
  if (cs->lastBlock >= 5) convertStaged(*cs, shape, dst);
}

}  // namespace kelodv
