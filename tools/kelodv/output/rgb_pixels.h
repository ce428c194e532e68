// The engine's final A,R,G,B pixels to the R,G,B bytes PNG takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelodv::tool {

void argbToRgb(const std::uint8_t* src, std::size_t pixels, std::vector<std::uint8_t>& out);

}  // namespace kelodv::tool
