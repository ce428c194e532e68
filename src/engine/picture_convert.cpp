#include "engine/picture_convert.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "kelodv/codec.h"

namespace kelodv {
namespace {

constexpr std::int32_t kMaxDimension = 0xFFFF;

// Full-size 4:2:0 chroma sites: in each 16-line macroblock row m, Cr row i
// (plane row 8m + i) is the chroma of line 16m + kCrSiteLines[i], Cb row i
// that of line 16m + kCbSiteLines[i], pair c for column c. Each field thus
// carries Cr on its lines 0, 2, 4, 6 and Cb on its lines 1, 3, 5, 7.
constexpr int kCrSiteLines[8] = {0, 1, 4, 5, 8, 9, 12, 13};
constexpr int kCbSiteLines[8] = {2, 3, 6, 7, 10, 11, 14, 15};
// 4:1:1: sample c of a line is the chroma of pixel pair 2c.

// The plane row that serves line l (0..15) of a macroblock row when the
// engine's input is filled: the row sited on that line, or else the nearest
// row of the same field.
int crRowForLine(int l) {
  return (l / 4) * 2 + l % 2;
}
int cbRowForLine(int l) {
  return (l < 2 ? 0 : ((l - 2) / 4) * 2) + l % 2;
}

struct LevelMaps {
  using Map = std::array<std::uint8_t, 256>;
  Map identity, videoToFullLuma, videoToFullChroma, fullToVideoLuma, fullToVideoChroma;
  LevelMaps() {
    for (int v = 0; v < 256; ++v) {
      identity[v] = static_cast<std::uint8_t>(v);
      const int luma = v < 16 ? 0 : ((v - 16) * 255 + 109) / 219;
      const int chroma = v < 16 ? 0 : ((v - 16) * 255 + 112) / 224;
      videoToFullLuma[v] = static_cast<std::uint8_t>(std::min(luma, 255));
      videoToFullChroma[v] = static_cast<std::uint8_t>(std::min(chroma, 255));
      fullToVideoLuma[v] = static_cast<std::uint8_t>(16 + (v * 219 + 127) / 255);
      fullToVideoChroma[v] = static_cast<std::uint8_t>(16 + (v * 224 + 127) / 255);
    }
  }
};
const LevelMaps& levelMaps() {
  static const LevelMaps maps;
  return maps;
}

// Luma (and RGB) and chroma maps for one direction of a picture's range.
struct Levels {
  const std::uint8_t* luma;
  const std::uint8_t* chroma;
};
Levels decodeLevels(Range range) {
  const LevelMaps& m = levelMaps();
  if (range == Range::kFull) return {m.videoToFullLuma.data(), m.videoToFullChroma.data()};
  return {m.identity.data(), m.identity.data()};
}
Levels encodeLevels(Range range) {
  const LevelMaps& m = levelMaps();
  if (range == Range::kFull) return {m.fullToVideoLuma.data(), m.fullToVideoChroma.data()};
  return {m.identity.data(), m.identity.data()};
}

bool isPlanar(PictureFormat f) {
  return f == PictureFormat::kPlanar411 || f == PictureFormat::kPlanar420 ||
         f == PictureFormat::kPlanar422;
}

std::uint8_t* row(const Picture& p, int plane, int y) {
  return p.planes[plane].data + static_cast<std::ptrdiff_t>(y) * p.planes[plane].stride;
}

// Byte offsets of Y0, Cb, Y1, Cr in a packed 2-byte format.
struct PairOrder {
  int y0, cb, y1, cr;
};
PairOrder pairOrder(PictureFormat f) {
  if (f == PictureFormat::kUyvy) return {1, 0, 3, 2};
  return {0, 1, 2, 3};
}

// Offsets of R, G, B and alpha (-1: none) in an RGB format.
struct RgbOrder {
  int r, g, b, a, bytes;
};
RgbOrder rgbOrder(PictureFormat f) {
  switch (f) {
    case PictureFormat::kArgb:
      return {1, 2, 3, 0, 4};
    case PictureFormat::kBgra:
      return {2, 1, 0, 3, 4};
    case PictureFormat::kRgba:
      return {0, 1, 2, 3, 4};
    default:
      return {0, 1, 2, -1, 3};
  }
}

// Engine 4:2:0 pictures: the line that holds Cr (or Cb) row `row`.
int crSiteLine(int row) {
  return 16 * (row / 8) + kCrSiteLines[row % 8];
}
int cbSiteLine(int row) {
  return 16 * (row / 8) + kCbSiteLines[row % 8];
}

void planarFromEngine(const std::uint8_t* pairs, const Picture& p) {
  const Levels lv = decodeLevels(p.range);
  const int w = p.width, h = p.height, pairsPerLine = w / 2;
  const std::size_t lineBytes = static_cast<std::size_t>(w) * 2;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* line = pairs + y * lineBytes;
    std::uint8_t* luma = row(p, 0, y);
    for (int x = 0; x < w; ++x) luma[x] = lv.luma[line[2 * x]];
  }
  switch (p.format) {
    case PictureFormat::kPlanar411:
      for (int y = 0; y < h; ++y) {
        const std::uint8_t* line = pairs + y * lineBytes;
        std::uint8_t *cb = row(p, 1, y), *cr = row(p, 2, y);
        for (int c = 0; c < w / 4; ++c) {
          cb[c] = lv.chroma[line[8 * c + 1]];
          cr[c] = lv.chroma[line[8 * c + 3]];
        }
      }
      break;
    case PictureFormat::kPlanar420:
      for (int r = 0; r < h / 2; ++r) {
        const std::uint8_t* cbLine = pairs + cbSiteLine(r) * lineBytes;
        const std::uint8_t* crLine = pairs + crSiteLine(r) * lineBytes;
        std::uint8_t *cb = row(p, 1, r), *cr = row(p, 2, r);
        for (int c = 0; c < pairsPerLine; ++c) {
          cb[c] = lv.chroma[cbLine[4 * c + 1]];
          cr[c] = lv.chroma[crLine[4 * c + 3]];
        }
      }
      break;
    default:
      for (int y = 0; y < h; ++y) {
        const std::uint8_t* line = pairs + y * lineBytes;
        std::uint8_t *cb = row(p, 1, y), *cr = row(p, 2, y);
        for (int c = 0; c < pairsPerLine; ++c) {
          cb[c] = lv.chroma[line[4 * c + 1]];
          cr[c] = lv.chroma[line[4 * c + 3]];
        }
      }
      break;
  }
}

void planarToEngine(const Picture& p, std::uint8_t* pairs) {
  const Levels lv = encodeLevels(p.range);
  const int w = p.width, h = p.height, pairsPerLine = w / 2;
  const std::size_t lineBytes = static_cast<std::size_t>(w) * 2;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* luma = row(p, 0, y);
    std::uint8_t* line = pairs + y * lineBytes;
    for (int x = 0; x < w; ++x) line[2 * x] = lv.luma[luma[x]];
    int cbRow = y, crRow = y;
    if (p.format == PictureFormat::kPlanar420) {
      cbRow = std::min(8 * (y / 16) + cbRowForLine(y % 16), h / 2 - 1);
      crRow = std::min(8 * (y / 16) + crRowForLine(y % 16), h / 2 - 1);
    }
    const std::uint8_t *cb = row(p, 1, cbRow), *cr = row(p, 2, crRow);
    const int shift = p.format == PictureFormat::kPlanar411 ? 1 : 0;
    for (int c = 0; c < pairsPerLine; ++c) {
      line[4 * c + 1] = lv.chroma[cb[c >> shift]];
      line[4 * c + 3] = lv.chroma[cr[c >> shift]];
    }
  }
}

