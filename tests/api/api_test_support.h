// Shared pieces of the embedding API tests: the fixtures, and pictures whose
// row padding and trailing guard bytes show any write outside the rows.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "kelodv/codec.h"
#include "kelodv/picture.h"

namespace kelodv::test {

struct ApiFixture {
  const char* name;
  std::int32_t system;
  std::int32_t chroma;
  int height;
  std::size_t frameBytes;
  int applicationId;  // ffmpeg marks its 4:1:1 frames as professional
};

inline const ApiFixture kApiFixtures[] = {
    {"bars_525_411", kSystem525, kChroma411, 480, kFrameBytes525, 1},
    {"bars_625_420", kSystem625, kChroma420, 576, kFrameBytes625, 0},
    {"bars_625_411", kSystem625, kChroma411, 576, kFrameBytes625, 1},
    {"detail_625_420", kSystem625, kChroma420, 576, kFrameBytes625, 0},
};

inline std::vector<std::uint8_t> readFixture(const ApiFixture& fx) {
  return readFile(fixturePath(std::string(fx.name) + ".dv"));
}

inline constexpr PictureFormat kAllFormats[] = {
    PictureFormat::kPlanar411, PictureFormat::kPlanar420, PictureFormat::kPlanar422,
    PictureFormat::kUyvy,      PictureFormat::kYuy2,      PictureFormat::kArgb,
    PictureFormat::kBgra,      PictureFormat::kRgba,      PictureFormat::kRgb24,
};

inline std::string formatName(PictureFormat f) {
  static const char* const kNames[] = {"?",    "planar411", "planar420", "planar422", "uyvy",
                                       "yuy2", "argb",      "bgra",      "rgba",      "rgb24"};
  const int i = static_cast<int>(f);
  return i >= 0 && i < 10 ? kNames[i] : "format " + std::to_string(i);
}

inline double psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  double squared = 0;
  for (std::size_t i = 0; i < n; ++i) squared += double(a[i] - b[i]) * (a[i] - b[i]);
  return squared == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / squared);
}

inline constexpr std::uint8_t kGuardByte = 0xA5;
inline constexpr std::size_t kGuardBytes = 64;

// A picture in caller memory: each plane's rows `padding` bytes longer than
// needed and kGuardBytes past the plane's size, all preset to kGuardByte.
struct GuardedPicture {
  Picture picture;
  std::vector<std::uint8_t> memory[kMaxPlanes];
  std::size_t rowBytes[kMaxPlanes] = {};
  std::int32_t rows[kMaxPlanes] = {};

  GuardedPicture(PictureFormat format, Range range, int width, int height, int padding = 0) {
    picture.format = format;
    picture.range = range;
    picture.width = width;
    picture.height = height;
    for (int p = 0; p < planeCount(format); ++p) {
      EXPECT_EQ(planeGeometry(format, width, height, p, &rowBytes[p], &rows[p]), kStatusOk);
      const std::size_t stride = rowBytes[p] + padding;
      const std::size_t size = (rows[p] - 1) * stride + rowBytes[p];
      memory[p].assign(size + kGuardBytes, kGuardByte);
      picture.planes[p] = {memory[p].data(), static_cast<std::ptrdiff_t>(stride), size};
    }
  }

  // The bytes of plane p's rows, one after the other.
  std::vector<std::uint8_t> rowsOf(int p) const {
    std::vector<std::uint8_t> out;
    for (int r = 0; r < rows[p]; ++r) {
      const std::uint8_t* row = memory[p].data() + r * picture.planes[p].stride;
      out.insert(out.end(), row, row + rowBytes[p]);
    }
    return out;
  }
  // Row padding and trailing guards still hold kGuardByte.
  bool guardsIntact() const {
    for (int p = 0; p < kMaxPlanes; ++p) {
      const std::size_t stride = static_cast<std::size_t>(picture.planes[p].stride);
      for (std::size_t i = 0; i < memory[p].size(); ++i) {
        const bool inRow = i < picture.planes[p].size && i % stride < rowBytes[p];
        if (!inRow && memory[p][i] != kGuardByte) return false;
      }
    }
    return true;
  }
  // Nothing at all was written.
  bool untouched() const {
    for (const auto& m : memory) {
      for (std::uint8_t b : m) {
        if (b != kGuardByte) return false;
      }
    }
    return true;
  }
};

}  // namespace kelodv::test
