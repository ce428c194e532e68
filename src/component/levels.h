// Colour level remaps between the 16-235 and 0-255 ranges of R, G and B.
#pragma once

#include <array>
#include <cstdint>

namespace kelodv::component {

// 0-255 squeezed into 16-235 (decoded pictures with the levels choice 2).
extern const std::array<std::uint8_t, 256> kLevelsCompressTable;
// 16-235 expanded to 0-255 (compressor input with colour input 2).
extern const std::array<std::uint8_t, 256> kLevelsExpandTable;

// Bytes 1 to 3 of each 4-byte pixel; byte 0 (alpha) is kept.
void remapLevels(std::uint8_t* pixels, std::int32_t rowBytes, int width, int height,
                 const std::array<std::uint8_t, 256>& table);

}  // namespace kelodv::component
