// The runner on a fake clock: fake methods move the clock by a known time
// per sort, so batching, the budget, a stop, the verification and a replay
// can be checked exactly, with no real time measured.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "lab/analysis/Baseline.h"
#include "lab/analysis/Replay.h"
#include "lab/measure/PlanPrediction.h"
#include "lab/measure/Runner.h"
#include "lab/plan/Planted.h"
#include "lab/plan/SplitMix64.h"
#include "testing/Priority.h"

namespace sortbench::lab {
namespace {

int64_t FakeNow = 0;
int64_t FakeSwitches = 0;
int64_t FakeSorts = 0;
int64_t StopAtSort = 0;  // 0: never
TStopToken* StopToken = nullptr;
int64_t PreemptEvery = 0;  // 0: never

const TLabClock kFakeClock{[] { return ++FakeNow; }, [] { return FakeNow; },
                           [] { return FakeSwitches; }};

// Sorts for real, then takes NsPerElement * n (Linear) or * n^2 of fake time.
template <int64_t NsPerElement, bool Quadratic>
void FakeSort(int32_t* A, int32_t High) {
  std::sort(A, A + High + 1);
  const int64_t N = High + 1;
  FakeNow += NsPerElement * (Quadratic ? N * N : N);
  ++FakeSorts;
  if (PreemptEvery != 0 && FakeSorts % PreemptEvery == 0)
    ++FakeSwitches;
  if (StopAtSort != 0 && FakeSorts == StopAtSort)
    StopToken->Request();
}

// A second of fake time per sort of 1000, give or take 40%: never precise.
void NoisySort(int32_t* A, int32_t High) {
  std::sort(A, A + High + 1);
  const int64_t N = High + 1;
  FakeNow += 1000 * N * N / 10 * (10 + (FakeSorts * 7919) % 5);
  ++FakeSorts;
}

// Percent / 100 * 1000 n^2 ns of fake time per sort, give or take about
// 4.5% (a sum of four uniform draws from the count of sorts, nearly
// normal): a cell of it is tight at 4% err, the ratio of two is not.
template <int64_t Percent>
void JitterySort(int32_t* A, int32_t High) {
  std::sort(A, A + High + 1);
  const int64_t N = High + 1;
  const uint64_t Bits = Mix64(static_cast<uint64_t>(FakeSorts));
  double Sum = 0;
  for (int Part = 0; Part < 4; ++Part)
    Sum += static_cast<double>((Bits >> (16 * Part)) & 0xffff) / 0x8000 - 1;
  const double Factor = static_cast<double>(Percent) / 100 + 0.0385 * Sum;
  FakeNow += static_cast<int64_t>(1000.0 * static_cast<double>(N * N) * Factor);
  ++FakeSorts;
}

void RegisterFakes() {
  if (FindLabMethod("fake-linear") != nullptr)
    return;
  TLabMethod Linear;
  Linear.Id = "fake-linear";
  Linear.RoutineName = "FakeLinear";
  Linear.Sort = &FakeSort<10, false>;
  Linear.Growth = TGrowthClass::NLogN;
  RegisterExtraMethod(Linear);
  TLabMethod Quadratic = Linear;
  Quadratic.Id = "fake-quadratic";
  Quadratic.Sort = &FakeSort<1000, true>;
  Quadratic.Growth = TGrowthClass::NSquared;
  RegisterExtraMethod(Quadratic);
  TLabMethod Noisy = Quadratic;
  Noisy.Id = "fake-noisy";
  Noisy.Sort = &NoisySort;
  RegisterExtraMethod(Noisy);
  TLabMethod Jittery = Quadratic;
  Jittery.Id = "fake-jittery";
  Jittery.Sort = &JitterySort<100>;
  RegisterExtraMethod(Jittery);
  Jittery.Id = "fake-jittery-slower";  // by 7%
  Jittery.Sort = &JitterySort<107>;
  RegisterExtraMethod(Jittery);
  RegisterPlantedMethods();
}

class RunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterFakes();
    FakeNow = 0;
    FakeSwitches = 0;
    FakeSorts = 0;
    StopAtSort = 0;
    PreemptEvery = 0;
    Options.Clock = &kFakeClock;
    // The fake clock moves a nanosecond a reading: a warm-up that waits for
    // a spell of it with no probe getting faster would never end.
    Options.WarmupSteadySeconds = 0;
    Options.MeasuringConditions = false;
    Options.Observer = &Observer;
  }

