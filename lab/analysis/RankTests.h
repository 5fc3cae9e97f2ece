// Rank tests of two samples of positive times: the Mann-Whitney U test and
// the Hodges-Lehmann interval of their ratio (lab/analysis/Compare.h says
// how a comparison uses them).
#pragma once

#include <span>

#include "lab/record/Comparison.h"

namespace sortbench::lab {

struct TMannWhitney {
  double U = 0;       // pairs with candidate > baseline, ties counting one half
  double Z = 0;       // continuity-corrected, signed: positive when candidate is larger
  double PValue = 1;  // two-sided
};

// The U test of Candidate against Baseline; P is 1 when every value is equal.
// Both spans must be non-empty.
TMannWhitney MannWhitneyU(std::span<const double> Baseline, std::span<const double> Candidate);

// The Hodges-Lehmann interval of Candidate / Baseline (positive times) at
// Confidence, as lab/analysis/Compare.h describes it.
TRatioInterval HodgesLehmannRatio(std::span<const double> Baseline,
                                  std::span<const double> Candidate, double Confidence);

}  // namespace sortbench::lab
