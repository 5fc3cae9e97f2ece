/*
 * Adds to each sampled cell a bootstrap interval for its median and, where its passes form two
 * separate groups, the two levels. Both work from the per-sort times and the pass of each sample,
 * but independently of each other. The interval's random stream is derived from the run seed and
 * the cell's identity, so it does not depend on the cell's place in the list.
 */
#include "lab/analysis/Spread.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "lab/analysis/Bootstrap.h"
#include "lab/plan/Patterns.h"
#include "lab/record/Statistics.h"

namespace sortbench::lab {
namespace {

constexpr double kConfidence = 0.95;
constexpr int32_t kMinPassesPerLevel = 2;

// Keeps the order of the samples, because the bootstrap takes times and passes as parallel lists.
std::vector<int32_t> PassesOf(const TCell& Cell) {
  std::vector<int32_t> Passes;
  Passes.reserve(Cell.Samples.size());
  for (const TSample& Sample : Cell.Samples)
    Passes.push_back(PassCluster(Sample));
  return Passes;
}

// Each cell's bootstrap draws from a stream of its own.
uint64_t CellSeed(const TCell& Cell, uint64_t Seed) {
  return InputSeed(Seed, Cell.Method + "/" + Cell.Pattern, Cell.N, 0, 0);
}

}  // namespace

std::optional<TMedianInterval> MedianInterval(const TCell& Cell, uint64_t Seed) {
  if (static_cast<int32_t>(Cell.Samples.size()) < kIntervalMinSamples)
    return std::nullopt;
  const std::vector<double> Times = PerSortTimes(Cell, false);
  const std::vector<int32_t> Passes = PassesOf(Cell);
  const TRatioInterval Found = ClusteredBootstrapMedian(
      Times, Passes, kConfidence, BoundedResamples(kIntervalResamples, Times.size()),
      CellSeed(Cell, Seed));
  TMedianInterval Interval{Found.Low, Found.High, 0};
  const double Median = lab::Median(Times);
  // An interval of 98 to 102 around 100 has a half-width of 2%, giving about 2.8%. A median that
  // is not positive leaves the figure at 0.
  if (Median > 0)
    Interval.DetectablePercent = (Found.High - Found.Low) / 2 / Median * std::sqrt(2.0) * 100;
  return Interval;
}

std::optional<TTwoLevels> FindTwoLevels(const TCell& Cell) {
  std::map<int32_t, std::vector<double>> ByPass;
  const std::vector<double> Times = PerSortTimes(Cell, false);
  // Grouped by the raw pass number, not by PassCluster as for the interval.
  for (std::size_t i = 0; i < Times.size(); ++i)
    ByPass[Cell.Samples[i].Pass].push_back(Times[i]);
  std::vector<double> PassMedians;
  for (auto& [Pass, Values] : ByPass)
    PassMedians.push_back(MedianInPlace(Values));
  const std::size_t Count = PassMedians.size();
  // Ten passes need three on each side, six need two; fewer than four passes can never be split.
  const std::size_t MinSide =
      std::max<std::size_t>(kMinPassesPerLevel, static_cast<std::size_t>(std::ceil(Count / 4.0)));
  if (Count < 2 * MinSide)
    return std::nullopt;
  std::sort(PassMedians.begin(), PassMedians.end());
  std::size_t Split = 0;  // the first pass of the upper level
  double Widest = 0;
  for (std::size_t i = MinSide; i + MinSide <= Count; ++i) {
    const double Gap = PassMedians[i] - PassMedians[i - 1];
    if (Gap > Widest) {
      Widest = Gap;
      Split = i;
    }
  }
  const double Median = lab::Median(Times);
  if (Split == 0 || Median <= 0)
    return std::nullopt;
  // Two tight groups, not a drift: the gap is wider than either level.
  const double Within = std::max(PassMedians[Split - 1] - PassMedians.front(),
                                 PassMedians.back() - PassMedians[Split]);
  // Pass medians of 100, 120, 140 and 160 split at a gap of 20, about 15% of a cell median of 130,
  // yet each side also spans 20, so this counts as a drift.
  if (Widest / Median * 100 <= kTwoLevelGapPercent || Widest <= Within)
    return std::nullopt;
  TTwoLevels Levels;
  // Each level is a median of pass medians, so a pass weighs the same however many samples it has.
  Levels.Low = lab::Median({PassMedians.begin(), PassMedians.begin() + Split});
  Levels.High = lab::Median({PassMedians.begin() + Split, PassMedians.end()});
  Levels.LowPasses = static_cast<int32_t>(Split);
  Levels.HighPasses = static_cast<int32_t>(Count - Split);
  return Levels;
}

void AddSpread(std::vector<TCell>& Cells, uint64_t Seed) {
  for (TCell& Cell : Cells) {
    if (Cell.Samples.empty())
      continue;
    Cell.Interval = MedianInterval(Cell, Seed);
    Cell.TwoLevels = FindTwoLevels(Cell);
  }
}

}  // namespace sortbench::lab