  static TPlan PlanOf(std::vector<std::string> Methods, std::vector<int32_t> Sizes) {
    TPlan Plan;
    Plan.Methods = std::move(Methods);
    Plan.Patterns = {"random"};
    Plan.Sizes = std::move(Sizes);
    Plan.Policy.Seed = 5;
    Plan.Policy.BudgetSeconds.reset();
    Plan.Policy.CountOperations = false;
    return Plan;
  }

  struct TObserver : TRunObserver {
    std::vector<TProgress> Progress;
    std::vector<std::string> Cells;
    void OnProgress(const TProgress& P) override { Progress.push_back(P); }
    void OnCell(const TCell& C) override { Cells.push_back(CellKey(C.Method, C.Pattern, C.N)); }
    // Per pass: the cells still sampling after their visit, with their samples.
    std::map<int32_t, std::map<std::string, std::size_t>> Passes;
    void OnPass(int32_t Pass, const std::vector<TCell>& Provisional) override {
      std::map<std::string, std::size_t>& Cells = Passes[Pass];
      for (const TCell& C : Provisional)
        Cells[CellKey(C.Method, C.Pattern, C.N)] = C.Samples.size();
    }
  } Observer;
  TRunOptions Options;
};

TEST_F(RunnerTest, ShortSortsAreTimedInBatchesOfFreshInputs) {
  // The fake clock ticks 1 ns per reading, so a sample must last 1000 ns;
  // one sort of 10 elements takes 100 ns: ten per sample.
  TPlan Plan = PlanOf({"fake-linear"}, {10});
  Plan.Policy.MaxSamples = 12;
  PreemptEvery = 25;  // every 25th sort is "switched out": in samples 3, 5, 8, 10, 13...
  const TRunResult Result = RunPlan(Plan, Options);
  ASSERT_EQ(Result.Cells.size(), 1u);
  const TCell& Cell = Result.Cells[0];
  EXPECT_DOUBLE_EQ(Result.ClockGranularityNs, 1);
  EXPECT_EQ(Cell.Batch, 10);
  EXPECT_EQ(Cell.Status, TCellStatus::Measured);
  EXPECT_GE(Cell.Samples.size(), 10u);
  // Per sort: 100 ns of sorting plus a share of the clock's own tick.
  EXPECT_NEAR(Cell.Stats.Median, 100, 0.2);
  std::set<uint64_t> Checksums;
  for (const TSample& Sample : Cell.Samples)
    Checksums.insert(Sample.InputChecksum);
  EXPECT_EQ(Checksums.size(), Cell.Samples.size()) << "an input was used twice";
  EXPECT_GT(Cell.PreemptedSamples, 0);
  EXPECT_EQ(Cell.Undisturbed.Count + Cell.PreemptedSamples, Cell.Stats.Count);
  ASSERT_FALSE(Observer.Progress.empty());
  EXPECT_EQ(Observer.Progress.back().CellsDone, 1);
  EXPECT_TRUE(Observer.Progress.back().EtaSeconds.has_value());
  EXPECT_EQ(Observer.Cells, std::vector<std::string>{"fake-linear/random/10"});
}

