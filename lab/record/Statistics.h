// The statistics of one cell's samples, in nanoseconds per sort: a
// function of the samples alone, so a record's figures can be checked
// against its samples when it is read.
#pragma once

#include <span>
#include <vector>

#include "lab/record/Results.h"

namespace sortbench::lab {

// Median of Values (the mean of the middle two for an even count); 0 when
// empty. Takes a copy: the samples keep their order.
double Median(std::vector<double> Values);

// The same, reordering Values in place: for scratch arrays that are
// refilled anyway, so no copy is made.
double MedianInPlace(std::span<double> Values);

// Median, minimum, mean, median absolute deviation and err% (the median of
// |x - median| / median, in percent) of PerSort; Unstable above
// kUnstablePercent. All zero for no values.
TStatistics ComputeStatistics(std::span<const double> PerSort);

// The per-sort times of a cell's samples: BatchNanoseconds / Batch, all
// samples or only those that were not preempted.
std::vector<double> PerSortTimes(const TCell& Cell, bool UndisturbedOnly);

// Fills Cell.Stats, Cell.Undisturbed and Cell.PreemptedSamples from its samples.
void UpdateCellStatistics(TCell& Cell);

// The normal's 97.5% point: a 95% interval spans this many standard
// deviations either way.
inline constexpr double kNormal975 = 1.959963984540054;

// Student's t at 97.5% for Freedom degrees of freedom (at least 1): a table
// to 30, the Cornish-Fisher expansion about the normal's beyond.
double StudentT975(int Freedom);

}  // namespace sortbench::lab
