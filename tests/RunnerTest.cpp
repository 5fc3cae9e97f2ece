// The runner on a fake clock: fake methods move the clock by a known time
// per sort, so batching, the budget, a stop, the verification and a replay
// can be checked exactly, with no real time measured.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "lab/analysis/Replay.h"
#include "lab/measure/PlanPrediction.h"
#include "lab/measure/Runner.h"
#include "lab/plan/Planted.h"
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
  ASSERT_EQ(Result.Cells.size(), 2u) << "the cells of 100000 never started";
  EXPECT_EQ(Result.Cells[1].Method, "fake-linear#2");
  std::size_t Samples = 0;
  for (const TCell& Cell : Result.Cells) {
    EXPECT_EQ(Cell.Status, TCellStatus::Partial);
    Samples += Cell.Samples.size();
  }
  // The sort that asked to stop was the last one: no sample after it.
  EXPECT_EQ(static_cast<int64_t>(Samples), FakeSorts);
  EXPECT_EQ(FakeSorts, 25);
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
