// How a method's work grows with N: a power law fitted to its times on
// log-log axes with the exponent's interval, the best of the classes 1, N,
// N log N and N^2 for its times and for its exact counts, and the local
// slope between neighbouring sizes.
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

// The class ("1", "N", "N log N", "N^2") of an exact count over sizes: the
// one whose shape times a constant fits it best. Counts are exact, so the
// class shows the routine's work whatever the machine did. A count that is
// the same at every size is "1"; fewer than two sizes give "".
struct TCountPoint {
  int32_t N = 0;
  int64_t Count = 0;
};
std::string CountClass(const std::vector<TCountPoint>& Points);

// The larger of two classes ("" counts as none).
std::string LargerClass(const std::string& A, const std::string& B);

// The class's shape at N: 1, N, N log2 N or N^2 (N log2 N is 0 below 2).
// Throws std::invalid_argument for a name that is no class.
double ClassShape(const std::string& Class, int32_t N);

// One fit per method and pattern of Cells: the times of their measured
// cells, and the classes of their counted cells.
std::vector<TGrowthFit> FitRunGrowth(const std::vector<TCell>& Cells);

}  // namespace sortbench::lab
