// How a method's time grows with N: a power law fitted on log-log axes, the
// best of the classes 1, N, N log N and N^2, and the local slope between
// neighbouring sizes.
#pragma once

#include <vector>

#include "lab/record/Results.h"

namespace sortbench::lab {

// Below this one sort is dominated by fixed costs (call, loop set-up,
// clock), which bend the line; such sizes are left out of the fits.
inline constexpr double kMinFitNanoseconds = 10'000;

struct TGrowthPoint {
  int32_t N = 0;
  double Nanoseconds = 0;  // median per sort
};

// The fit over Points (sizes ascending, each at least kMinFitNanoseconds);
// Points < 2 leaves the exponent 0 and the class empty.
TGrowthFit FitGrowth(const std::vector<TGrowthPoint>& Points);

// One fit per method and pattern of Cells, over their measured cells.
std::vector<TGrowthFit> FitRunGrowth(const std::vector<TCell>& Cells);

}  // namespace sortbench::lab
