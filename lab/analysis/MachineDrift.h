// How far this machine's runs move from one another as a whole, and the
// cells' intervals widened by it. Separate runs of one plan seconds apart
// differed by about 2% in all their cells together on a shared host, which
// the samples of one run cannot show: its processes follow one another
// within a second. The state probe before every sample (the same work in
// every run) sees such moves, so the spread of its level over the
// machine's earlier runs (lab/record/RunHistory.h) stands for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lab/record/Results.h"
#include "lab/record/RunHistory.h"

namespace sortbench::lab {

// The earlier runs taken in: of the same machine key, started at most
// kDriftMaxAgeSeconds before, the newest kDriftMaxRuns; fewer than
// kDriftMinRuns give no drift.
inline constexpr int32_t kDriftMinRuns = 3;
inline constexpr int32_t kDriftMaxRuns = 20;
inline constexpr int64_t kDriftMaxAgeSeconds = 24 * 3600;

// A run whose level lies further than kUnlikeEarlierRunsPercent from the
// median of the earlier runs taken in, or further than
// kUnlikeBeyondSpreadPercent and outside the spread of their levels
// (Student's t x the drift, as the intervals take it), is said to be unlike
// them: its sorts most likely moved too. Of 106 runs of eight batches here,
// each held against the runs before it, the 5% alone named 6 of the 20
// whose cells' median moved by over 3%; with the spread, 9 (moves of 3.3%
// to 8.7%), and none whose cells moved by less.
inline constexpr double kUnlikeEarlierRunsPercent = 5;
inline constexpr double kUnlikeBeyondSpreadPercent = 3;

// What levels must share to compare: the CPU model and the build (another
// build times the probe with other code).
std::string RunMachineKey(const TRunResult& Run);

// The standard deviation of the natural logarithm of the earlier runs'
// levels, in percent.
std::optional<TMachineDrift> MachineDrift(const std::vector<TRunLevel>& Earlier,
                                          const std::string& Machine, int64_t NowSeconds);

// How much slower, in percent (negative: faster), a run at Level ran than
// the median of the earlier runs MachineDrift takes in; nothing when there
// are too few of them.
std::optional<double> AgainstEarlierRuns(const std::vector<TRunLevel>& Earlier,
                                         const std::string& Machine, int64_t NowSeconds,
                                         double Level);

// Whether a run is unlike the earlier runs, by how far its level lay from
// their median (Drift.LevelPercent; a run without it is not).
bool UnlikeEarlierRuns(const TMachineDrift& Drift);

// Each end of every cell's interval moves out from the median to the root
// of the sum of squares of its distance and t x Percent of the median (a
// run's level is one draw of the machine's), t being Student's 97.5% point
// for Drift.Runs - 1 degrees of freedom: a deviation of three runs is
// itself far from sure. The detectable change follows the wider half-width.
void WidenForDrift(std::vector<TCell>& Cells, const TMachineDrift& Drift);

// For a finished run: the drift of the machine's earlier runs in History
// widens the run's intervals (Run.Drift says by how much), and the run's
// own level is added to History, with how far it lay from theirs (a level
// unlike theirs is a warning, TWarningKind::UnlikeEarlierRuns). A history
// that cannot be read is left as it is; that, or one that cannot be
// written (the warning's value kRunHistoryNotWritten), is a warning of the
// run.
void AddMachineDrift(TRunResult& Run, const std::string& History, int64_t NowSeconds);

}  // namespace sortbench::lab
