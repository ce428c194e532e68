// Reference segment clear, seam post-pass and frame end.
#include <cstddef>
#include <cstring>

#include "kernels/clamp_table.h"
#include "kernels/color_setup.h"
#include "kernels/kernel_table.h"
#include "kernels/rgb_levels.h"

namespace kelodv {
namespace {

constexpr int kPictureWidth = 720;

inline std::uint8_t clamp255(std::int32_t v) {
  return clampThrough(ClampTable0to255, v);
}

struct Field {
  std::uint8_t* base;
  std::ptrdiff_t second;  // first line of the second field, from base
  std::ptrdiff_t step;    // between two lines of one field
  std::uint8_t* line(int field, int j) const { return base + (field ? second : 0) + j * step; }
};

// Byte positions of B, G and R in a 4-byte pixel.
struct Rgb {
  int b, g, r;
};

// 4:1:1: the output kernel repeats a macroblock's last chroma sample on the
// three pixels before each 32-pixel seam; ramp them towards the next one.
void smooth411(const Field& f, int fieldLines, Rgb at) {
  for (int field = 0; field < 2; ++field) {
    for (int j = 0; j < fieldLines; ++j) {
      std::uint8_t* line = f.line(field, j);
      for (int x = 32; x <= 704; x += 32) {
        const std::uint8_t* a = line + 4 * (x - 1);
        const std::uint8_t* b = line + 4 * x;
        const auto cbOf = [at](const std::uint8_t* p) {
          return (16758 * p[at.b] - 11103 * p[at.g] - 5655 * p[at.r] + 16384) >> 15;
        };
        const auto crOf = [at](const std::uint8_t* p) {
          return (16758 * p[at.r] - 14033 * p[at.g] - 2725 * p[at.b] + 16384) >> 15;
        };
        const std::int32_t cbA = cbOf(a), cbB = cbOf(b), crA = crOf(a), crB = crOf(b);
        const std::int32_t cb[3] = {(3 * cbA + cbB) / 4, (cbA + cbB) / 2, (cbA + 3 * cbB) / 4};
        const std::int32_t cr[3] = {(3 * crA + crB) / 4, (crA + crB) / 2, (crA + 3 * crB) / 4};
        for (int i = 0; i < 3; ++i) {
          std::uint8_t* p = line + 4 * (x - 3 + i);
          const std::int32_t t = (3736 * p[at.b] + 19235 * p[at.g] + 9798 * p[at.r] + 1) >> 1;
          p[at.b] = clamp255((t + 28384 * cb[i] + 8192) >> 14);
          p[at.g] = clamp255((t - 5512 * cb[i] - 11439 * cr[i] + 8192) >> 14);
          p[at.r] = clamp255((t + 22458 * cr[i] + 8192) >> 14);
        }
      }
    }
  }
}

// 4:2:0: within a field, Cr stands on lines 0, 2, 4, 6 of a macroblock row
// and Cb on 1, 3, 5, 7, so the row's last line lacks a Cr midpoint and the
// next row's first line a Cb midpoint.
template <class Seam>
void forEach420Seam(const Field& f, int fieldLines, Seam seam) {
  for (int field = 0; field < 2; ++field)
    for (int k = 1; k < fieldLines / 8; ++k) seam(f.line(field, 8 * k - 1), f.line(field, 8 * k));
}

void smooth420TwoByte(const Field& f, int fieldLines, bool swapped) {
  const int cbAt = swapped ? 0 : 1;
  const int crAt = swapped ? 2 : 3;
  forEach420Seam(f, fieldLines, [=](std::uint8_t* p, std::uint8_t* q) {
    for (int pair = 0; pair < kPictureWidth / 2; ++pair, p += 4, q += 4) {
      p[crAt] = static_cast<std::uint8_t>((p[crAt] + q[crAt] + 1) >> 1);
      q[cbAt] = static_cast<std::uint8_t>((p[cbAt] + q[cbAt] + 1) >> 1);
    }
  });
}

void smooth420FourByte(const Field& f, int fieldLines, Rgb at) {
  // Colour differences in 1/16 level, luma in Q18.
  const auto store = [at](std::uint8_t* px, std::int32_t cb, std::int32_t cr) {
    const std::int32_t t = 78384 * px[at.r] + 153880 * px[at.g] + 29888 * px[at.b];
    px[at.b] = clamp255((28384 * cb + t + 131072) >> 18);
    px[at.g] = clamp255((t - 11439 * cr - 5512 * cb + 131072) >> 18);
    px[at.r] = clamp255((22458 * cr + t + 131072) >> 18);
  };
  forEach420Seam(f, fieldLines, [=](std::uint8_t* p, std::uint8_t* q) {
    for (int x = 0; x < kPictureWidth; ++x, p += 4, q += 4) {
      const std::int32_t uP = 16758 * p[at.b] - 11103 * p[at.g] - 5655 * p[at.r];
      const std::int32_t vP = 16758 * p[at.r] - 14033 * p[at.g] - 2725 * p[at.b];
      const std::int32_t uQ = 16758 * q[at.b] - 11103 * q[at.g] - 5655 * q[at.r];
      const std::int32_t vQ = 16758 * q[at.r] - 14033 * q[at.g] - 2725 * q[at.b];
      const std::int32_t cbMean = ((uP + uQ + 2049) / 2) >> 11;
      const std::int32_t crMean = ((vP + vQ + 2049) / 2) >> 11;
      store(p, (uP + 1024) >> 11, crMean);
      store(q, cbMean, (vQ + 1024) >> 11);
    }
  });
}

}  // namespace

void clearSegmentBlocksReference(void* buffer, std::int32_t byteCount, const std::uint8_t*) {
  if (byteCount > 0) std::memset(buffer, 0, static_cast<std::size_t>(byteCount));
}

void smoothMacroblockSeamsReference(const ColorSetup* cs, std::uint8_t* base) {
  if (!cs->decodeFull || cs->decode422 || cs->decodeFieldGap != 0) return;
  const int fieldLines = cs->decodeSystem == 2 ? 288 : cs->decodeSystem == 1 ? 240 : 0;
  const Field f{base, cs->rowOffsets[1], cs->rowOffsets[2]};
  const bool swapped = cs->decodeByteOrder != 0;
  const Rgb at = swapped ? Rgb{3, 2, 1} : Rgb{0, 1, 2};
  if (cs->decode420) {
    if (cs->decodeTwoByte)
      smooth420TwoByte(f, fieldLines, swapped);
    else
      smooth420FourByte(f, fieldLines, at);
  } else if (!cs->decodeTwoByte) {
    smooth411(f, fieldLines, at);
  }
}

// The 4:1:1 walk below visits columns 0 and 29..31 of each macroblock.
static_assert(deferredSeamPixel(false, 0, 0) && !deferredSeamPixel(false, 0, 1) &&
              !deferredSeamPixel(false, 0, 28) && deferredSeamPixel(false, 0, 29));

void expandDeferredSeamPixelsReference(const ColorSetup* cs, std::uint8_t* base) {
  if (!cs->decodeDeferSeamPixels) return;
  const int fieldLines = cs->decodeSystem == 2 ? 288 : cs->decodeSystem == 1 ? 240 : 0;
  const Field f{base, cs->rowOffsets[1], cs->rowOffsets[2]};
  const bool swapped = cs->decodeByteOrder != 0;
  const Rgb at = swapped ? Rgb{3, 2, 1} : Rgb{0, 1, 2};
  const auto expand = [at](std::uint8_t* p) {
    p[at.b] = kFullRangeLevels[p[at.b]];
    p[at.g] = kFullRangeLevels[p[at.g]];
    p[at.r] = kFullRangeLevels[p[at.r]];
  };
  // A frame line is line 2 j + field; its macroblock-local line, the same
  // modulo 16. Only the deferred pixels are visited.
  for (int field = 0; field < 2; ++field)
    for (int j = 0; j < fieldLines; ++j) {
      std::uint8_t* line = f.line(field, j);
      if (cs->decode420) {
        if (!deferredSeamPixel(true, (2 * j + field) % 16, 0)) continue;
        for (int x = 0; x < kPictureWidth; ++x) expand(line + 4 * x);
        continue;
      }
      for (int x0 = 0; x0 < kPictureWidth; x0 += 32)
        for (int x = x0; x < x0 + 32 && x < kPictureWidth; x = x == x0 ? x0 + 29 : x + 1)
          expand(line + 4 * x);
    }
}

void finishFrameReference() {}

}  // namespace kelodv
