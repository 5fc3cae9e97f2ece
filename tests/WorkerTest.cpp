// The lab in a worker process: this test program is its own worker (as the
// front ends are), started with the worker argument.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <thread>

#include "lab/plan/Planted.h"
#include "lab/record/Record.h"
#include "lab/worker/PlanSession.h"
#include "lab/worker/Protocol.h"
#include "lab/worker/WorkerMain.h"

namespace sortbench::lab {
namespace {

// Takes 10 ms a sort, so a cell lasts long enough to be killed in.
void SleepySort(int32_t* A, int32_t High) {
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::sort(A, A + High + 1);
}

void CrashingSort(int32_t*, int32_t) {
  std::raise(SIGSEGV);
}

void RegisterWorkerTestMethods() {
  RegisterPlantedMethods();
  TLabMethod Sleepy;
  Sleepy.Id = "test-sleepy";
  Sleepy.RoutineName = "SleepySort";
  Sleepy.Sort = &SleepySort;
  RegisterExtraMethod(Sleepy);
  TLabMethod Crashing = Sleepy;
  Crashing.Id = "test-crashing";
  Crashing.Sort = &CrashingSort;
  RegisterExtraMethod(Crashing);
}

TPlan SmallPlan(std::vector<std::string> Methods, std::vector<int32_t> Sizes) {
  TPlan Plan;
  Plan.Methods = std::move(Methods);
  Plan.Patterns = {"random"};
  Plan.Sizes = std::move(Sizes);
  Plan.Policy.Seed = 3;
  Plan.Policy.BudgetSeconds.reset();
  Plan.Policy.MinSamples = 2;
  Plan.Policy.MaxSamples = 2;
  return Plan;
}

struct TRecorder : TRunObserver {
  std::vector<std::string> Cells;
  int Progress = 0;
  TStopToken* StopAfterFirstCell = nullptr;
  int32_t LastN = 0;
  void OnProgress(const TProgress& Now) override {
    ++Progress;
    LastN = Now.N;
  }
  void OnCell(const TCell& Cell) override {
    Cells.push_back(Cell.Method + "/" + std::to_string(Cell.N));
    if (StopAfterFirstCell != nullptr)
      StopAfterFirstCell->Request();
  }
};

TEST(WorkerTest, RunsThePlanInAChildAndRelaysCellsInOrder) {
  TRecorder Recorder;
  const TRunResult Result = RunInWorker(SmallPlan({"quick", "bubble"}, {10, 100}), {}, &Recorder);
  EXPECT_FALSE(Result.Partial);
  ASSERT_EQ(Result.Cells.size(), 4u);
  // Relayed as they finish; the result holds them in the plan's order.
  std::vector<std::string> Relayed = Recorder.Cells;
  std::sort(Relayed.begin(), Relayed.end());
  EXPECT_EQ(Relayed,
            (std::vector<std::string>{"bubble/10", "bubble/100", "quick/10", "quick/100"}));
  std::vector<std::string> Order;
  for (const TCell& Cell : Result.Cells)
    Order.push_back(Cell.Method + "/" + std::to_string(Cell.N));
  EXPECT_EQ(Order, (std::vector<std::string>{"quick/10", "bubble/10", "quick/100", "bubble/100"}));
  EXPECT_EQ(Result.Seed, 3u);
  for (const TCell& Cell : Result.Cells)
    EXPECT_EQ(Cell.Samples.size(), 2u);
}

TEST(WorkerTest, ARunSpreadOverThreeProcessesSaysWhichTookEachSample) {
  TPlan Plan = SmallPlan({"quick", "bubble"}, {10, 100});
  Plan.Policy.MinSamples = 10;
  Plan.Policy.MaxSamples = 10;
  TWorkerOptions Options;
  Options.Processes = 3;
  Options.WarmupSeconds = 0;
  TRecorder Recorder;
  const TRunResult Result = RunInWorker(Plan, Options, &Recorder);
  EXPECT_FALSE(Result.Partial);
  ASSERT_EQ(Result.Cells.size(), 4u);
  EXPECT_EQ(Recorder.Cells.size(), 4u);
  EXPECT_EQ(Result.Stability.size(), 2u);
  // Process 0 takes passes 0 and 1 (1 + 3 samples), 1 and 2 a pass each.
  const TRunResult Read = ParseRecord(RecordText(Result), "record");
  for (const TCell& Cell : Read.Cells) {
    EXPECT_EQ(Cell.Status, TCellStatus::Measured) << Cell.Method;
    std::map<int32_t, int> PerProcess;
    std::set<int64_t> Repetitions;
    for (const TSample& Sample : Cell.Samples) {
      ++PerProcess[Sample.Process];
      Repetitions.insert(Sample.Repetition);
      EXPECT_EQ(Sample.Process, Sample.Pass == 0 ? 0 : Sample.Pass - 1);
    }
    EXPECT_EQ(PerProcess, (std::map<int32_t, int>{{0, 4}, {1, 3}, {2, 3}})) << Cell.Method;
    EXPECT_EQ(Repetitions.size(), 10u) << "a process sorted the inputs of another";
  }
  ASSERT_TRUE(Result.Probes);
  EXPECT_GE(Result.Probes->Samples.size(), 3u);  // each process's after its warm-up
}

// A process for each share of passes: a share shorter than any pass gives
// every pass after the first two a process of its own; a share longer than
// the run leaves the rest to the second process.
TEST(WorkerTest, AProcessForEachShareOfPassesTakesAsManyPassesAsTheShareHolds) {
  struct TCase {
    const char* Name;
    double ShareSeconds;
    std::map<int32_t, int> PerProcess;
  };
  const TCase Cases[] = {
      {"a share shorter than a pass", 0, {{0, 4}, {1, 3}, {2, 3}, {3, 3}, {4, 3}}},
      {"a share longer than the run", 1e6, {{0, 4}, {1, 12}}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TPlan Plan = SmallPlan({"quick", "bubble"}, {10, 100});
    Plan.Policy.MinSamples = 16;  // passes 0 to 5: one sample, then three each
    Plan.Policy.MaxSamples = 16;
    TWorkerOptions Options;
    Options.Processes = kProcessPerShare;
    Options.ProcessShareSeconds = Case.ShareSeconds;
    Options.WarmupSeconds = 0;
    const TRunResult Result = RunInWorker(Plan, Options);
    ASSERT_EQ(Result.Cells.size(), 4u);
    for (const TCell& Cell : Result.Cells) {
      EXPECT_EQ(Cell.Status, TCellStatus::Measured) << Cell.Method;
      std::map<int32_t, int> PerProcess;
      for (const TSample& Sample : Cell.Samples)
        ++PerProcess[Sample.Process];
      EXPECT_EQ(PerProcess, Case.PerProcess) << Cell.Method << " " << Cell.N;
    }
  }
}

TEST(WorkerTest, AStopKillsTheWorkerMidCellAndKeepsTheFinishedCells) {
  TStopToken Stop;
  TRecorder Recorder;
  Recorder.StopAfterFirstCell = &Stop;
  const auto Start = std::chrono::steady_clock::now();
  const TRunResult Result = RunInWorker(
      SmallPlan({"test-sleepy"}, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}), {}, &Recorder, &Stop);
  // A generous guard against a hang, not a speed test: the plan alone lasts
  // 300 ms or more.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(20));
  EXPECT_TRUE(Result.Partial);
  // The finished cells whole (the stop is asked at the first; another may
  // have come with it), every other one with the sample of the first pass,
  // marked partial.
  ASSERT_EQ(Result.Cells.size(), 10u);
  int Finished = 0;
  for (const TCell& Cell : Result.Cells) {
    const bool Partial = Cell.Status == TCellStatus::Partial;
    Finished += Partial ? 0 : 1;
    EXPECT_EQ(Cell.Samples.size(), Partial ? 1u : 2u) << Cell.N;
  }
  EXPECT_GE(Finished, 1);
  EXPECT_LT(Finished, 10);
}

// A run stopped before its machine-event pass counts nothing under the
// simulator, and each cell says why it has no events.
TEST(WorkerTest, ARunStoppedBeforeItsMachineEventsSaysSoInEachCell) {
  try {
    CheckSimulator();
  } catch (const std::exception& Error) {
    GTEST_SKIP() << Error.what();
  }
  TStopToken Stop;
  TRecorder Recorder;
  Recorder.StopAfterFirstCell = &Stop;
  TPlan Plan = SmallPlan({"test-sleepy"}, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
  Plan.Policy.MachineEvents = true;
  const TRunResult Result = RunInWorker(Plan, {}, &Recorder, &Stop);
  ASSERT_TRUE(Result.Partial);
  ASSERT_EQ(Result.Cells.size(), 10u);
  EXPECT_FALSE(Result.Simulator.has_value());
  for (const TCell& Cell : Result.Cells) {
    EXPECT_FALSE(Cell.Events.has_value()) << Cell.N;
    EXPECT_EQ(Cell.EventsNote, kEventsStoppedNote) << Cell.N;
  }
}

TEST(WorkerTest, AWorkerEndedByTheInterruptThatAskedTheStopIsAStopNotAFault) {
  // Ctrl-C reaches the worker too: it may die before the session looks at
  // its stop, and the run must still end as stopped.
  TStopToken Stop;
  TRecorder Recorder;
  TPlanSession Session(SmallPlan({"test-sleepy"}, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}), {},
                       &Recorder, &Stop);
  while (Recorder.Cells.empty() && !Session.Done())
    Session.Pump(TWorkerChannel::kPollMilliseconds);
  ASSERT_FALSE(Session.Done());
  // What a window shows meanwhile: the cells so far, marked partial.
  const TRunResult SoFar = Session.Snapshot();
  EXPECT_TRUE(SoFar.Partial);
  const auto Finished =
      std::count_if(SoFar.Cells.begin(), SoFar.Cells.end(),
                    [](const TCell& Cell) { return Cell.Status != TCellStatus::Partial; });
  EXPECT_EQ(static_cast<std::size_t>(Finished), Recorder.Cells.size());
  EXPECT_EQ(SoFar.Seed, 3u);
  kill(Session.WorkerPid(), SIGINT);
  Stop.Request();
  while (!Session.Done())
    ASSERT_NO_THROW(Session.Pump(0));
  const TRunResult Result = Session.TakeResult();
  EXPECT_TRUE(Result.Partial);
  EXPECT_EQ(Result.Seed, 3u);
  EXPECT_EQ(Result.Cells.size(), 10u);  // each with the samples taken
  EXPECT_TRUE(Result.Faults.empty());
}

TEST(WorkerTest, AStopWaitsForAShortSortAndEndsTheWorkerAtOnceInALongOne) {
  struct TCase {
    const char* Name;
    TPlan Plan;
    bool WorkerAnswers;  // the worker finished the sort and sent its own result
  };
  TPlan Long = SmallPlan({"bubble"}, {100, 300000});
  const TCase Cases[] = {
      {"10 ms sorts", SmallPlan({"test-sleepy"}, {10, 20, 30, 40, 50, 60, 70, 80}), true},
      {"bubble sort of 300000", Long, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRecorder Recorder;
    TPlanSession Session(Case.Plan, {}, &Recorder);
    // A guard against a hang, not a speed test.
    const auto GiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Once a cell is finished or the largest one has begun (the first pass
    // reaches it before any cell has its second sample)...
    while (Recorder.Cells.empty() && Recorder.LastN != Case.Plan.Sizes.back() && !Session.Done() &&
           std::chrono::steady_clock::now() < GiveUp)
      Session.Pump(TWorkerChannel::kPollMilliseconds);
    // ... and the next sort is under way (a long one is announced).
    const int Seen = Recorder.Progress;
    while (Recorder.LastN != Case.Plan.Sizes.back() && Recorder.Progress == Seen &&
           !Session.Done() && std::chrono::steady_clock::now() < GiveUp)
      Session.Pump(TWorkerChannel::kPollMilliseconds);
    ASSERT_FALSE(Session.Done());
    ASSERT_LT(std::chrono::steady_clock::now(), GiveUp) << "no progress on the next cell";
    Session.RequestStop();
    while (!Session.Done())
      Session.Pump(TWorkerChannel::kPollMilliseconds);
    const TRunResult Result = Session.TakeResult();
    EXPECT_TRUE(Result.Partial);
    EXPECT_GE(Result.Cells.size(), 1u);
    // Only a worker's own result knows its clock.
    EXPECT_EQ(Result.ClockGranularityNs > 0, Case.WorkerAnswers);
  }
}

TEST(WorkerTest, ASessionDrawsTheSeedAStoppedRunNeedsAndKeepsThePlanAsAsked) {
  TPlan Plan = SmallPlan({"test-sleepy"}, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
  Plan.Policy.Seed.reset();
  TPlanSession Session(Plan, {});
  Session.Stop();
  const TRunResult Result = Session.TakeResult();
  EXPECT_TRUE(Result.Partial);
  EXPECT_EQ(Result.Seed, Session.Seed());
  EXPECT_FALSE(Result.Plan.Policy.Seed.has_value());
  EXPECT_TRUE(Result.Cells.empty());
  EXPECT_EQ(Session.WorkerPid(), 0);
}

TEST(WorkerTest, ACrashIsReportedWithTheSignal) {
  try {
    RunInWorker(SmallPlan({"test-crashing"}, {10}), {});
    FAIL() << "a crash went unnoticed";
  } catch (const EWorkerError& Error) {
    // A plain build dies of the signal; under AddressSanitizer its handler
    // reports it on standard error and aborts (the message keeps the end of
    // that report, whose first line may not fit).
    const std::string Message = Error.what();
    EXPECT_TRUE(Message.find("signal 11") != std::string::npos ||
                Message.find("AddressSanitizer:DEADLYSIGNAL") != std::string::npos ||
                Message.find("AddressSanitizer: SEGV") != std::string::npos)
        << Message;
  }
}

TEST(WorkerTest, TheRunsErrorsComeBackAsTheirOwnExceptions) {
  EXPECT_THROW(RunInWorker(SmallPlan({"planted-broken"}, {10}), {}), EVerificationError);
  EXPECT_THROW(RunInWorker(SmallPlan({"no-such-method"}, {10}), {}), EPlanError);
}

TEST(WorkerTest, MalformedLinesAreRefused) {
  for (const char* Line : {"", "plan", " {}", "nospace"}) {
    EXPECT_THROW(SplitProtocolLine(Line), EWorkerError) << Line;
  }
  const TProtocolLine Good = SplitProtocolLine("cell {\"a\":1}");
  EXPECT_EQ(Good.Kind, "cell");
  EXPECT_EQ(Good.Json, "{\"a\":1}");
}

}  // namespace
}  // namespace sortbench::lab

int main(int argc, char** argv) {
  sortbench::lab::RegisterWorkerTestMethods();
  if (argc >= 2 && std::string(argv[1]) == sortbench::lab::kWorkerArgument) {
    return sortbench::lab::RunWorkerProcess();
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
