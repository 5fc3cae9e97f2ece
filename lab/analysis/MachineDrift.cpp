/*
 * Selects comparable earlier run levels from a history and turns their scatter in log space into a
 * percentage that widens a new run's cell intervals. The drift estimate and the comparison with
 * the median share one selection, so both rest on the same runs. AddMachineDrift drives it all:
 * read, estimate, widen, compare, then append the run's own level and write.
 */
#include "lab/analysis/MachineDrift.h"

#include <algorithm>
#include <cmath>

#include "lab/analysis/MachineSpeed.h"
#include "lab/record/Record.h"
#include "lab/record/Statistics.h"

namespace sortbench::lab {

// Levels match on this exact text, so a change to its format cuts a machine off from the history
// it already has.
std::string RunMachineKey(const TRunResult& Run) {
  const TBuildInfo& Build = Run.Build;
  return Run.Machine.CpuModel + " | " + Build.Version + " " + Build.Commit + " " + Build.BuildType +
         " " + Build.Compiler + (Build.Sanitizers.empty() ? "" : " ") + Build.Sanitizers;
}

namespace {

// The natural logarithms of the levels of the earlier runs taken in, or
// none when they are too few.
std::vector<double> LogLevelsTakenIn(const std::vector<TRunLevel>& Earlier,
                                     const std::string& Machine, int64_t NowSeconds) {
  std::vector<double> Logs;
  // Walks from the back because AddMachineDrift appends, so the cap keeps the last added.
  for (auto Level = Earlier.rbegin();
       Level != Earlier.rend() && static_cast<int32_t>(Logs.size()) < kDriftMaxRuns; ++Level) {
    if (Level->Machine == Machine && Level->StateNs > 0 && Level->AtSeconds <= NowSeconds &&
        NowSeconds - Level->AtSeconds <= kDriftMaxAgeSeconds)
      Logs.push_back(std::log(Level->StateNs));
  }
  // An empty list is how both callers learn there are too few; three or more also keep the n - 1
  // divisor in MachineDrift above zero.
  if (static_cast<int32_t>(Logs.size()) < kDriftMinRuns)
    Logs.clear();
  return Logs;
}

}  // namespace

std::optional<TMachineDrift> MachineDrift(const std::vector<TRunLevel>& Earlier,
                                          const std::string& Machine, int64_t NowSeconds) {
  const std::vector<double> Logs = LogLevelsTakenIn(Earlier, Machine, NowSeconds);
  if (Logs.empty())
    return std::nullopt;
  double Mean = 0;
  for (const double Log : Logs)
    Mean += Log;
  Mean /= static_cast<double>(Logs.size());
  double Squares = 0;
  for (const double Log : Logs)
    Squares += (Log - Mean) * (Log - Mean);
  // Levels 100, 102 and 104 give a deviation of about 0.0196, reported as 1.96 percent.
  const double Deviation = std::sqrt(Squares / static_cast<double>(Logs.size() - 1));
  return TMachineDrift{Deviation * 100, static_cast<int32_t>(Logs.size()), {}};
}

std::optional<double> AgainstEarlierRuns(const std::vector<TRunLevel>& Earlier,
                                         const std::string& Machine, int64_t NowSeconds,
                                         double Level) {
  const std::vector<double> Logs = LogLevelsTakenIn(Earlier, Machine, NowSeconds);
  if (Logs.empty() || Level <= 0)
    return std::nullopt;
  return (Level / std::exp(Median(Logs)) - 1) * 100;
}

bool UnlikeEarlierRuns(const TMachineDrift& Drift) {
  if (!Drift.LevelPercent)
    return false;
  const double Away = std::abs(*Drift.LevelPercent);
  // With three runs t is about 4.30: at 4% away, a drift of 0.8% (reach 3.44%) makes the run
  // unlike, a drift of 1% (reach 4.30%) does not.
  return Away > kUnlikeEarlierRunsPercent ||
         (Away > kUnlikeBeyondSpreadPercent && Away > StudentT975(Drift.Runs - 1) * Drift.Percent);
}

void WidenForDrift(std::vector<TCell>& Cells, const TMachineDrift& Drift) {
  const double Points = StudentT975(Drift.Runs - 1);
  for (TCell& Cell : Cells) {
    const double Median = Cell.Stats.Median;
    if (!Cell.Interval || Median <= 0)
      continue;
    // With median 100, interval 97 to 103 and a shift of 4, each side becomes hypot(3, 4) = 5,
    // giving 95 to 105 and a detectable change of about 7.07%. A second call would widen again.
    const double Shift = Points * Drift.Percent / 100 * Median;
    const double Below = std::hypot(Median - Cell.Interval->Low, Shift);
    const double Above = std::hypot(Cell.Interval->High - Median, Shift);
    Cell.Interval->Low = std::max(0.0, Median - Below);
    Cell.Interval->High = Median + Above;
    Cell.Interval->DetectablePercent =
        (Cell.Interval->High - Cell.Interval->Low) / 2 / Median * std::sqrt(2.0) * 100;
  }
}

void AddMachineDrift(TRunResult& Run, const std::string& History, int64_t NowSeconds) {
  std::vector<TRunLevel> Earlier;
  try {
    Earlier = ReadRunHistory(History);
  } catch (const ERecordError& Error) {
    Run.Warnings.push_back({TWarningKind::RunHistory, 0, Error.what()});
    return;
  }
  const std::string Machine = RunMachineKey(Run);
  Run.Drift = MachineDrift(Earlier, Machine, NowSeconds);
  if (Run.Drift)
    WidenForDrift(Run.Cells, *Run.Drift);
  const std::optional<double> Level = RunStateNs(Run);
  if (!Level)
    return;
  if (Run.Drift) {
    Run.Drift->LevelPercent = AgainstEarlierRuns(Earlier, Machine, NowSeconds, *Level);
    if (UnlikeEarlierRuns(*Run.Drift))
      Run.Warnings.push_back({TWarningKind::UnlikeEarlierRuns, *Run.Drift->LevelPercent,
                              std::to_string(Run.Drift->Runs)});
  }
  // Appended only after the comparison, so the run is never measured against itself, and even
  // without a drift, so that a new machine's history can reach the minimum.
  Earlier.push_back({NowSeconds, Machine, *Level});
  try {
    WriteRunHistory(History, Earlier);
  } catch (const ERecordError& Error) {
    Run.Warnings.push_back({TWarningKind::RunHistory, kRunHistoryNotWritten, Error.what()});
  }
}

}  // namespace sortbench::lab