// A cell short of its precision goes on past its minimum: the estimate
// counts those samples, so it never reads nothing left while one is due.
TEST_F(RunnerTest, TheEstimateCountsTheSamplesAnImpreciseCellStillWants) {
  TPlan Plan = PlanOf({"fake-noisy"}, {1000});
  Plan.Policy.MinSamples = 3;
  Plan.Policy.MaxSamples = 30;
  const TRunResult Result = RunPlan(Plan, Options);
  ASSERT_EQ(Result.Cells[0].Samples.size(), 30u);
  ASSERT_GT(Observer.Progress.size(), 10u);
  for (const TProgress& Each : Observer.Progress) {
    ASSERT_TRUE(Each.EtaSeconds.has_value());
    // Before each sample: that one at least is left, a second of fake time.
    if (Each.CellsDone < Each.CellsTotal) {
      EXPECT_GE(*Each.EtaSeconds, 0.9) << "at " << Each.ElapsedSeconds << " s";
    }
  }
}

TEST_F(RunnerTest, TheSameSeedGivesTheSameInputs) {
  TPlan Plan = PlanOf({"fake-linear"}, {10, 1000});
  const TRunResult First = RunPlan(Plan, Options);
  const TRunResult Second = RunPlan(Plan, Options);
  ASSERT_EQ(First.Cells.size(), Second.Cells.size());
  for (std::size_t c = 0; c < First.Cells.size(); ++c) {
    ASSERT_GE(Second.Cells[c].Samples.size(), 1u);
    EXPECT_EQ(First.Cells[c].Samples[0].InputChecksum, Second.Cells[c].Samples[0].InputChecksum);
  }
  Plan.Policy.Seed = 6;
  EXPECT_NE(RunPlan(Plan, Options).Cells[0].Samples[0].InputChecksum,
            First.Cells[0].Samples[0].InputChecksum);
}

// A replay must sort the very arrays of the original: the same seed (drawn
// by the original run here) and each entry's own batch size, which the
// calibration would not choose again (it picks 10 on this clock).
TEST_F(RunnerTest, AReplaySortsTheOriginalsInputsSampleBySample) {
  TPlan Plan = PlanOf({"fake-linear", "fake-linear"}, {10});
  Plan.Policy.Seed.reset();
  Options.FixedBatches = {{"fake-linear/random/10", 3}, {"fake-linear#2/random/10", 7}};
  const TRunResult Original = RunPlan(Plan, Options);

  const TReplay Replay = ReplayOf(Original);
  EXPECT_EQ(Replay.Plan.Policy.Seed, Original.Seed);
  EXPECT_EQ(Replay.FixedBatches, Options.FixedBatches);
  // No probes, no CPU to keep; a record that says which CPU gets it again.
  EXPECT_FALSE(Replay.Cpu.has_value());
  TRunResult OnCpu = Original;
  OnCpu.Probes.emplace().Cpu = 1;
  EXPECT_EQ(ReplayOf(OnCpu).Cpu, 1);
  Options.FixedBatches = Replay.FixedBatches;
  const TRunResult Again = RunPlan(Replay.Plan, Options);

  EXPECT_EQ(Again.Seed, Original.Seed);
  ASSERT_EQ(Again.Cells.size(), 2u);
  ASSERT_EQ(Original.Cells.size(), 2u);
  for (std::size_t c = 0; c < Original.Cells.size(); ++c) {
    const TCell& Before = Original.Cells[c];
    const TCell& After = Again.Cells[c];
    EXPECT_EQ(After.Method, Before.Method);
    EXPECT_EQ(After.Batch, Before.Batch) << Before.Method;
    ASSERT_FALSE(Before.Samples.empty());
    ASSERT_FALSE(After.Samples.empty());
    for (std::size_t i = 0; i < std::min(Before.Samples.size(), After.Samples.size()); ++i) {
      EXPECT_EQ(After.Samples[i].InputChecksum, Before.Samples[i].InputChecksum)
          << Before.Method << ", sample " << i;
    }
  }
}

TEST_F(RunnerTest, AWrongOutputStopsTheRunNamingMethodPatternSizeAndSeed) {
  try {
    RunPlan(PlanOf({"fake-linear", "planted-broken"}, {10}), Options);
    FAIL() << "a wrong output was accepted";
  } catch (const EVerificationError& Error) {
    const std::string Message = Error.what();
    for (const char* Part : {"planted-broken", "random", "N = 10", "seed 5"}) {
      EXPECT_NE(Message.find(Part), std::string::npos) << Message;
    }
  }
}

