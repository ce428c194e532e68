#include "kernels/fdct.h"

namespace kelodv {

void forwardTransform88(const std::int16_t*, std::int16_t* coefficients) {
  for (int i = 0; i < 64; ++i) coefficients[i] = 0;
}

void forwardTransform248(const std::int16_t*, std::int16_t* coefficients) {
  for (int i = 0; i < 64; ++i) coefficients[i] = 0;
}

}  // namespace kelodv
