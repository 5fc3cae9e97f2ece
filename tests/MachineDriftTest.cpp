// The machine's drift between runs: which earlier runs it is taken from,
// how it widens a run's intervals, and the history file it is kept in.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lab/analysis/MachineDrift.h"
#include "lab/measure/Conditions.h"
#include "lab/record/Record.h"
#include "lab/record/RunHistory.h"
#include "lab/record/Statistics.h"
#include "tests/TempDir.h"

namespace sortbench::lab {
namespace {

// Checks how a spread among earlier runs turns into wider confidence intervals. MachineDrift and
// WidenForDrift are first tried on levels and cells made by hand. AddMachineDrift is then driven
// end to end: it reads the history, widens the run's intervals, may warn, and adds the run for the
// next one to find. LevelAt, CellWithInterval and RunAtLevel build inputs whose results can be
// worked out on paper. Each test passes the same fixed kNow, so the ages of runs do not depend on
// the clock.
constexpr int64_t kNow = 1'800'000'000;

// A level whose logarithm lies Offset from that of 1000 ns.
TRunLevel LevelAt(double Offset, int64_t SecondsAgo = 60, const std::string& Machine = "m") {
  // The offset is applied through exp because the expected deviations are taken between
  // logarithms: 0.02 gives about 1020.2 ns, exactly 0.02 from 1000 ns on that scale. A negative
  // SecondsAgo dates the level after kNow.
  return {kNow - SecondsAgo, Machine, 1000 * std::exp(Offset)};
}

// Binary mode keeps the bytes unaltered for comparison. A file that cannot be opened yields an
// empty string, not an error.
std::string ReadBytes(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), {});
}

struct TDriftCase {
  const char* Name;
  std::vector<TRunLevel> Earlier;
  int32_t Runs;    // 0: no drift
  double Percent;  // the deviation of the runs taken in
};

class MachineDriftCases : public testing::TestWithParam<TDriftCase> {};

TEST_P(MachineDriftCases, TakesTheLatestRunsOfTheSameMachineAndBuild) {
  const TDriftCase& Case = GetParam();
  const std::optional<TMachineDrift> Drift = MachineDrift(Case.Earlier, "m", kNow);
  // Percent is not looked at when Runs is 0, so such cases may put anything there.
  if (Case.Runs == 0) {
    EXPECT_FALSE(Drift);
    return;
  }
  ASSERT_TRUE(Drift);
  EXPECT_EQ(Drift->Runs, Case.Runs);
  EXPECT_NEAR(Drift->Percent, Case.Percent, 1e-9);
}

// Twenty levels at +-2% in turn, after Older levels far from them.
std::vector<TRunLevel> TwentyAfter(std::vector<TRunLevel> Older) {
  // These levels bear the same time as the older ones passed in, so it is their later place in the
  // list that makes them the newest.
  for (int i = 0; i < kDriftMaxRuns; ++i)
    Older.push_back(LevelAt(i % 2 == 0 ? 0.02 : -0.02));
  return Older;
}

// The sample deviation of n values at +-0.02 in turn (n even): 0.02 sqrt(n / (n - 1)).
const double kTwentyPercent = 2 * std::sqrt(20.0 / 19);

// For ThreeRuns the logarithms 0.02, 0 and -0.02 give sqrt(0.0008 / 2) = 0.02, hence 2 percent.
// Two cases slip a level at 0.5 among the same three, which would raise the deviation far above 2
// if it were taken in. The run over a day old leaves two that count, one short of the three
// needed.
INSTANTIATE_TEST_SUITE_P(
    , MachineDriftCases,
    testing::Values(TDriftCase{"TwoRunsAreTooFew", {LevelAt(0.02), LevelAt(-0.02)}, 0, 0},
                    TDriftCase{"ThreeRuns", {LevelAt(0.02), LevelAt(0), LevelAt(-0.02)}, 3, 2},
                    TDriftCase{
                        "AnotherMachinesRunsDoNotCount",
                        {LevelAt(0.02), LevelAt(0.5, 60, "other"), LevelAt(0), LevelAt(-0.02)},
                        3,
                        2},
                    TDriftCase{"ARunOverADayOldDoesNotCount",
                               {LevelAt(0.02, kDriftMaxAgeSeconds + 1), LevelAt(0), LevelAt(-0.02)},
                               0,
                               0},
                    TDriftCase{"ARunDatedLaterThanNowDoesNotCount",
                               {LevelAt(0.02), LevelAt(0), LevelAt(0.5, -60), LevelAt(-0.02)},
                               3,
                               2},
                    TDriftCase{"OnlyTheNewestTwentyCount",
                               TwentyAfter({LevelAt(0.4), LevelAt(-0.4), LevelAt(0.3)}),
                               kDriftMaxRuns, kTwentyPercent}),
    [](const testing::TestParamInfo<TDriftCase>& Info) { return Info.param.Name; });

