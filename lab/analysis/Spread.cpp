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
constexpr double kMadToSigma = 1.4826;  // a median absolute deviation to a normal's sigma

// Keeps the order of the samples, because the bootstrap takes times and passes as parallel lists.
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
// lies between passes. Both spreads are medians of absolute deviations, so
// that one wild sample, which the cell's median ignores, moves neither: of
// each log time from its pass's median (each odd pass's own median left
// out), and of the passes' medians from theirs. From the count of passes
// (each pass one value) to the count of samples (passes agree).
double EffectiveSamples(const std::vector<double>& Times, const std::vector<int32_t>& Passes) {
  std::map<int32_t, std::vector<double>> ByPass;
  for (std::size_t i = 0; i < Times.size(); ++i)
    ByPass[Passes[i]].push_back(std::log(std::max(Times[i], 1.0)));
  const auto Count = static_cast<double>(Times.size());
  const auto Groups = static_cast<double>(ByPass.size());
  if (Groups < 2 || Count <= Groups)
    return Groups;
  std::vector<double> PassMedians;
  std::vector<double> Deviations;
  for (auto& [Pass, Logs] : ByPass) {
    const double PassMedian = MedianInPlace(Logs);
    PassMedians.push_back(PassMedian);
    std::vector<double> Own;
    for (const double Log : Logs)
      Own.push_back(std::abs(Log - PassMedian));
    std::sort(Own.begin(), Own.end());
    Deviations.insert(Deviations.end(), Own.begin() + static_cast<std::ptrdiff_t>(Own.size() % 2),
                      Own.end());
  }
  const double Within = kMadToSigma * lab::Median(Deviations);
  const double Centre = lab::Median(PassMedians);
  for (double& PassMedian : PassMedians)
    PassMedian = std::abs(PassMedian - Centre);
  const double AcrossPasses = kMadToSigma * lab::Median(PassMedians);
  const double PassSize = Count / Groups;
  const double Between = std::max(0.0, AcrossPasses * AcrossPasses - Within * Within / PassSize);
  const double Total = Between + Within * Within;
  const double Rho = Total > 0 ? Between / Total : 0;
  return std::clamp(Count / (1 + (PassSize - 1) * Rho), Groups, Count);
}

// A percentile bootstrap of few values is too narrow: its resamples know
// no value beyond the data, and it leaves out the t's wider tails. Its
// ends are moved out as Hesterberg's expanded percentile interval ("What
// Teachers Should Know About the Bootstrap", 2015) would take them, by
// sqrt(n / (n - 1)) t(n - 1) over the normal's 1.96 for Effective values
// (the degrees of freedom rounded down): moved rather than taken at a
// further percentile, since the furthest resamples of a few passes can be
// one wild sample drawn over and over.
double Widening(double Effective) {
  const double N = std::max(Effective, 2.0);
  return std::sqrt(N / (N - 1)) * StudentT975(static_cast<int>(N - 1)) / kNormal975;
}

// The times a bootstrap draws from, a wild one pulled in: one further than
// kWildSpreads spreads from the cell's median and from its own pass's (in
// log time; the spread the median of absolute deviations, scaled to a
// normal's, at least kLeastSpread) goes to that reach of the cell's median.
// The median ignores one wild sample, and its interval must not follow
// the resamples that draw that sample over and over: in a cell of two
// processes, ten samples and one of them 1.8 times the rest, about one
// resample in forty did, and the interval's top went 51% above the median.
// A pass, or a process, at another level agrees with its own pass and is
// kept, so the interval still covers what varies between them; and the
// median stays where it was.
std::vector<double> Tamed(std::vector<double> Times, const std::vector<int32_t>& Passes) {
  constexpr double kWildSpreads = 5;
  constexpr double kLeastSpread = 0.01;
  std::vector<double> Logs;
  std::map<int32_t, std::vector<double>> ByPass;
  for (std::size_t i = 0; i < Times.size(); ++i) {
    Logs.push_back(std::log(std::max(Times[i], 1.0)));
    ByPass[Passes[i]].push_back(Logs.back());
  }
  std::map<int32_t, double> PassCentres;
  for (auto& [Pass, Values] : ByPass)
    PassCentres[Pass] = MedianInPlace(Values);
  const double Centre = lab::Median(Logs);
  std::vector<double> Deviations;
  for (const double Log : Logs)
    Deviations.push_back(std::abs(Log - Centre));
  const double Reach =
      kWildSpreads * std::max(kLeastSpread, kMadToSigma * lab::Median(std::move(Deviations)));
  for (std::size_t i = 0; i < Times.size(); ++i) {
    if (std::abs(Logs[i] - Centre) > Reach && std::abs(Logs[i] - PassCentres[Passes[i]]) > Reach)
      Times[i] = std::exp(Logs[i] > Centre ? Centre + Reach : Centre - Reach);
  }
  return Times;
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
  const TRatioInterval Found =
      NestedBootstrapMedian(Tamed(Times, Passes), ProcessesOf(Cell), Passes, kConfidence,
                            BoundedResamples(kIntervalResamples, Times.size()),
                            CellSeed(Cell, Seed), Widening(EffectiveSamples(Times, Passes)));
  TMedianInterval Interval{Found.Low, Found.High, 0};
  const double Median = lab::Median(Times);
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
