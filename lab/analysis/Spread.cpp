#include "lab/analysis/Spread.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "lab/analysis/Bootstrap.h"
#include "lab/plan/Patterns.h"
#include "lab/record/Statistics.h"

namespace sortbench::lab {
namespace {

constexpr int32_t kMinPassesPerLevel = 2;

std::vector<int32_t> PassesOf(const TCell& Cell) {
  std::vector<int32_t> Passes;
  Passes.reserve(Cell.Samples.size());
  for (const TSample& Sample : Cell.Samples)
    Passes.push_back(PassCluster(Sample));
  return Passes;
}

std::vector<int32_t> ProcessesOf(const TCell& Cell) {
  std::vector<int32_t> Processes;
  Processes.reserve(Cell.Samples.size());
  for (const TSample& Sample : Cell.Samples)
    Processes.push_back(Sample.Process);
  return Processes;
}

// How many independent samples Times are worth when the passes that took
// them move together (Kish's effective sample size): n / (1 + (m - 1) rho),
// m the mean pass size and rho the share of the variance of log times that
// lies between passes (one-way analysis of variance). From the count of
// passes (each pass one value) to the count of samples (passes agree).
double EffectiveSamples(const std::vector<double>& Times, const std::vector<int32_t>& Passes) {
  std::map<int32_t, std::vector<double>> ByPass;
  for (std::size_t i = 0; i < Times.size(); ++i)
    ByPass[Passes[i]].push_back(std::log(std::max(Times[i], 1.0)));
  const auto Count = static_cast<double>(Times.size());
  const auto Groups = static_cast<double>(ByPass.size());
  if (Groups < 2 || Count <= Groups)
    return Groups;
  double Sum = 0;
  for (const auto& [Pass, Logs] : ByPass)
    for (const double Log : Logs)
      Sum += Log;
  const double Grand = Sum / Count;
  double Between = 0;
  double Within = 0;
  for (const auto& [Pass, Logs] : ByPass) {
    double PassSum = 0;
    for (const double Log : Logs)
      PassSum += Log;
    const double PassMean = PassSum / static_cast<double>(Logs.size());
    Between += static_cast<double>(Logs.size()) * (PassMean - Grand) * (PassMean - Grand);
    for (const double Log : Logs)
      Within += (Log - PassMean) * (Log - PassMean);
  }
  const double MeanSquareBetween = Between / (Groups - 1);
  const double MeanSquareWithin = Within / (Count - Groups);
  const double PassSize = Count / Groups;
  const double BetweenVariance = std::max(0.0, (MeanSquareBetween - MeanSquareWithin) / PassSize);
  const double Total = BetweenVariance + MeanSquareWithin;
  const double Rho = Total > 0 ? BetweenVariance / Total : 0;
  return std::clamp(Count / (1 + (PassSize - 1) * Rho), Groups, Count);
}

// A percentile bootstrap of few values is too narrow: its resamples know
// no value beyond the data, and it leaves out the t's wider tails. The
// expanded percentile interval (Hesterberg, "What Teachers Should Know
// About the Bootstrap", 2015) takes its ends where a t interval of
// Effective values would lie: the normal's share beyond
// sqrt(n / (n - 1)) t(n - 1), the degrees of freedom rounded down.
double ExpandedConfidence(double Effective) {
  const double N = std::max(Effective, 2.0);
  const double Z = std::sqrt(N / (N - 1)) * StudentT975(static_cast<int>(N - 1));
  return 1 - std::erfc(Z / std::sqrt(2.0));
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
  const TRatioInterval Found = NestedBootstrapMedian(
      Times, ProcessesOf(Cell), Passes, ExpandedConfidence(EffectiveSamples(Times, Passes)),
      BoundedResamples(kIntervalResamples, Times.size()), CellSeed(Cell, Seed));
  TMedianInterval Interval{Found.Low, Found.High, 0};
  const double Median = lab::Median(Times);
  if (Median > 0)
    Interval.DetectablePercent = (Found.High - Found.Low) / 2 / Median * std::sqrt(2.0) * 100;
  return Interval;
}

std::optional<TTwoLevels> FindTwoLevels(const TCell& Cell) {
  std::map<int32_t, std::vector<double>> ByPass;
  const std::vector<double> Times = PerSortTimes(Cell, false);
  for (std::size_t i = 0; i < Times.size(); ++i)
    ByPass[Cell.Samples[i].Pass].push_back(Times[i]);
  std::vector<double> PassMedians;
  for (auto& [Pass, Values] : ByPass)
    PassMedians.push_back(MedianInPlace(Values));
  const std::size_t Count = PassMedians.size();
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
  if (Widest / Median * 100 <= kTwoLevelGapPercent || Widest <= Within)
    return std::nullopt;
  TTwoLevels Levels;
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