// Builds a cell of five equal timings, so its median is Median, with an interval whose arms may
// differ: 100, 96, 103 has 4 below and 3 above. Median should be a whole number, as the cast drops
// any fraction.
TCell CellWithInterval(double Median, double Low, double High) {
  TCell Cell;
  Cell.Method = Cell.MethodId = "quick";
  Cell.Pattern = "random";
  Cell.N = 1000;
  for (int i = 0; i < 5; ++i) {
    TSample Sample;
    Sample.BatchNanoseconds = static_cast<int64_t>(Median);
    Sample.StateNs = 1000 + i;
    Cell.Samples.push_back(Sample);
  }
  UpdateCellStatistics(Cell);
  // Set after UpdateCellStatistics, so the given bounds stand whatever the statistics yield. The
  // last member is the mean arm as a percentage of the median times sqrt(2): 3.5 percent becomes
  // about 4.95.
  Cell.Interval = TMedianInterval{Low, High, (High - Low) / 2 / Median * std::sqrt(2.0) * 100};
  return Cell;
}

TEST(MachineDriftTest, TheDriftWidensEachEndOfAnIntervalAsAnIndependentError) {
  // Student's 97.5% points for the runs' degrees of freedom: a deviation of
  // few runs widens by more.
  const struct {
    int32_t Runs;
    double Points;
  } Cases[] = {{3, 4.303}, {20, 2.093}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Runs);
    std::vector<TCell> Cells{CellWithInterval(100, 96, 103), CellWithInterval(100, 96, 103)};
    Cells[1].Interval.reset();
    WidenForDrift(Cells, TMachineDrift{2, Case.Runs, {}});
    // For three runs this is 8.606 ns, so the low arm grows from 4 to hypot(4, 8.606), about 9.49,
    // and the interval starts near 90.51. The tolerance of 1e-9 demands the same three-decimal
    // points in WidenForDrift; a finer quantile such as 4.30265 would fail here.
    const double Drift = Case.Points * 2;  // ns: 2% of the median, two-sided 95%
    ASSERT_TRUE(Cells[0].Interval);
    EXPECT_NEAR(Cells[0].Interval->Low, 100 - std::hypot(4, Drift), 1e-9);
    EXPECT_NEAR(Cells[0].Interval->High, 100 + std::hypot(3, Drift), 1e-9);
    EXPECT_NEAR(Cells[0].Interval->DetectablePercent,
                (std::hypot(4, Drift) + std::hypot(3, Drift)) / 2 * std::sqrt(2.0), 1e-9);
    EXPECT_FALSE(Cells[1].Interval) << "a cell without an interval gets none";
  }

  // With no deviation each arm is hypot(arm, 0), so the ends must stay where they were.
  std::vector<TCell> Still{CellWithInterval(100, 96, 103)};
  WidenForDrift(Still, TMachineDrift{0, 5, {}});
  EXPECT_DOUBLE_EQ(Still[0].Interval->Low, 96);
  EXPECT_DOUBLE_EQ(Still[0].Interval->High, 103);
}

// CPU model and version are the same for every run made here, so these runs count as one machine
// and build. All samples get one StateNs, which makes it the run's level whatever way the samples
// are averaged.
TRunResult RunAtLevel(double StateNs) {
  TRunResult Run;
  Run.Machine.CpuModel = "Test CPU";
  Run.Build.Version = "0";
  TCell Cell = CellWithInterval(100, 96, 103);
  for (TSample& Sample : Cell.Samples)
    Sample.StateNs = StateNs;
  Run.Cells.push_back(Cell);
  return Run;
}