void packedFromEngine(const std::uint8_t* pairs, const Picture& p) {
  const Levels lv = decodeLevels(p.range);
  const PairOrder o = pairOrder(p.format);
  const std::size_t lineBytes = static_cast<std::size_t>(p.width) * 2;
  for (int y = 0; y < p.height; ++y) {
    const std::uint8_t* s = pairs + y * lineBytes;
    std::uint8_t* d = row(p, 0, y);
    for (int c = 0; c < p.width / 2; ++c, s += 4, d += 4) {
      d[o.y0] = lv.luma[s[0]];
      d[o.cb] = lv.chroma[s[1]];
      d[o.y1] = lv.luma[s[2]];
      d[o.cr] = lv.chroma[s[3]];
    }
  }
}

void packedToEngine(const Picture& p, std::uint8_t* pairs) {
  const Levels lv = encodeLevels(p.range);
  const PairOrder o = pairOrder(p.format);
  const std::size_t lineBytes = static_cast<std::size_t>(p.width) * 2;
  for (int y = 0; y < p.height; ++y) {
    const std::uint8_t* s = row(p, 0, y);
    std::uint8_t* d = pairs + y * lineBytes;
    for (int c = 0; c < p.width / 2; ++c, s += 4, d += 4) {
      d[0] = lv.luma[s[o.y0]];
      d[1] = lv.chroma[s[o.cb]];
      d[2] = lv.luma[s[o.y1]];
      d[3] = lv.chroma[s[o.cr]];
    }
  }
}

