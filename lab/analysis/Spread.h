// How far a cell's median holds: a 95% interval that covers what varies
// between the run's processes and passes as well as within them, the
// smallest change another run could tell from it, and the mark of a cell
// whose passes fell into two levels (the machine or the process in one of
// two states).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lab/record/Results.h"

namespace sortbench::lab {

inline constexpr int32_t kIntervalResamples = 2000;

// The cluster a sample's pass puts it in for a bootstrap: the first pass's
// single sample joins the second pass's (both are the first process's), so
// no cluster of one sample can stand for a quarter of a resample.
inline int32_t PassCluster(const TSample& Sample) {
  return Sample.Pass < 1 ? 1 : Sample.Pass;
}
// Fewer samples than this give no interval: a bootstrap of four values
// has too few distinct resamples to mean anything.
inline constexpr int32_t kIntervalMinSamples = 5;

// Two levels are called when the passes' medians, sorted, have a gap wider
// than this share of the cell's median.
inline constexpr double kTwoLevelGapPercent = 10;

// The interval of the median of Cell's samples: the processes that took
// them drawn with replacement, then passes (PassCluster) within each drawn
// process, then samples within each drawn pass, the pooled median of each
// resample; deterministic from Seed. A state a process draws at its start
// (where its arrays lie, a routine at one of two speeds) moves all of its
// samples together: its passes are not independent of each other. The
// ends are moved out for the few independent values a cell has, its
// samples counted as fewer as far as its passes disagree (a plain
// percentile bootstrap of five disagreeing passes holds the median it
// estimates in about nine cases of ten), but never past the medians its
// resamples gave, and one wild sample moves them little.
// DetectablePercent is the interval's half-width over the median times
// sqrt 2: the change a second run of the same precision would show beyond
// both runs' noise. None below kIntervalMinSamples samples.
std::optional<TMedianInterval> MedianInterval(const TCell& Cell, uint64_t Seed);

// The two levels of Cell's passes, split at their widest gap between
// neighbouring pass medians, when that gap is wide (kTwoLevelGapPercent),
// wider than the spread of either level's pass medians, and each side
// holds at least two passes and a quarter of them.
std::optional<TTwoLevels> FindTwoLevels(const TCell& Cell);

// Fills Interval and TwoLevels of every cell with samples.
void AddSpread(std::vector<TCell>& Cells, uint64_t Seed);

}  // namespace sortbench::lab
