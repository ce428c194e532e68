// PNG pictures through libpng, and printf-style frame-number patterns for
// picture sequences ("frame%04d.png").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input_file.h"
#include "output_file.h"

namespace kelodv::tool {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // R, G, B per pixel, rows top to bottom
};

// Pictures larger than this on either side are refused before any pixel
// memory is allocated.
inline constexpr int kMaxPngDimension = 4096;

bool writePng(OutputFile& out, const RgbImage& image, std::string* error);
// Any PNG (palette, grey, alpha, 16-bit, interlaced) as 8-bit RGB; alpha is
// dropped.
bool readPng(InputFile& in, RgbImage& image, std::string* error);

// A pattern holds exactly one %d conversion (with an optional zero flag and
// width, e.g. %04d); "%%" stands for "%". Returns nullopt for a name without
// a conversion; *error is set when the pattern is malformed.
struct FramePattern {
  std::string prefix, suffix;
  int width = 0;
  bool zeroPad = false;
  std::string format(long n) const;
};
std::optional<FramePattern> parseFramePattern(const std::string& name, std::string* error);

}  // namespace kelodv::tool