TEST(MachineDriftTest, EachRunWidensByTheRunsBeforeItAndJoinsThem) {
  const test::TTempDir Dir;
  const std::string History = Dir.File("state/sortbench/run-levels.json");
  const double Levels[] = {1020, 1000, 980, 1010};
  std::vector<TRunResult> Runs;
  for (const double Level : Levels) {
    Runs.push_back(RunAtLevel(Level));
    // Each call depends on the one before, which left its run in the history. All are made at the
    // same kNow, so a run of age zero must count as earlier.
    AddMachineDrift(Runs.back(), History, kNow);
    EXPECT_TRUE(Runs.back().Warnings.empty());
  }
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(Runs[i].Drift) << "run " << i << " had " << i << " runs before it";
    EXPECT_DOUBLE_EQ(Runs[i].Cells[0].Interval->High, 103);
  }
  ASSERT_TRUE(Runs[3].Drift);
  EXPECT_EQ(Runs[3].Drift->Runs, 3);
  const double Logs[] = {std::log(1020.0), std::log(1000.0), std::log(980.0)};
  const double Mean = (Logs[0] + Logs[1] + Logs[2]) / 3;
  const double Deviation =
      std::sqrt(((Logs[0] - Mean) * (Logs[0] - Mean) + (Logs[1] - Mean) * (Logs[1] - Mean) +
                 (Logs[2] - Mean) * (Logs[2] - Mean)) /
                2);
  // The three logarithms deviate by about 2.0003 percent, close to the 2 of the evenly spaced case
  // but not equal to it, hence the calculation in full.
  EXPECT_NEAR(Runs[3].Drift->Percent, Deviation * 100, 1e-9);
  ASSERT_TRUE(Runs[3].Drift->LevelPercent);
  // The level is compared as a plain ratio, 1010 / 1000 - 1; a difference of logarithms would give
  // about 0.995 and fail.
  EXPECT_NEAR(*Runs[3].Drift->LevelPercent, 1.0, 1e-9) << "1010 ns against their median, 1000";
  // Three runs: Student's t for two degrees of freedom.
  EXPECT_NEAR(Runs[3].Cells[0].Interval->High, 100 + std::hypot(3, 4.303 * Deviation * 100), 1e-9);

  // The fourth run is in the file too, though its own drift came from the first three alone. The
  // order is that of adding, oldest first.
  const std::vector<TRunLevel> Kept = ReadRunHistory(History);
  ASSERT_EQ(Kept.size(), 4u);
  for (std::size_t i = 0; i < Kept.size(); ++i) {
    EXPECT_DOUBLE_EQ(Kept[i].StateNs, Levels[i]);
    EXPECT_EQ(Kept[i].Machine, RunMachineKey(Runs[i]));
  }

  // The record keeps the drift the intervals took in.
  const TRunResult Read = ParseRecord(RecordText(Runs[3]), "test");
  ASSERT_TRUE(Read.Drift);
  EXPECT_EQ(Read.Drift->Runs, 3);
  EXPECT_DOUBLE_EQ(Read.Drift->Percent, Runs[3].Drift->Percent);
  EXPECT_EQ(Read.Drift->LevelPercent, Runs[3].Drift->LevelPercent);
}

TEST(MachineDriftTest, ARunUnlikeTheMachinesEarlierRunsIsSaid) {
  // A warning needs more than leaving the band. With a spread of 1 the drift is about 0.1 percent
  // and the band about 0.43, yet 1025 ns, 2.5 percent off, stays unsaid while 4.0 percent is
  // reported.
  const struct {
    const char* Name;
    int Earlier;     // runs at 1000 - Spread, 1000 and 1000 + Spread ns, the first ones of these
    double Spread;   // 10: a drift of 1.0%, whose band for three runs is 4.3%
    double Level;    // this run's
    double Percent;  // the warning's, 0: none
    const char* Says;
  } Cases[] = {
      {"Slower", 3, 10, 1060, 6.0, "6.0% slower"},
      {"Faster", 3, 10, 940, -6.0, "6.0% faster"},
      {"WithinTheirSpread", 3, 10, 1040, 0, ""},
      {"BeyondANarrowSpread", 3, 1, 1040, 4.0, "4.0% slower"},
      {"BeyondTheSpreadButClose", 3, 1, 1025, 0, ""},
      {"TooFewToSay", 2, 10, 2000, 0, ""},
  };
  const test::TTempDir Dir;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string History = Dir.File(std::string(Case.Name) + ".json");
    TRunResult Run = RunAtLevel(Case.Level);
    const double Levels[] = {1000 - Case.Spread, 1000, 1000 + Case.Spread};
    // A run under another key at half the level would pull the figures away if it counted. In
    // TooFewToSay it would also make up the third run and so allow a warning.
    std::vector<TRunLevel> Earlier{{kNow - 60, RunMachineKey(Run) + " elsewhere", 500}};
    for (int i = 0; i < Case.Earlier; ++i)
      Earlier.push_back({kNow - 60, RunMachineKey(Run), Levels[i]});
    WriteRunHistory(History, Earlier);
    AddMachineDrift(Run, History, kNow);
    if (Case.Earlier >= kDriftMinRuns) {
      ASSERT_TRUE(Run.Drift && Run.Drift->LevelPercent);
      EXPECT_NEAR(*Run.Drift->LevelPercent, (Case.Level / 1000 - 1) * 100, 1e-9);
    }
    if (Case.Percent == 0) {
      // The streamed message is evaluated only when the expectation fails, so at(0) is not reached
      // on an empty list.
      EXPECT_TRUE(Run.Warnings.empty()) << DescribeWarning(Run.Warnings.at(0));
      continue;
    }
    ASSERT_EQ(Run.Warnings.size(), 1u);
    const TWarning& Warning = Run.Warnings[0];
    EXPECT_EQ(Warning.Kind, TWarningKind::UnlikeEarlierRuns);
    EXPECT_NEAR(Warning.Value, Case.Percent, 1e-9);
    const std::string Said = DescribeWarning(Warning);
    EXPECT_NE(Said.find(std::string(Case.Says) + " than in its 3 latest runs"), std::string::npos)
        << Said;
    const TRunResult Read = ParseRecord(RecordText(Run), "test");
    ASSERT_EQ(Read.Warnings.size(), 1u);
    EXPECT_EQ(DescribeWarning(Read.Warnings[0]), Said) << "the record keeps it";
  }
}

