// What a cell will cost, predicted from what the run has measured so far,
// and how the time budget is shared among the cells still to come.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "lab/plan/Methods.h"

namespace sortbench::lab {

// Predicts the time of one sort from the medians measured so far.
class TCostModel {
 public:
  void Record(const std::string& MethodId, const std::string& Pattern, int32_t N,
              double Nanoseconds);

  // Nanoseconds of one sort of N elements. The same method and pattern at
  // the same N: its median. Measured at smaller sizes: extrapolated from
  // the largest with the local exponent of the last two sizes (kept within
  // 1 and 2.3), or with the method's class exponent when only one size is
  // known. Nothing measured: the class's cold-start prior.
  double PredictSort(const TLabMethod& Method, const std::string& Pattern, int32_t N) const;

  // One untimed counting pass, in nanoseconds: the sort's prediction times
  // the largest counting-to-sorting ratio seen so far (a prior before that).
  double PredictCount(const TLabMethod& Method, const std::string& Pattern, int32_t N) const;
  void RecordCount(double SortNanoseconds, double CountNanoseconds);

 private:
  std::map<std::tuple<std::string, std::string>, std::map<int32_t, double>> FMedians;
  double FCountRatio = 0;
};

// Shares Budget among cells. Every cell's minimum of samples (Minimums)
// comes before any cell gets more, the cheapest first; when not all fit,
// the dearest go without: they get one sample each (Needs), the cheapest
// first, while one fits, then what is left toward their minimums, and a
// cell that cannot hold one sample gets nothing (the runner skips it). What
// is then left is water-filled up to each cell's maximum (Wants). Returns
// one share per cell.
std::vector<double> ShareBudget(const std::vector<double>& Needs,
                                const std::vector<double>& Minimums,
                                const std::vector<double>& Wants, double Budget);

}  // namespace sortbench::lab
