/*
 * Measures how much slower or faster one cell ran than the baseline cell of the same run. Samples
 * are matched by repetition, each match gives one ratio, and the median of the ratios is the
 * answer, with a bootstrap interval and verdict once there are enough pairs. AddBaselineRatios
 * applies this to a whole run, and NeedsMorePairs reads the outcome to tell whether further
 * sampling could still settle it.
 */
#include "lab/analysis/Baseline.h"

#include <map>

#include "lab/analysis/Bootstrap.h"
#include "lab/analysis/Compare.h"
#include "lab/analysis/Spread.h"
#include "lab/record/Statistics.h"

namespace sortbench::lab {

TBaselineRatio RatioToBaseline(const TCell& Baseline, const TCell& Candidate,
                               const TCompareOptions& Options) {
  TBaselineRatio Result;
  Result.Baseline = Baseline.Method;
  std::map<int64_t, double> BaselineByRepetition;
  const std::vector<double> BaselineTimes = PerSortTimes(Baseline, false);
  // The times are read by the index of their sample. When a repetition occurs twice, emplace keeps
  // the first.
  for (std::size_t i = 0; i < BaselineTimes.size(); ++i)
    BaselineByRepetition.emplace(Baseline.Samples[i].Repetition, BaselineTimes[i]);
  const std::vector<double> CandidateTimes = PerSortTimes(Candidate, false);
  std::vector<double> Ratios;
  std::vector<int32_t> Passes;
  for (std::size_t i = 0; i < CandidateTimes.size(); ++i) {
    const auto Found = BaselineByRepetition.find(Candidate.Samples[i].Repetition);
    if (Found == BaselineByRepetition.end() || Found->second <= 0 || CandidateTimes[i] <= 0)
      continue;
    Ratios.push_back(CandidateTimes[i] / Found->second);
    Passes.push_back(PassCluster(Candidate.Samples[i]));
  }
  Result.Pairs = static_cast<int32_t>(Ratios.size());
  if (Ratios.empty()) {
    // Without a pair the medians of all samples stand in, and a baseline median that is not
    // positive gives ratio 0.
    const double BaselineMedian = Median(BaselineTimes);
    Result.Ratio = BaselineMedian > 0 ? Median(CandidateTimes) / BaselineMedian : 0;
    return Result;
  }
  Result.Ratio = Median(Ratios);
  // Returning here leaves Low and High unset, which NeedsMorePairs takes as a call for more.
  if (Result.Pairs < Options.MinSamples)
    return Result;
  const TRatioInterval Interval = ClusteredBootstrapMedian(
      Ratios, Passes, Options.Confidence,
      BoundedResamples(Options.BootstrapResamples, Ratios.size()), Options.BootstrapSeed);
  Result.Low = Interval.Low;
  Result.High = Interval.High;
  Result.Verdict = JudgeInterval(Interval.Low, Interval.High, Options.MarginPercent);
  return Result;
}

bool NeedsMorePairs(const TBaselineRatio& Ratio, double PrecisionPercent) {
  if (!Ratio.Low || !Ratio.High || Ratio.Ratio <= 0)
    return true;
  if (Ratio.Verdict == TVerdict::Slower || Ratio.Verdict == TVerdict::Faster ||
      Ratio.Verdict == TVerdict::Equivalent)
    return false;
  // Half the interval's width as a percentage of the ratio: 0.98 to 1.04 around 1.00 gives 3.
  return (*Ratio.High - *Ratio.Low) / 2 / Ratio.Ratio * 100 > PrecisionPercent;
}

void AddBaselineRatios(std::vector<TCell>& Cells, const std::string& Baseline,
                       const TCompareOptions& Options) {
  if (Baseline.empty())
    return;
  std::map<std::pair<std::string, int32_t>, const TCell*> Baselines;
  for (const TCell& Cell : Cells) {
    if (Cell.Method == Baseline && !Cell.Samples.empty())
      Baselines[{Cell.Pattern, Cell.N}] = &Cell;
  }
  // Baselines points into Cells, so this loop may change cells but must not add or remove them.
  for (TCell& Cell : Cells) {
    const auto Found = Baselines.find({Cell.Pattern, Cell.N});
    if (Cell.Method == Baseline || Cell.Samples.empty() || Found == Baselines.end())
      continue;
    Cell.VsBaseline = RatioToBaseline(*Found->second, Cell, Options);
  }
}

}  // namespace sortbench::lab