void rgbFromEngine(const std::uint8_t* argb, const Picture& p) {
  const Levels lv = decodeLevels(p.range);
  const RgbOrder o = rgbOrder(p.format);
  const std::size_t lineBytes = static_cast<std::size_t>(p.width) * 4;
  for (int y = 0; y < p.height; ++y) {
    const std::uint8_t* s = argb + y * lineBytes;
    std::uint8_t* d = row(p, 0, y);
    for (int x = 0; x < p.width; ++x, s += 4, d += o.bytes) {
      d[o.r] = lv.luma[s[1]];
      d[o.g] = lv.luma[s[2]];
      d[o.b] = lv.luma[s[3]];
      if (o.a >= 0) d[o.a] = 255;
    }
  }
}

void rgbToEngine(const Picture& p, std::uint8_t* argb) {
  const Levels lv = encodeLevels(p.range);
  const RgbOrder o = rgbOrder(p.format);
  const std::size_t lineBytes = static_cast<std::size_t>(p.width) * 4;
  for (int y = 0; y < p.height; ++y) {
    const std::uint8_t* s = row(p, 0, y);
    std::uint8_t* d = argb + y * lineBytes;
    for (int x = 0; x < p.width; ++x, s += o.bytes, d += 4) {
      d[0] = 0;
      d[1] = lv.luma[s[o.r]];
      d[2] = lv.luma[s[o.g]];
      d[3] = lv.luma[s[o.b]];
    }
  }
}

}  // namespace

FullRangeMaps fullRangeMaps() noexcept {
  const LevelMaps& m = levelMaps();
  return {m.videoToFullLuma.data(), m.videoToFullChroma.data(), m.fullToVideoLuma.data(),
          m.fullToVideoChroma.data()};
}

int planeCount(PictureFormat format) noexcept {
  if (isPlanar(format)) return 3;
  switch (format) {
    case PictureFormat::kUyvy:
    case PictureFormat::kYuy2:
    case PictureFormat::kArgb:
    case PictureFormat::kBgra:
    case PictureFormat::kRgba:
    case PictureFormat::kRgb24:
      return 1;
    default:
      return 0;
  }
}

Status planeGeometry(PictureFormat format, std::int32_t width, std::int32_t height, int p,
                     std::size_t* rowBytes, std::int32_t* rows) noexcept {
  if (!rowBytes || !rows) return kStatusNullPointer;
  const int planes = planeCount(format);
  if (planes == 0) return kStatusUnsupportedFormat;
  if (p < 0 || p >= planes || width <= 0 || height <= 0 || width > kMaxDimension ||
      height > kMaxDimension) {
    return kStatusBadArgument;
  }
  const std::size_t w = static_cast<std::size_t>(width);
  *rows = height;
  switch (format) {
    case PictureFormat::kPlanar411:
      *rowBytes = p == 0 ? w : (w + 3) / 4;
      break;
    case PictureFormat::kPlanar420:
      *rowBytes = p == 0 ? w : (w + 1) / 2;
      if (p != 0) *rows = (height + 1) / 2;
      break;
    case PictureFormat::kPlanar422:
      *rowBytes = p == 0 ? w : (w + 1) / 2;
      break;
    case PictureFormat::kUyvy:
    case PictureFormat::kYuy2:
      *rowBytes = (w + 1) / 2 * 4;
      break;
    case PictureFormat::kRgb24:
      *rowBytes = 3 * w;
      break;
    default:
      *rowBytes = 4 * w;
      break;
  }
  return kStatusOk;
}

std::size_t pictureBytes(PictureFormat format, std::int32_t width, std::int32_t height) noexcept {
  std::size_t total = 0;
  for (int p = 0; p < planeCount(format); ++p) {
    std::size_t rowBytes = 0;
    std::int32_t rows = 0;
    if (planeGeometry(format, width, height, p, &rowBytes, &rows) != kStatusOk) return 0;
    total += rowBytes * static_cast<std::size_t>(rows);
  }
  return total;
}

