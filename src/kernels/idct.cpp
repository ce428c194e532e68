#include "kernels/idct.h"

namespace kelodv {

const std::int32_t IdctPrescale88[64] = {};
const std::int32_t IdctPrescale248[64] = {};

void inverseTransform88(const std::int16_t*, std::int32_t offset, std::int32_t out[8][8]) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) out[r][c] = offset;
}

void inverseTransform248(const std::int16_t*, std::int32_t offset, std::int32_t out[8][8]) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) out[r][c] = offset;
}

}  // namespace kelodv