TEST_F(RunnerTest, ACellPredictedBeyondItsShareIsSkippedWithThePrediction) {
  // 1000 ns * n^2: 0.1 ms at 10, 10 ms at 100, so 1 s predicted at 1000,
  // which a budget of half a second cannot hold.
  TPlan Plan = PlanOf({"fake-quadratic"}, {10, 100, 1000});
  Plan.Policy.BudgetSeconds = 0.5;
  const TRunResult Result = RunPlan(Plan, Options);
  ASSERT_EQ(Result.Cells.size(), 3u);
  EXPECT_EQ(Result.Cells[0].Status, TCellStatus::Measured);
  EXPECT_GE(Result.Cells[0].Samples.size(), 10u);
  EXPECT_EQ(Result.Cells[1].Status, TCellStatus::Measured);
  EXPECT_EQ(Result.Cells[2].Status, TCellStatus::Skipped);
  EXPECT_TRUE(Result.Cells[2].Samples.empty());
  EXPECT_NEAR(Result.Cells[2].PredictedSeconds, 1.0, 0.01);
  EXPECT_LT(static_cast<double>(FakeNow) / 1e9, 0.5);
  const auto Skipped =
      std::find_if(Result.Warnings.begin(), Result.Warnings.end(),
                   [](const TWarning& W) { return W.Kind == TWarningKind::SkippedCells; });
  EXPECT_NE(Skipped, Result.Warnings.end());
}

TEST_F(RunnerTest, ACellThatFitsOnlyAFewSamplesGetsThemAndIsMarked) {
  // 10 ms a sort at n = 100, a budget of 50 ms: a few samples, not ten.
  TPlan Plan = PlanOf({"fake-quadratic"}, {100});
  Plan.Policy.BudgetSeconds = 0.05;
  const TRunResult Result = RunPlan(Plan, Options);
  ASSERT_EQ(Result.Cells.size(), 1u);
  EXPECT_EQ(Result.Cells[0].Status, TCellStatus::FewSamples);
  EXPECT_GE(Result.Cells[0].Samples.size(), 1u);
  EXPECT_LT(Result.Cells[0].Samples.size(), 10u);
}

TEST_F(RunnerTest, TheBudgetGoesToEveryCheapMinimumFirstAndTheDearestGoWithout) {
  // fake-quadratic takes 0.1 ms, 10 ms, 1 s and 9 s a sort at 10, 100, 1000
  // and 3000; fake-linear at most 30 us. A cell's minimum is 10 samples.
  using S = TCellStatus;
  const struct {
    double Budget;
    std::vector<S> Quadratic;  // its status at each size
  } Cases[] = {
      // The 10 ms cell's minimum does not fit: it takes what is left.
      {0.08, {S::Measured, S::FewSamples, S::Skipped, S::Skipped}},
      // Every minimum but those of the 1 s and 9 s cells; the 1 s cell gets
      // a sample, the 9 s one nothing.
      {3, {S::Measured, S::Measured, S::FewSamples, S::Skipped}},
      // The 1 s cell's minimum fits; the 9 s cell waits for what is left
      // after it and gets a sample.
      {32, {S::Measured, S::Measured, S::Measured, S::FewSamples}},
  };
  for (const auto& Case : Cases) {
    SetUp();
    TPlan Plan = PlanOf({"fake-linear", "fake-quadratic"}, {10, 100, 1000, 3000});
    Plan.Policy.BudgetSeconds = Case.Budget;
    const TRunResult Result = RunPlan(Plan, Options);
    const double Used = static_cast<double>(FakeNow) / 1e9;
    SCOPED_TRACE("budget " + std::to_string(Case.Budget) + " s, used " + std::to_string(Used));
    ASSERT_EQ(Result.Cells.size(), 8u);
    for (const TCell& Cell : Result.Cells) {
      const std::size_t Size = static_cast<std::size_t>(
          std::find(Plan.Sizes.begin(), Plan.Sizes.end(), Cell.N) - Plan.Sizes.begin());
      const S Expected = Cell.MethodId == "fake-linear" ? S::Measured : Case.Quadratic.at(Size);
      EXPECT_EQ(Cell.Status, Expected) << Cell.Method << " at " << Cell.N;
      if (Expected == S::Measured) {
        EXPECT_GE(Cell.Samples.size(), 10u) << Cell.Method << " at " << Cell.N;
      }
    }
    // Never over the budget, and not left mostly unused while a cell
    // went short.
    EXPECT_LE(Used, Case.Budget);
    EXPECT_GE(Used, 0.5 * Case.Budget);
  }
}