Status wrapPicture(Picture* picture, PictureFormat format, Range range, std::int32_t width,
                   std::int32_t height, std::uint8_t* buffer, std::size_t size) noexcept {
  if (!picture || !buffer) return kStatusNullPointer;
  if (planeCount(format) == 0) return kStatusUnsupportedFormat;
  if (range != Range::kVideo && range != Range::kFull) return kStatusBadArgument;
  const std::size_t total = pictureBytes(format, width, height);
  if (total == 0) return kStatusBadArgument;
  if (size < total) return kStatusBufferTooSmall;
  Picture out;
  out.format = format;
  out.range = range;
  out.width = width;
  out.height = height;
  std::size_t offset = 0;
  for (int p = 0; p < planeCount(format); ++p) {
    std::size_t rowBytes = 0;
    std::int32_t rows = 0;
    (void)planeGeometry(format, width, height, p, &rowBytes, &rows);
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(rows);
    out.planes[p] = {buffer + offset, static_cast<std::ptrdiff_t>(rowBytes), bytes};
    offset += bytes;
  }
  *picture = out;
  return kStatusOk;
}

Status checkPicture(const Picture& picture, std::int32_t width, std::int32_t height,
                    std::int32_t chroma) {
  const PictureFormat f = picture.format;
  const int planes = planeCount(f);
  if (planes == 0 || (picture.range != Range::kVideo && picture.range != Range::kFull)) {
    return kStatusUnsupportedFormat;
  }
  if ((f == PictureFormat::kPlanar411 && chroma != kChroma411) ||
      (f == PictureFormat::kPlanar420 && chroma != kChroma420)) {
    return kStatusUnsupportedFormat;
  }
  if (picture.width != width || picture.height != height) return kStatusBadArgument;
  for (int p = 0; p < planes; ++p) {
    const Plane& plane = picture.planes[p];
    if (!plane.data) return kStatusNullPointer;
    std::size_t rowBytes = 0;
    std::int32_t rows = 0;
    if (planeGeometry(f, width, height, p, &rowBytes, &rows) != kStatusOk) {
      return kStatusBadArgument;
    }
    if (plane.stride < 0 || static_cast<std::size_t>(plane.stride) < rowBytes) {
      return kStatusBadArgument;
    }
    const std::size_t stride = static_cast<std::size_t>(plane.stride);
    // rows <= 0xFFFF, so the product cannot overflow unless the stride is absurd.
    if (stride > (SIZE_MAX - rowBytes) / static_cast<std::size_t>(rows)) {
      return kStatusBufferTooSmall;
    }
    if (plane.size < (static_cast<std::size_t>(rows) - 1) * stride + rowBytes) {
      return kStatusBufferTooSmall;
    }
  }
  return kStatusOk;
}

bool usesFourBytePixels(PictureFormat format) {
  return format == PictureFormat::kArgb || format == PictureFormat::kBgra ||
         format == PictureFormat::kRgba || format == PictureFormat::kRgb24;
}

bool isEngineLayout(PictureFormat format) {
  return format == PictureFormat::kUyvy || format == PictureFormat::kYuy2 ||
         format == PictureFormat::kArgb || format == PictureFormat::kBgra;
}

bool engineByteOrder(PictureFormat format) {
  return format == PictureFormat::kUyvy || format == PictureFormat::kArgb;
}

void convertFromEngine(const std::uint8_t* engine, const Picture& picture) {
  if (isPlanar(picture.format)) {
    planarFromEngine(engine, picture);
  } else if (picture.format == PictureFormat::kUyvy || picture.format == PictureFormat::kYuy2) {
    packedFromEngine(engine, picture);
  } else {
    rgbFromEngine(engine, picture);
  }
}

void finishEngineLayout(const Picture& picture) {
  if (picture.range != Range::kFull) return;
  const Levels lv = decodeLevels(picture.range);
  const PairOrder o = pairOrder(picture.format);
  for (int y = 0; y < picture.height; ++y) {
    std::uint8_t* d = row(picture, 0, y);
    for (int c = 0; c < picture.width / 2; ++c, d += 4) {
      d[o.y0] = lv.luma[d[o.y0]];
      d[o.cb] = lv.chroma[d[o.cb]];
      d[o.y1] = lv.luma[d[o.y1]];
      d[o.cr] = lv.chroma[d[o.cr]];
    }
  }
}

void convertToEngine(const Picture& picture, std::uint8_t* engine) {
  if (isPlanar(picture.format)) {
    planarToEngine(picture, engine);
  } else if (picture.format == PictureFormat::kUyvy || picture.format == PictureFormat::kYuy2) {
    packedToEngine(picture, engine);
  } else {
    rgbToEngine(picture, engine);
  }
}

}  // namespace kelodv
