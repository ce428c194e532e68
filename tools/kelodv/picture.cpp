#include "picture.h"

#include <algorithm>
#include <array>

#include "kelodv/codec.h"
#include "kelodv/picture.h"

namespace kelodv::tool {
namespace {

constexpr int kCrSiteLines[8] = {0, 1, 4, 5, 8, 9, 12, 13};
constexpr int kCbSiteLines[8] = {2, 3, 6, 7, 10, 11, 14, 15};

// The 420paldv row that serves line l (0..15) of a macroblock row: the row
// sited on that line, or else the nearest row of the same field.
int crRowForLine(int l) {
  return (l / 4) * 2 + l % 2;
}
int cbRowForLine(int l) {
  return (l < 2 ? 0 : ((l - 2) / 4) * 2) + l % 2;
}

int mean2(int a, int b) {
  return (a + b + 1) >> 1;
}
int mean4(const std::uint8_t* s) {
  return (s[0] + s[1] + s[2] + s[3] + 2) >> 2;
}

// The source chroma row that feeds frame line y when the target needs one
// value per line.
int sourceRow(ChromaLayout layout, int y) {
  switch (layout) {
    case ChromaLayout::k420Jpeg:
    case ChromaLayout::k420Mpeg2:
      return y / 2;
    case ChromaLayout::k420PalDv:
      return -1;  // differs for Cb and Cr; see the callers
    default:
      return y;
  }
}

// One line of source chroma (cw samples) to 360 per-pair values.
void pairsFromLine(const std::uint8_t* s, int cw, std::int32_t targetChroma, int* out) {
  if (targetChroma == kChroma411) {
    for (int g = 0; g < 180; ++g) {
      int v = cw == 180 ? s[g] : cw == 360 ? mean2(s[2 * g], s[2 * g + 1]) : mean4(s + 4 * g);
      out[2 * g] = out[2 * g + 1] = v;
    }
    return;
  }
  for (int c = 0; c < 360; ++c) {
    if (cw == 360) {
      out[c] = s[c];
    } else if (cw == 720) {
      out[c] = mean2(s[2 * c], s[2 * c + 1]);
    } else {
      int g = c / 2;
      out[c] = c % 2 == 0 ? s[g] : mean2(s[g], s[std::min(g + 1, 179)]);
    }
  }
}

}  // namespace

bool isFourTwoZero(ChromaLayout layout) {
  return layout == ChromaLayout::k420Jpeg || layout == ChromaLayout::k420Mpeg2 ||
         layout == ChromaLayout::k420PalDv;
}

int chromaWidth(ChromaLayout layout, int width) {
  switch (layout) {
    case ChromaLayout::k411:
      return (width + 3) / 4;
    case ChromaLayout::k444:
      return width;
    default:
      return (width + 1) / 2;
  }
}

int chromaHeight(ChromaLayout layout, int height) {
  return isFourTwoZero(layout) ? (height + 1) / 2 : height;
}

const char* y4mChromaTag(ChromaLayout layout) {
  switch (layout) {
    case ChromaLayout::k411:
      return "411";
    case ChromaLayout::k420Jpeg:
      return "420jpeg";
    case ChromaLayout::k420Mpeg2:
      return "420mpeg2";
    case ChromaLayout::k420PalDv:
      return "420paldv";
    case ChromaLayout::k422:
      return "422";
    case ChromaLayout::k444:
      return "444";
  }
  return "420jpeg";
}

std::optional<ChromaLayout> parseY4mChromaTag(std::string_view tag) {
  if (tag == "411") return ChromaLayout::k411;
  if (tag == "420" || tag == "420jpeg") return ChromaLayout::k420Jpeg;
  if (tag == "420mpeg2") return ChromaLayout::k420Mpeg2;
  if (tag == "420paldv") return ChromaLayout::k420PalDv;
  if (tag == "422") return ChromaLayout::k422;
  if (tag == "444") return ChromaLayout::k444;
  return std::nullopt;
}

ChromaLayout streamLayout(std::int32_t chroma) {
  return chroma == kChroma420 ? ChromaLayout::k420PalDv : ChromaLayout::k411;
}

void extractStreamPlanes(const std::uint8_t* pairs, PlanarPicture& out) {
  const int w = out.width, h = out.height;
  const std::size_t lineBytes = static_cast<std::size_t>(w) * 2;
  // The planes once: stores through byte pointers may alias the picture, so
  // the compiler would otherwise look them up for every sample.
  std::uint8_t* const luma = out.y();
  std::uint8_t* const cb = out.cb();
  std::uint8_t* const cr = out.cr();
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* line = pairs + y * lineBytes;
    std::uint8_t* lumaLine = luma + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) lumaLine[x] = line[2 * x];
  }
  const int cw = chromaWidth(out.layout, w);
  if (isFourTwoZero(out.layout)) {
    for (int row = 0; row < chromaHeight(out.layout, h); ++row) {
      int base = 16 * (row / 8);
      const std::uint8_t* crLine = pairs + (base + kCrSiteLines[row % 8]) * lineBytes;
      const std::uint8_t* cbLine = pairs + (base + kCbSiteLines[row % 8]) * lineBytes;
      std::uint8_t* cbRow = cb + static_cast<std::size_t>(row) * cw;
      std::uint8_t* crRow = cr + static_cast<std::size_t>(row) * cw;
      for (int c = 0; c < cw; ++c) {
        cbRow[c] = cbLine[4 * c + 1];
        crRow[c] = crLine[4 * c + 3];
      }
    }
    return;
  }
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* line = pairs + y * lineBytes;
    std::uint8_t* cbRow = cb + static_cast<std::size_t>(y) * cw;
    std::uint8_t* crRow = cr + static_cast<std::size_t>(y) * cw;
    for (int c = 0; c < cw; ++c) {
      cbRow[c] = line[8 * c + 1];
      crRow[c] = line[8 * c + 3];
    }
  }
}