TEST_F(RunnerTest, AStopActsBetweenSamplesAndKeepsWhatIsFinished) {
  TStopToken Stop;
  StopToken = &Stop;
  Options.Stop = &Stop;
  TPlan Plan = PlanOf({"fake-linear", "fake-linear"}, {10000, 100000});
  Plan.Policy.MaxSamples = 50;
  Plan.Policy.MinSamples = 50;
  StopAtSort = 25;
  const TRunResult Result = RunPlan(Plan, Options);
  EXPECT_TRUE(Result.Partial);
  // The first pass takes a sample of every cell before any takes a second.
  ASSERT_EQ(Result.Cells.size(), 4u);
  std::size_t Samples = 0;
  for (const TCell& Cell : Result.Cells) {
    EXPECT_EQ(Cell.Status, TCellStatus::Partial);
    Samples += Cell.Samples.size();
  }
  // The sort that asked to stop was the last one: no sample after it.
  EXPECT_EQ(static_cast<int64_t>(Samples), FakeSorts);
  EXPECT_EQ(FakeSorts, 25);
}

TEST_F(RunnerTest, PassesSpreadEachCellsSamplesAndKeepARepetitionsEntriesTogether) {
  TPlan Plan = PlanOf({"fake-linear", "fake-linear", "fake-quadratic"}, {10, 100, 1000});
  Plan.Patterns = {"random", "descending"};
  Plan.Policy.MinSamples = 10;
  Plan.Policy.MaxSamples = 10;
  const TRunResult Result = RunPlan(Plan, Options);
  ASSERT_EQ(Result.Cells.size(), 18u);
  // One sample of every cell, then kSamplesPerPass more a pass: ten
  // samples take four passes.
  ASSERT_EQ(Observer.Passes.size(), 3u);  // all finished in the fourth
  EXPECT_EQ(Observer.Passes[0].size(), 18u);
  for (const auto& [Key, Samples] : Observer.Passes[0])
    EXPECT_EQ(Samples, 1u) << Key;
  for (const auto& [Key, Samples] : Observer.Passes[2])
    EXPECT_EQ(Samples, 7u) << Key;
  // Progress names the pass it is in: no cell is done before the last.
  std::set<int32_t> ProgressPasses;
  for (const TProgress& Each : Observer.Progress) {
    ProgressPasses.insert(Each.Pass);
    if (Each.Pass < 3) {
      EXPECT_EQ(Each.CellsDone, 0) << "pass " << Each.Pass;
    }
  }
  EXPECT_EQ(ProgressPasses, (std::set<int32_t>{0, 1, 2, 3}));
  std::map<std::pair<std::string, int32_t>, std::vector<std::pair<double, int32_t>>> GroupStarts;
  for (const TCell& Cell : Result.Cells) {
    ASSERT_EQ(Cell.Samples.size(), 10u);
    std::map<int32_t, int> PerPass;
    for (std::size_t i = 0; i < Cell.Samples.size(); ++i) {
      ++PerPass[Cell.Samples[i].Pass];
      EXPECT_EQ(Cell.Samples[i].Repetition, static_cast<int64_t>(i));
      if (i > 0) {
        EXPECT_GT(Cell.Samples[i].AtSeconds, Cell.Samples[i - 1].AtSeconds);
      }
    }
    EXPECT_EQ(PerPass, (std::map<int32_t, int>{{0, 1}, {1, 3}, {2, 3}, {3, 3}})) << Cell.Method;
  }
  // A repetition's entries run back to back: between the first and the
  // last entry's sample of one repetition no other group's sample falls.
  std::vector<std::tuple<double, std::string, int32_t, int64_t>> Timeline;
  for (const TCell& Cell : Result.Cells) {
    for (const TSample& Sample : Cell.Samples)
      Timeline.emplace_back(Sample.AtSeconds, Cell.Pattern, Cell.N, Sample.Repetition);
  }
  std::sort(Timeline.begin(), Timeline.end());
  std::vector<std::tuple<std::string, int32_t, int64_t>> Runs;
  for (const auto& [At, Pattern, N, Repetition] : Timeline) {
    if (Runs.empty() || Runs.back() != std::make_tuple(Pattern, N, Repetition))
      Runs.emplace_back(Pattern, N, Repetition);
  }
  EXPECT_EQ(Runs.size(), 6u * 10u) << "a repetition's entries were split";
  // The first pass follows the plan (small sizes first); later ones are
  // shuffled, so the same group is not always last in a pass.
  std::set<std::pair<std::string, int32_t>> LastInPass;
  for (int32_t Pass = 1; Pass <= 3; ++Pass) {
    std::pair<std::string, int32_t> Last;
    double LastAt = -1;
    for (const TCell& Cell : Result.Cells) {
      for (const TSample& Sample : Cell.Samples) {
        if (Sample.Pass == Pass && Sample.AtSeconds > LastAt) {
          LastAt = Sample.AtSeconds;
          Last = {Cell.Pattern, Cell.N};
        }
      }
    }
    LastInPass.insert(Last);
  }
  EXPECT_GT(LastInPass.size(), 1u);
}