TEST(MachineDriftTest, AHistoryThatCannotBeReadIsLeftAsItIsAndSaidOnce) {
  const test::TTempDir Dir;
  struct TCase {
    const char* Name;
    const char* Bytes;
    const char* Says;
  };
  // Each text fails at a later stage of reading: the JSON syntax, the format name, then the value
  // of a single level.
  const TCase Cases[] = {
      {"NotJson", "{\"runs\": [", "not valid JSON"},
      {"AnotherDocument", "{\"format\": \"sortbench-record\", \"runs\": []}", "not a"},
      {"ABadLevel",
       "{\"format\": \"sortbench-run-levels\", \"runs\": [{\"at\": 1, \"machine\": \"m\", "
       "\"state_ns\": -5}]}",
       "run 0"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string History = Dir.File(std::string(Case.Name) + ".json");
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // AddMachineDrift opens it.
    std::ofstream(History, std::ios::binary) << Case.Bytes;
    TRunResult Run = RunAtLevel(1000);
    AddMachineDrift(Run, History, kNow);
    EXPECT_FALSE(Run.Drift);
    // Exactly one warning: failing to read must not bring a second one about the run not being
    // added.
    ASSERT_EQ(Run.Warnings.size(), 1u);
    EXPECT_EQ(Run.Warnings[0].Kind, TWarningKind::RunHistory);
    EXPECT_NE(Run.Warnings[0].Detail.find(History), std::string::npos) << Run.Warnings[0].Detail;
    EXPECT_NE(Run.Warnings[0].Detail.find(Case.Says), std::string::npos) << Run.Warnings[0].Detail;
    EXPECT_EQ(ReadBytes(History), Case.Bytes) << "the file was rewritten";
    EXPECT_NE(DescribeWarning(Run.Warnings[0]).find("samples alone"), std::string::npos);
  }

  // A file where the history's folder should be: nothing to read, and the
  // run is not added; it keeps its intervals and says so.
  std::ofstream(Dir.File("taken"), std::ios::binary) << "a file";
  TRunResult Run = RunAtLevel(1000);
  AddMachineDrift(Run, Dir.File("taken/run-levels.json"), kNow);
  ASSERT_EQ(Run.Warnings.size(), 1u);
  EXPECT_EQ(Run.Warnings[0].Kind, TWarningKind::RunHistory);
  // The kind is the same as for an unreadable history; this value tells the two apart.
  EXPECT_EQ(Run.Warnings[0].Value, kRunHistoryNotWritten);
  EXPECT_NE(DescribeWarning(Run.Warnings[0]).find("not added"), std::string::npos)
      << DescribeWarning(Run.Warnings[0]);
  EXPECT_DOUBLE_EQ(Run.Cells[0].Interval->High, 103);
  EXPECT_EQ(ReadBytes(Dir.File("taken")), "a file");
}

TEST(MachineDriftTest, TheHistoryKeepsItsNewestRuns) {
  const test::TTempDir Dir;
  const std::string History = Dir.File("run-levels.json");
  EXPECT_TRUE(ReadRunHistory(History).empty()) << "no file yet";
  std::vector<TRunLevel> Levels;
  // Five more than are kept, timed 0, 1, 2 and so on, so the runs timed 0 to 4 must go and the
  // first one kept is timed 5.
  for (std::size_t i = 0; i < kRunHistoryKeep + 5; ++i)
    Levels.push_back({static_cast<int64_t>(i), "m", 1000.0 + static_cast<double>(i)});
  WriteRunHistory(History, Levels);
  const std::vector<TRunLevel> Kept = ReadRunHistory(History);
  ASSERT_EQ(Kept.size(), kRunHistoryKeep);
  EXPECT_EQ(Kept.front().AtSeconds, 5);
  EXPECT_EQ(Kept.back().AtSeconds, static_cast<int64_t>(kRunHistoryKeep + 4));
  EXPECT_DOUBLE_EQ(Kept.back().StateNs, 1000.0 + static_cast<double>(kRunHistoryKeep + 4));
}

}  // namespace
}  // namespace sortbench::lab