void extractPlanes422(const std::uint8_t* pairs, PlanarPicture& out) {
  const int w = out.width, cw = chromaWidth(out.layout, w);
  // The planes once, as in extractStreamPlanes.
  std::uint8_t* const luma = out.y();
  std::uint8_t* const cb = out.cb();
  std::uint8_t* const cr = out.cr();
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* line = pairs + static_cast<std::size_t>(y) * w * 2;
    std::uint8_t* lumaLine = luma + static_cast<std::size_t>(y) * w;
    std::uint8_t* cbRow = cb + static_cast<std::size_t>(y) * cw;
    std::uint8_t* crRow = cr + static_cast<std::size_t>(y) * cw;
    for (int x = 0; x < w; ++x) lumaLine[x] = line[2 * x];
    for (int c = 0; c < cw; ++c) {
      cbRow[c] = line[4 * c + 1];
      crRow[c] = line[4 * c + 3];
    }
  }
}

void buildEncodePlanes(const PlanarPicture& in, std::int32_t targetChroma, bool fullRange,
                       EncodePlanes& out) {
  const int w = in.width, h = in.height, pw = w / 2;
  const int cw = chromaWidth(in.layout, w);
  const FullRangeMaps t = fullRangeMaps();
  auto chroma = [&](int v) {
    return fullRange ? t.fullToVideoChroma[v] : static_cast<std::uint8_t>(v);
  };
  const std::uint8_t* luma = in.y();
  if (fullRange) {
    out.y.resize(in.lumaBytes());
    for (std::size_t i = 0; i < out.y.size(); ++i) out.y[i] = t.fullToVideoLuma[luma[i]];
    luma = out.y.data();
  }
  out.cb.resize(static_cast<std::size_t>(pw) * h);
  out.cr.resize(out.cb.size());
  out.input = {luma, out.cb.data(), out.cr.data(), w, pw, kChroma422};

  const bool sameFormat = (targetChroma == kChroma420 && isFourTwoZero(in.layout)) ||
                          (targetChroma == kChroma411 && in.layout == ChromaLayout::k411);
  if (sameFormat && targetChroma == kChroma420) {
    // Each plane sample goes where the encoder reads it; lines between the
    // sites get the nearest row of their field.
    for (int y = 0; y < h; ++y) {
      int base = 8 * (y / 16);
      int cbRow = std::min(base + cbRowForLine(y % 16), chromaHeight(in.layout, h) - 1);
      int crRow = std::min(base + crRowForLine(y % 16), chromaHeight(in.layout, h) - 1);
      for (int c = 0; c < pw; ++c) {
        out.cb[y * pw + c] = chroma(in.cb()[cbRow * cw + c]);
        out.cr[y * pw + c] = chroma(in.cr()[crRow * cw + c]);
      }
    }
    return;
  }

  // Per-pair chroma of every line at full height, then (for a 4:2:0
  // target) the vertical filter within each field.
  std::vector<int>& cb = out.cbPairs;
  std::vector<int>& cr = out.crPairs;
  cb.resize(static_cast<std::size_t>(h) * 360);
  cr.resize(cb.size());
  for (int y = 0; y < h; ++y) {
    int cbRow = sourceRow(in.layout, y), crRow = cbRow;
    if (in.layout == ChromaLayout::k420PalDv) {
      cbRow = 8 * (y / 16) + cbRowForLine(y % 16);
      crRow = 8 * (y / 16) + crRowForLine(y % 16);
    }
    const int rows = chromaHeight(in.layout, h);
    cbRow = std::min(cbRow, rows - 1);
    crRow = std::min(crRow, rows - 1);
    pairsFromLine(in.cb() + cbRow * cw, cw, targetChroma, &cb[y * 360]);
    pairsFromLine(in.cr() + crRow * cw, cw, targetChroma, &cr[y * 360]);
  }
  const bool filter = targetChroma == kChroma420 && !isFourTwoZero(in.layout);
  for (int y = 0; y < h; ++y) {
    int above = y >= 2 ? y - 2 : y;
    int below = y + 2 < h ? y + 2 : y;
    for (int c = 0; c < pw; ++c) {
      int b = cb[y * 360 + c], r = cr[y * 360 + c];
      if (filter) {
        b = (cb[above * 360 + c] + 2 * b + cb[below * 360 + c] + 2) >> 2;
        r = (cr[above * 360 + c] + 2 * r + cr[below * 360 + c] + 2) >> 2;
      }
      out.cb[y * pw + c] = chroma(b);
      out.cr[y * pw + c] = chroma(r);
    }
  }
}

