#include "segment/encode/rate_control.h"

#include <algorithm>
#include <cmath>

namespace kelodv {

std::int32_t quantisationLoss(std::int32_t zeroedMagnitude, std::int32_t nonzeroCount) {
  if (nonzeroCount == 0) return 0;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(zeroedMagnitude) * 64 / nonzeroCount);
}

namespace {

struct Choice {
  double rate = 0;
  double loss = 0;
};

// Every candidate at its least-cost option for lambda (lowest option on ties).
Choice chooseAt(double lambda, const std::int32_t (*lossOptions)[kMaxClassOptions],
                const std::int32_t (*rateOptions)[kMaxClassOptions],
                const std::int32_t* optionCount, std::int32_t candidateCount,
                std::int32_t* classOffsets) {
  Choice total;
  for (int k = 0; k < candidateCount; ++k) {
    int best = 0;
    double bestCost = lossOptions[k][0] + lambda * rateOptions[k][0];
    for (int j = 1; j < optionCount[k]; ++j) {
      const double cost = lossOptions[k][j] + lambda * rateOptions[k][j];
      if (cost < bestCost) {
        bestCost = cost;
        best = j;
      }
    }
    if (classOffsets != nullptr) classOffsets[k] = best;
    total.rate += rateOptions[k][best];
    total.loss += lossOptions[k][best];
  }
  return total;
}

}  // namespace

void selectClassOffsets(std::int32_t availableBits,
                        const std::int32_t (*lossOptions)[kMaxClassOptions],
                        const std::int32_t (*rateOptions)[kMaxClassOptions],
                        const std::int32_t* optionCount, std::int32_t candidateCount,
                        std::int32_t* classOffsets) {
  double rFine = 0, dFine = 0, rCoarse = 0, dCoarse = 0;
  for (int k = 0; k < candidateCount; ++k) {
    const int last = optionCount[k] - 1;
    rFine += rateOptions[k][0];
    dFine += lossOptions[k][0];
    rCoarse += rateOptions[k][last];
    dCoarse += lossOptions[k][last];
  }
  if (rCoarse > availableBits) {
    for (int k = 0; k < candidateCount; ++k) classOffsets[k] = optionCount[k] - 1;
    return;
  }
  constexpr double kNoFeasibleLambda = 1e10;
  double rLo = rCoarse, dLo = dCoarse, lambdaLo = kNoFeasibleLambda;
  double rHi = rFine, dHi = dFine, lambdaHi = 0;
  double lambdaPrevious = 0;
  for (int iteration = 0; iteration < 16; ++iteration) {
    if (rHi == rLo) break;
    const double lambda = std::fabs((dHi - dLo) / (rHi - rLo)) + 1e-20;
    if (std::fabs(lambda - lambdaPrevious) < 0.001) break;
    lambdaPrevious = lambda;
    const Choice c =
        chooseAt(lambda, lossOptions, rateOptions, optionCount, candidateCount, nullptr);
    if (c.rate == rLo) break;
    if (c.rate > availableBits) {
      rHi = c.rate;
      dHi = c.loss;
      lambdaHi = lambda;
    } else {
      rLo = c.rate;
      dLo = c.loss;
      lambdaLo = lambda;
    }
  }
  double lambda;
  if (rHi <= availableBits) {
    lambda = rHi > rLo ? lambdaHi : lambdaLo;
  } else {
    lambda = lambdaLo == kNoFeasibleLambda ? lambdaHi + 1 : lambdaLo;
  }
  // When the search found no feasible multiplier, lambdaHi + 1 can still
  // be on the infeasible side although the coarsest options fit; the packer
  // would then cut the tails of the last blocks. Raise the multiplier until
  // the choice fits, ending at the feasible end.
  while (
      chooseAt(lambda, lossOptions, rateOptions, optionCount, candidateCount, classOffsets).rate >
          availableBits &&
      lambda < lambdaLo) {
    lambda = std::min(std::max(lambda * 2, 1.0), lambdaLo);
  }
}

}  // namespace kelodv
