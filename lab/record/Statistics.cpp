/*
 * Reduces a cell's samples to its summary figures. UpdateCellStatistics draws per-sort times from
 * the samples twice, once from all and once without the preempted ones, and passes each list to
 * ComputeStatistics, which takes both its median and its deviation through Median. It must run
 * again whenever the samples or Batch change. StudentT975 stands apart and uses no cell data.
 */
#include "lab/record/Statistics.h"

#include <algorithm>
#include <cmath>

namespace sortbench::lab {

double Median(std::vector<double> Values) {
  return MedianInPlace(Values);
}

double MedianInPlace(std::span<double> Values) {
  if (Values.empty()) {
    return 0;
  }
  const std::size_t Middle = Values.size() / 2;
  // A partial sort is enough: nothing before Middle exceeds Values[Middle], so the largest of that
  // front part is the lower middle value. For {4, 1, 3, 2} Upper is 3, Lower is 2 and the result
  // 2.5.
  std::nth_element(Values.begin(), Values.begin() + static_cast<std::ptrdiff_t>(Middle),
                   Values.end());
  const double Upper = Values[Middle];
  if (Values.size() % 2 == 1) {
    return Upper;
  }
  const double Lower =
      *std::max_element(Values.begin(), Values.begin() + static_cast<std::ptrdiff_t>(Middle));
  return (Lower + Upper) / 2;
}

TStatistics ComputeStatistics(std::span<const double> PerSort) {
  TStatistics Stats;
  if (PerSort.empty()) {
    return Stats;
  }
  std::vector<double> Values(PerSort.begin(), PerSort.end());
  Stats.Count = static_cast<int32_t>(Values.size());
  Stats.Median = Median(Values);
  Stats.Minimum = *std::min_element(Values.begin(), Values.end());
  double Sum = 0;
  for (const double Value : Values) {
    Sum += Value;
  }
  Stats.Mean = Sum / static_cast<double>(Values.size());
  // For 10, 11, 12, 13, 50 the median is 12, the deviations 2, 1, 0, 1, 38 and Mad 1, so
  // ErrPercent is about 8.3 and Unstable is set.
  std::vector<double> Deviations;
  Deviations.reserve(Values.size());
  for (const double Value : Values) {
    Deviations.push_back(std::fabs(Value - Stats.Median));
  }
  Stats.Mad = Median(Deviations);
  // err% as a median over the samples: one outlier among ten moves it not
  // at all, where a standard deviation would double.
  Stats.ErrPercent = Stats.Median > 0 ? Stats.Mad / Stats.Median * 100 : 0;
  Stats.Unstable = Stats.ErrPercent > kUnstablePercent;
  return Stats;
}

std::vector<double> PerSortTimes(const TCell& Cell, bool UndisturbedOnly) {
  std::vector<double> Times;
  Times.reserve(Cell.Samples.size());
  for (const TSample& Sample : Cell.Samples) {
    if (!UndisturbedOnly || !Sample.Preempted) {
      // Batch must not be zero; dividing as double keeps fractions of a nanosecond.
      Times.push_back(static_cast<double>(Sample.BatchNanoseconds) / Cell.Batch);
    }
  }
  return Times;
}

void UpdateCellStatistics(TCell& Cell) {
  Cell.Stats = ComputeStatistics(PerSortTimes(Cell, false));
  // If every sample was preempted, this is all zeros with Count 0, so check Count before using its
  // median.
  Cell.Undisturbed = ComputeStatistics(PerSortTimes(Cell, true));
  Cell.PreemptedSamples =
      static_cast<int32_t>(std::count_if(Cell.Samples.begin(), Cell.Samples.end(),
                                         [](const TSample& Sample) { return Sample.Preempted; }));
}

double StudentT975(int Freedom) {
  static constexpr double kTable[] = {12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306,
                                      2.262,  2.228, 2.201, 2.179, 2.160, 2.145, 2.131, 2.120,
                                      2.110,  2.101, 2.093, 2.086, 2.080, 2.074, 2.069, 2.064,
                                      2.060,  2.056, 2.052, 2.048, 2.045, 2.042};
  // Entry 0 is for one degree of freedom; lower values are clamped to it.
  if (Freedom <= 30)
    return kTable[std::max(Freedom, 1) - 1];
  constexpr double kZ = kNormal975;
  const double Nu = Freedom;
  // The corrections shrink as Nu grows: at 40 they add about 0.059 and 0.002 to 1.960, giving
  // 2.021.
  return kZ + (kZ * kZ * kZ + kZ) / (4 * Nu) +
         (5 * std::pow(kZ, 5) + 16 * kZ * kZ * kZ + 3 * kZ) / (96 * Nu * Nu);
}

}  // namespace sortbench::lab
