// The engine's final RGB outputs, beyond the component's pixels: what the
// 4-byte output kernels write in each mode, and the expansion of the video
// range (16..235) to full range that the full-range mode applies to every
// converted channel. Depends on nothing, so that every kernel file and the
// tests can share it.
#pragma once

#include <array>
#include <cstdint>

namespace kelodv {

// ColorSetup::decodeRgbOutput.
inline constexpr std::int32_t kRgbOutputComponent = 0;  // video levels, alpha 0
inline constexpr std::int32_t kRgbOutputVideo = 1;      // video levels, alpha 255
inline constexpr std::int32_t kRgbOutputFull = 2;       // full-range levels, alpha 255

// Full-range level of video-range channel value v: (v - 16) * 255 / 219,
// rounded, saturated to 0..255.
constexpr std::uint8_t fullRangeLevel(int v) {
  const int t = v < 16 ? 0 : v - 16;
  const int full = (t * 255 + 109) / 219;
  return static_cast<std::uint8_t>(full > 255 ? 255 : full);
}

inline constexpr std::array<std::uint8_t, 256> kFullRangeLevels = [] {
  std::array<std::uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) t[v] = fullRangeLevel(v);
  return t;
}();

// Full-range output and the seam post-pass. The post-pass works on video
// levels, so while it is due (ColorSetup::decodeDeferSeamPixels) the 4-byte
// kernels leave the pixels it reads or writes at video levels, with alpha
// 255, and the expandDeferredSeamPixels slot expands them after it: the picture is
// then the full-range expansion of the component's, pixel for pixel.
// Macroblock-local pixels left so, at full size: 4:2:0 (16 x 16) lines 0, 1,
// 14 and 15; 4:1:1 (32 x 8, and the 16 x 16 edge ones) columns 0, 29, 30, 31.
constexpr bool deferredSeamPixel(bool is420, int line, int column) {
  return is420 ? (line < 2 || line > 13) : (column == 0 || column > 28);
}

// Vector kernels divide by 219 with a 16-bit high multiply: for every
// numerator (t * 255 + 109, t = 0..239) floor(n / 219) equals
// (n * kFullRangeMultiplier) >> (16 + kFullRangeShift).
inline constexpr int kFullRangeMultiplier = 38305;
inline constexpr int kFullRangeShift = 7;

constexpr bool multiplierDividesExactly() {
  for (int t = 0; t < 240; ++t) {
    const int n = t * 255 + 109;
    if (((std::int64_t{n} * kFullRangeMultiplier) >> (16 + kFullRangeShift)) != n / 219)
      return false;
  }
  return true;
}
static_assert(multiplierDividesExactly());

// The expansion in two vector steps on a 16-bit value x = v - 16 (any
// int16, as a saturating pack leaves it): a saturating doubling, then a
// rounding high multiply, (2x * kFullRangeHalfStep + 2^14) >> 15. Both steps
// are monotonic, so values below 16 come out at 0 or less and above 235 at
// 255 or more, which the byte pack saturates.
inline constexpr int kFullRangeHalfStep = 19077;

constexpr int fullRangeOfOffset(int x) {
  const int doubled = 2 * x < -32768 ? -32768 : 2 * x > 32767 ? 32767 : 2 * x;
  const int full = (doubled * kFullRangeHalfStep + 16384) >> 15;
  return full < 0 ? 0 : full > 255 ? 255 : full;
}

constexpr bool halfStepExpandsEveryValue() {
  for (int x = -32768; x < 32768; ++x) {
    const int v = x + 16 < 0 ? 0 : x + 16 > 255 ? 255 : x + 16;
    if (fullRangeOfOffset(x) != fullRangeLevel(v)) return false;
  }
  return true;
}
static_assert(halfStepExpandsEveryValue());

}  // namespace kelodv