void buildEncodeInput(const PlanarPicture& in, std::int32_t targetChroma, bool fullRange,
                      std::uint8_t* pairs) {
  EncodePlanes planes;
  buildEncodePlanes(in, targetChroma, fullRange, planes);
  const PlanarInput& p = planes.input;
  const int pw = in.width / 2;
  for (int y = 0; y < in.height; ++y) {
    const std::uint8_t* luma = p.y + static_cast<std::ptrdiff_t>(y) * p.yStride;
    std::uint8_t* line = pairs + static_cast<std::size_t>(y) * in.width * 2;
    for (int c = 0; c < pw; ++c) {
      line[4 * c] = luma[2 * c];
      line[4 * c + 1] = p.cb[y * pw + c];
      line[4 * c + 2] = luma[2 * c + 1];
      line[4 * c + 3] = p.cr[y * pw + c];
    }
  }
}

std::optional<PlanarInput> planarEncodeInput(const PlanarPicture& in, std::int32_t targetChroma,
                                             bool fullRange) {
  const bool sameFormat = (targetChroma == kChroma420 && isFourTwoZero(in.layout)) ||
                          (targetChroma == kChroma411 && in.layout == ChromaLayout::k411);
  if (fullRange || !sameFormat || in.width != 720 || in.data.size() < in.totalBytes()) {
    return std::nullopt;
  }
  PlanarInput p;
  p.y = in.y();
  p.cb = in.cb();
  p.cr = in.cr();
  p.yStride = in.width;
  p.chromaStride = chromaWidth(in.layout, in.width);
  p.layout = targetChroma;
  return p;
}

std::uint8_t videoToFullLevel(std::uint8_t v) {
  return fullRangeMaps().videoToFullLuma[v];
}
std::uint8_t fullToVideoLevel(std::uint8_t v) {
  return fullRangeMaps().fullToVideoLuma[v];
}

}  // namespace kelodv::tool
