// Forward DCT with the DV weighting folded in: 64 samples (16 x level, row
// major, 8 lines of 8) in, 64 weighted coefficients in scan order out.
#pragma once

#include <cstdint>

namespace kelodv {

void forwardTransform88(const std::int16_t* samples, std::int16_t* coefficients);
// Rows 0, 2, 4, 6 are the first field's lines, rows 1, 3, 5, 7 the second's.
void forwardTransform248(const std::int16_t* samples, std::int16_t* coefficients);

}  // namespace kelodv