TEST_F(RunnerTest, AProcessThatTakesOverGoesOnWithTheSamplesHandedToIt) {
  TPlan Plan = PlanOf({"fake-linear"}, {100, 1000});
  Plan.Policy.MinSamples = 10;
  Plan.Policy.MaxSamples = 10;
  Options.LastPass = 1;
  const TRunResult First = RunPlan(Plan, Options);
  EXPECT_FALSE(First.Partial);
  ASSERT_EQ(First.Cells.size(), 2u);
  for (const TCell& Cell : First.Cells) {
    EXPECT_EQ(Cell.Status, TCellStatus::Partial);
    EXPECT_EQ(Cell.Samples.size(), 4u);
  }
  EXPECT_TRUE(Observer.Cells.empty()) << "an unfinished cell was handed on as finished";

  TRunOptions Next = Options;
  Next.Resume = First.Cells;
  Next.FirstPass = 2;
  Next.LastPass.reset();
  Next.Process = 1;
  Next.StartSeconds = 100;
  const int64_t SortsBefore = FakeSorts;
  const TRunResult Second = RunPlan(Plan, Next);
  ASSERT_EQ(Second.Cells.size(), 2u);
  for (const TCell& Cell : Second.Cells) {
    EXPECT_EQ(Cell.Status, TCellStatus::Measured);
    ASSERT_EQ(Cell.Samples.size(), 10u);
    EXPECT_EQ(Cell.Batch, First.Cells[Cell.N == 100 ? 0 : 1].Batch);
    for (std::size_t i = 0; i < Cell.Samples.size(); ++i) {
      EXPECT_EQ(Cell.Samples[i].Process, i < 4 ? 0 : 1);
      EXPECT_EQ(Cell.Samples[i].Repetition, static_cast<int64_t>(i)) << "inputs used twice";
      if (i >= 4) {
        EXPECT_GE(Cell.Samples[i].AtSeconds, 100);
      }
    }
  }
  // No calibration again: the second process only sampled.
  int64_t Sorts = 0;
  for (const TCell& Cell : Second.Cells)
    Sorts += 6 * Cell.Batch;
  EXPECT_EQ(FakeSorts - SortsBefore, Sorts);
}

