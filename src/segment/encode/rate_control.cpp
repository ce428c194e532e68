#include "segment/encode/rate_control.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "segment/decode/segment_coder.h"

namespace kelodv {

namespace {

struct Choice {
  double rate = 0;
  double loss = 0;
};

// The candidates with a choice, their options as doubles and padded to a
// common width with options that never win; the others always keep their
// one option and only add constants to the sums. Sums of integer-valued
// doubles this small are exact in any order.
struct Options {
  int count = 0;
  int width = 1;
  int candidate[kSegmentBlocks];
  double loss[kSegmentBlocks][kMaxClassOptions];
  double rate[kSegmentBlocks][kMaxClassOptions];
  Choice fixed;
};

// Every candidate at its least-cost option for lambda (lowest option on
// ties), without branches on the costs, which fall either way.
Choice chooseAt(double lambda, const Options& o, std::int32_t* classOffsets) {
  Choice total = o.fixed;
  for (int n = 0; n < o.count; ++n) {
    const double* loss = o.loss[n];
    const double* rate = o.rate[n];
    int best = 0;
    double bestCost = loss[0] + lambda * rate[0];
    for (int j = 1; j < o.width; ++j) {
      const double cost = loss[j] + lambda * rate[j];
      const bool better = cost < bestCost;
      best = better ? j : best;
      bestCost = better ? cost : bestCost;
    }
    if (classOffsets != nullptr) classOffsets[o.candidate[n]] = best;
    total.rate += rate[best];
    total.loss += loss[best];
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
  constexpr double kNever = std::numeric_limits<double>::infinity();
  Options o;
  for (int k = 0; k < candidateCount; ++k) {
    const int last = optionCount[k] - 1;
    rFine += rateOptions[k][0];
    dFine += lossOptions[k][0];
    rCoarse += rateOptions[k][last];
    dCoarse += lossOptions[k][last];
    classOffsets[k] = 0;
    if (last == 0) {
      o.fixed.rate += rateOptions[k][0];
      o.fixed.loss += lossOptions[k][0];
      continue;
    }
    o.candidate[o.count] = k;
    for (int j = 0; j < kMaxClassOptions; ++j) {
      o.loss[o.count][j] = j <= last ? lossOptions[k][j] : kNever;
      o.rate[o.count][j] = j <= last ? rateOptions[k][j] : 0;
    }
    o.width = std::max(o.width, last + 1);
    ++o.count;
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
    const Choice c = chooseAt(lambda, o, nullptr);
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
  while (chooseAt(lambda, o, classOffsets).rate > availableBits && lambda < lambdaLo) {
    lambda = std::min(std::max(lambda * 2, 1.0), lambdaLo);
  }
}

}  // namespace kelodv
