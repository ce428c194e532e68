// Saturating byte tables indexed from -1024 to 1023.
#pragma once

#include <array>
#include <cstdint>

namespace kelodv {

inline constexpr int kClampTableOffset = 1024;

template <int Lo, int Hi>
constexpr std::array<std::uint8_t, 2048> makeClampTable() {
  std::array<std::uint8_t, 2048> t{};
  for (int i = 0; i < 2048; ++i) {
    int v = i - kClampTableOffset;
    t[i] = static_cast<std::uint8_t>(v < Lo ? Lo : (v > Hi ? Hi : v));
  }
  return t;
}

inline constexpr auto ClampTable0to255 = makeClampTable<0, 255>();
inline constexpr auto ClampTable1to254 = makeClampTable<1, 254>();
inline constexpr auto ClampTable0to254 = makeClampTable<0, 254>();

// Lookup that also saturates values outside the table's range.
template <std::size_t N>
inline std::uint8_t clampThrough(const std::array<std::uint8_t, N>& table, std::int32_t v) {
  if (v < -kClampTableOffset) v = -kClampTableOffset;
  if (v > 1023) v = 1023;
  return table[static_cast<std::size_t>(v + kClampTableOffset)];
}

}  // namespace kelodv