TEST_F(RunnerTest, ABaselineTimesEachEntryPairedAndSpreadMarksTwoLevels) {
  // At n = 100 fake-quadratic takes 10^4 times fake-linear's time;
  // fake-linear's second entry, on inputs of its own, the same.
  TPlan Plan = PlanOf({"fake-linear", "fake-quadratic", "fake-linear"}, {100});
  Plan.Baseline = "fake-linear";
  Plan.Policy.MinSamples = 12;
  Plan.Policy.MaxSamples = 12;
  const TRunResult Result = RunPlan(Plan, Options);
  ASSERT_EQ(Result.Cells.size(), 3u);
  const TCell& Base = Result.Cells[0];
  EXPECT_FALSE(Base.VsBaseline);
  ASSERT_TRUE(Base.Interval);
  EXPECT_LE(Base.Interval->Low, Base.Stats.Median);
  EXPECT_GE(Base.Interval->High, Base.Stats.Median);
  ASSERT_TRUE(Result.Cells[1].VsBaseline);
  EXPECT_EQ(Result.Cells[1].VsBaseline->Verdict, TVerdict::Slower);
  EXPECT_EQ(Result.Cells[1].VsBaseline->Pairs, 12);
  EXPECT_NEAR(Result.Cells[1].VsBaseline->Ratio, 1e4, 10);  // 1000 n^2 ns over 10 n
  ASSERT_TRUE(Result.Cells[2].VsBaseline);
  EXPECT_EQ(Result.Cells[2].Method, "fake-linear#2");
  EXPECT_EQ(Result.Cells[2].VsBaseline->Verdict, TVerdict::Equivalent);

  Plan.Baseline = "bubble";
  EXPECT_THROW(RunPlan(Plan, Options), EPlanError);
}

// Ten samples can be tight enough and still leave a ratio to the baseline
// undecided: a run with a baseline samples both until the ratio gives a
// verdict or is as precise as the plan asks of a cell, and pairs every
// sample.
TEST_F(RunnerTest, ABaselineRunSamplesUntilEachRatioIsSettled) {
  TPlan Plan = PlanOf({"fake-jittery", "fake-jittery-slower"}, {100});
  Plan.Policy.PrecisionPercent = 4;
  Plan.Policy.MinSamples = 10;
  Plan.Policy.MaxSamples = 100;
  const TRunResult Alone = RunPlan(Plan, Options);
  ASSERT_EQ(Alone.Cells.size(), 2u);
  for (const TCell& Cell : Alone.Cells)
    ASSERT_EQ(Cell.Samples.size(), 10u) << Cell.Method << ": not tight at its minimum";
  ASSERT_TRUE(NeedsMorePairs(RatioToBaseline(Alone.Cells[0], Alone.Cells[1], {}),
                             Plan.Policy.PrecisionPercent))
      << "ten pairs settle it: the run has nothing to show";

  Plan.Baseline = "fake-jittery";
  const TRunResult Paired = RunPlan(Plan, Options);
  ASSERT_EQ(Paired.Cells.size(), 2u);
  const TCell& Base = Paired.Cells[0];
  const TCell& Slow = Paired.Cells[1];
  ASSERT_TRUE(Slow.VsBaseline);
  EXPECT_GT(Slow.Samples.size(), 10u);
  EXPECT_LT(Slow.Samples.size(), 100u) << "it should end settled, not at the maximum";
  EXPECT_EQ(Slow.VsBaseline->Pairs, static_cast<int32_t>(Slow.Samples.size()));
  EXPECT_FALSE(NeedsMorePairs(*Slow.VsBaseline, Plan.Policy.PrecisionPercent));
  EXPECT_EQ(Base.Samples.size(), Slow.Samples.size()) << "the baseline ended before its pairs";
  for (const TCell& Cell : Paired.Cells)
    EXPECT_EQ(Cell.Status, TCellStatus::Measured) << Cell.Method;

  // The same across two processes: the second takes over the cells and
  // their pairs and goes on until the ratio is settled.
  Options.LastPass = 2;
  const TRunResult First = RunPlan(Plan, Options);
  TRunOptions Next = Options;
  Next.Resume = First.Cells;
  Next.FirstPass = 3;
  Next.LastPass.reset();
  Next.Process = 1;
  const TRunResult Second = RunPlan(Plan, Next);
  ASSERT_EQ(Second.Cells.size(), 2u);
  ASSERT_TRUE(Second.Cells[1].VsBaseline);
  EXPECT_GT(Second.Cells[1].Samples.size(), 10u);
  EXPECT_FALSE(NeedsMorePairs(*Second.Cells[1].VsBaseline, Plan.Policy.PrecisionPercent));
  EXPECT_EQ(Second.Cells[0].Samples.size(), Second.Cells[1].Samples.size());
}

TEST_F(RunnerTest, PriorityAndAffinityComeBackWhenARunThrows) {
  SetRunPriority(THREAD_PRIORITY_HIGHEST);
  const int NiceBefore = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  cpu_set_t Before;
  ASSERT_EQ(sched_getaffinity(0, sizeof Before, &Before), 0);
  Options.MeasuringConditions = true;
  EXPECT_THROW(RunPlan(PlanOf({"planted-broken"}, {100}), Options), EVerificationError);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), NiceBefore);
  cpu_set_t After;
  ASSERT_EQ(sched_getaffinity(0, sizeof After, &After), 0);
  EXPECT_TRUE(CPU_EQUAL(&Before, &After));
}

TEST(PlanPredictionTest, AMeasuredRunPredictsItsReplayAndALongPlanNeedsConsent) {
  TPlan Plan;
  Plan.Methods = {"quick"};
  Plan.Patterns = {"random"};
  Plan.Sizes = {1000};
  Plan.Policy.MinSamples = 10;
  Plan.Policy.CountOperations = false;
  struct TCase {
    double MedianSeconds;
    std::optional<double> Budget;
    bool NeedsConsent;
  };
  const TCase Cases[] = {
      {2, std::nullopt, false},   // 20 s
      {100, std::nullopt, true},  // 1000 s: over ten minutes
      {100, 5, true},             // 200 times the budget
      {100, 20, false},           // 50 times
  };
  for (const TCase& Case : Cases) {
    TRunResult Measured;
    TCell Cell;
    Cell.Method = Cell.MethodId = "quick";
    Cell.Pattern = "random";
    Cell.N = 1000;
    Cell.Samples.resize(3);
    Cell.Stats.Median = Case.MedianSeconds * 1e9;
    Measured.Cells.push_back(Cell);
    Plan.Policy.BudgetSeconds = Case.Budget;
    const TPlanPrediction Prediction = PredictPlan(Plan, &Measured);
    EXPECT_NEAR(Prediction.Seconds, 10 * Case.MedianSeconds, 1e-6);
    EXPECT_EQ(Prediction.NeedsConsent, Case.NeedsConsent) << Case.MedianSeconds;
    ASSERT_EQ(Prediction.Dearest.size(), 1u);
    EXPECT_EQ(Prediction.Dearest[0].Method, "quick");
  }
  // Without a record the priors speak: bubble sort of 10^8 takes days, and
  // the default plan needs no word.
  Plan.Methods = {"quick", "bubble"};
  Plan.Sizes = {100, 100000000};
  Plan.Policy.BudgetSeconds.reset();
  const TPlanPrediction Days = PredictPlan(Plan);
  EXPECT_TRUE(Days.NeedsConsent);
  EXPECT_GT(Days.Seconds, 86400);
  ASSERT_EQ(Days.Dearest.size(), 3u);
  EXPECT_EQ(Days.Dearest[0].Method, "bubble");
  EXPECT_EQ(Days.Dearest[0].N, 100000000);
  EXPECT_FALSE(PredictPlan(DefaultPlan()).NeedsConsent);
}

}  // namespace
}  // namespace sortbench::lab
