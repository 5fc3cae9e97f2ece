// The speed probes' logic on fake timings: the CPU chosen, the warm-up,
// the spans in which the machine changed and the cells measured then.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lab/measure/Conditions.h"
#include "lab/measure/Probes.h"
#include "lab/measure/Runner.h"
#include "lab/record/Record.h"
#include "platform/Machine.h"

namespace sortbench::lab {
namespace {

TProbeTimes Times(double Branchy, double Stream, double Insertion) {
  return {Branchy, Stream, Insertion};
}

// Every probe at the same time, as a machine at one speed gives.
TProbeTimes Level(double Ns) {
  return Times(Ns, Ns, Ns);
}

TEST(ProbesTest, TheFastestCpuIsChosenByAllProbesTogether) {
  struct TCase {
    std::vector<TCpuProbe> Cpus;
    int Chosen;
  };
  const TCase Cases[] = {
      {{{0, Level(120)}, {1, Level(100)}}, 1},
      {{{0, Level(100)}, {1, Level(100)}}, 0},  // a tie keeps the first
      // One probe a little faster on CPU 1, two much faster on CPU 0.
      {{{0, Times(100, 100, 100)}, {1, Times(95, 150, 150)}}, 0},
      {{{3, Level(90)}}, 3},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(Case.Cpus[FastestCpu(Case.Cpus)].Cpu, Case.Chosen);
  EXPECT_THROW(FastestCpu({}), std::invalid_argument);
}

// Short probes slip between another process's turns on a CPU, a run's
// samples do not: a CPU other work keeps busy is passed over for a quiet
// one, and the warning says which and why.
TEST(ProbesTest, ACpuBusyWithOtherWorkIsPassedOverForAQuietOne) {
  struct TCase {
    const char* Name;
    std::vector<TCpuProbe> Cpus;
    int Asked;  // -1: the probes choose
    int Chosen;
    const char* Warning;  // "": none
  };
  const TCase Cases[] = {
      {"the fastest busy",
       {{0, Level(100), 17}, {1, Level(110), 0.5}, {2, Level(120), 0}},
       -1,
       1,
       "CPU 0, the fastest, ran other work 17% of the time: measuring on CPU 1"},
      {"a little other work is no reason", {{0, Level(100), 4}, {1, Level(110), 0}}, -1, 0, ""},
      {"busy, but not the fastest", {{0, Level(100), 0}, {1, Level(110), 40}}, -1, 0, ""},
      // Nowhere quieter to go: the fastest, said.
      {"every CPU busy",
       {{0, Level(110), 30}, {1, Level(100), 20}},
       -1,
       1,
       "CPU 1 ran other work 20% of the time: measuring on it"},
      // A record made before the CPUs' other work was read.
      {"not known", {{0, Level(100)}, {1, Level(110)}}, -1, 0, ""},
      {"asked for a busy CPU",
       {{0, Level(100), 0}, {1, Level(110), 25}},
       1,
       1,
       "CPU 1 ran other work 25% of the time: measuring on it as asked"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TProbes Probes;
    Probes.Cpus = Case.Cpus;
    Probes.CpuAsked = Case.Asked >= 0;
    Probes.Cpu = Probes.CpuAsked ? Case.Asked : Case.Cpus[FastestCpu(Case.Cpus)].Cpu;
    EXPECT_EQ(Probes.Cpu, Case.Chosen);
    std::vector<std::string> Busy;
    for (const TWarning& Warning : ProbeWarnings(Probes)) {
      if (Warning.Kind == TWarningKind::CpuBusy)
        Busy.push_back(DescribeWarning(Warning));
    }
    EXPECT_EQ(Busy, *Case.Warning == '\0' ? std::vector<std::string>{}
                                          : std::vector<std::string>{Case.Warning});
  }
}

// The system's own reading: a process spinning on one CPU shows there,
// gaining run time; this process's own threads never show.
TEST(ProbesTest, AnotherProcessesRunTimeShowsOnItsCpu) {
  const std::vector<int> Cpus = platform::AllowedCpus();
  if (Cpus.empty())
    GTEST_SKIP() << "the system does not say which CPUs this process may use";
  const int Cpu = Cpus.back();
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    cpu_set_t Set;
    CPU_ZERO(&Set);
    CPU_SET(Cpu, &Set);
    sched_setaffinity(0, sizeof Set, &Set);
    volatile uint64_t Spin = 0;
    for (;;)
      Spin = Spin + 1;
  }
  const auto Find = [&](const std::vector<platform::TTaskTime>& Tasks) {
    const auto Found =
        std::find_if(Tasks.begin(), Tasks.end(),
                     [&](const platform::TTaskTime& Task) { return Task.Task == Child; });
    return Found == Tasks.end() ? std::optional<platform::TTaskTime>() : *Found;
  };
  std::optional<platform::TTaskTime> First, Later;
  // Until it has run on its CPU (a fork starts where its parent ran).
  for (int Reading = 0;
       Reading < 200 && !(First && First->RunNs > 0 && platform::TaskCpu(Child) == Cpu);
       ++Reading) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    First = Find(platform::OtherTasksTimes());
  }
  // Until it has run more: tests beside this one may hold its CPU a while.
  std::vector<platform::TTaskTime> Tasks;
  for (int Reading = 0; Reading < 400 && !(Later && First && Later->RunNs > First->RunNs);
       ++Reading) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Tasks = platform::OtherTasksTimes();
    Later = Find(Tasks);
  }
  const int LaterCpu = platform::TaskCpu(Child);
  kill(Child, SIGKILL);
  waitpid(Child, nullptr, 0);
  ASSERT_TRUE(First && Later);
  EXPECT_EQ(LaterCpu, Cpu);
  EXPECT_EQ(platform::TaskCpu(Child), -1);  // gone
  EXPECT_GT(Later->RunNs, First->RunNs);
  EXPECT_TRUE(std::none_of(Tasks.begin(), Tasks.end(),
                           [](const platform::TTaskTime& Task) { return Task.Task == getpid(); }));
}

// Other work's share of each CPU from two readings of every task's run
// time: a task counts on the CPU it last ran on, a new one with all of it.
TEST(ProbesTest, OtherWorkIsEachTasksRunTimeGainedOnItsLastCpu) {
  using platform::TTaskTime;
  const std::vector<TTaskTime> Before{
      {10, 1'000'000'000}, {11, 5'000'000}, {12, 7'000'000}, {13, 1'000}};
  const std::vector<TTaskTime> After{
      {10, 1'010'000'000},  // 10 ms more, on CPU 3
      {11, 7'500'000},      // 2.5 ms, last on CPU 2
      {12, 7'000'000},      // asleep throughout
      {14, 2'500'000},      // began in between: 2.5 ms on CPU 3
  };                        // 13 ended: not counted
  const std::map<int64_t, int> LastCpu{{10, 3}, {11, 2}, {14, 3}};
  std::vector<int64_t> Asked;
  std::vector<TCpuProbe> Cpus{{0, Level(1)}, {1, Level(1)}, {2, Level(1)}, {3, Level(1)}};
  NoteOtherWork(Cpus, Before, After, 0.05, [&](int64_t Task) {
    Asked.push_back(Task);
    return LastCpu.at(Task);
  });
  EXPECT_EQ(Asked, (std::vector<int64_t>{10, 11, 14}));  // only those that ran
  const double Expected[] = {0, 0, 5, 25};
  for (std::size_t i = 0; i < Cpus.size(); ++i) {
    ASSERT_TRUE(Cpus[i].OthersPercent.has_value());
    EXPECT_NEAR(*Cpus[i].OthersPercent, Expected[i], 1e-9) << "CPU " << Cpus[i].Cpu;
  }
}

TEST(ProbesTest, ProbingCpusVisitsEachInRoundsAndKeepsEachProbesBest) {
  std::vector<int> Pinned;
  int Calls = 0;
  // CPU 1 is slow, and the machine has a slow spell in the first round.
  const auto Probe = [&] {
    const double Spell = ++Calls <= 2 ? 50 : 0;
    return Level((Pinned.back() == 1 ? 130 : 100) + Spell);
  };
  const std::vector<TCpuProbe> Probed =
      ProbeCpus({0, 1}, Probe, [&](int Cpu) { Pinned.push_back(Cpu); });
  EXPECT_EQ(Pinned, (std::vector<int>{0, 1, 0, 1, 0, 1}));
  ASSERT_EQ(Probed.size(), 2u);
  EXPECT_EQ(Probed[0].Times, Level(100));
  EXPECT_EQ(Probed[1].Times, Level(130));

  TProbes Probes;
  Probes.Cpus = Probed;
  Probes.Cpu = 0;
  const std::vector<TWarning> Warnings = ProbeWarnings(Probes);
  ASSERT_EQ(Warnings.size(), 1u);
  EXPECT_EQ(DescribeWarning(Warnings[0]), "CPU 1 runs 1.30x slower than CPU 0: measuring on CPU 0");
  // Within the noise the CPUs count as alike; so does a CPU where one probe
  // is slower beyond its noise and another faster, the three together no
  // more than kCpusDifferPercent slower (it read "1.00x slower").
  for (const TProbeTimes& Alike : {Times(110, 105, 107), Times(70, 160, 100)}) {
    Probes.Cpus[1].Times = Alike;
    EXPECT_TRUE(ProbeWarnings(Probes).empty());
  }
}

// A slow spell the probes saw as spans less than a probing interval apart
// (a timing agreed in the middle) is one warning; a spell after a longer
// quiet gap is another.
TEST(ProbesTest, SpansOfAChangeCloseTogetherAreOneWarning) {
  TProbes Probes;
  Probes.Changes = {{27.7, 28.0, 13}, {28.0, 28.4, 17}, {28.4, 29.1, -5}, {29.4, 29.6, 12}};
  Probes.Changes.push_back({29.6 + kProbeIntervalSeconds, 31.0, 12});
  std::vector<std::string> Described;
  for (const TWarning& Warning : ProbeWarnings(Probes))
    Described.push_back(DescribeWarning(Warning));
  EXPECT_EQ(Described,
            (std::vector<std::string>{
                "the machine's speed changed by +17% between 27.7 and 29.6 s: the cells measured "
                "then are marked",
                "the machine's speed changed by +12% between 30.6 and 31.0 s: the cells measured "
                "then are marked"}));
  // A span within one tenth of a second is said as a moment.
  EXPECT_EQ(DescribeWarning({TWarningKind::MachineChanged, 25, "1.31 1.34"}),
            "the machine's speed changed by +25% at 1.3 s: the cells measured then are marked");
}

int64_t FakeNs = 0;
const TLabClock kFakeClock{[] { return FakeNs; }, [] { return FakeNs; }, [] { return int64_t{0}; }};

TEST(ProbesTest, TheWarmUpEndsWhenTwoTimingsAgreeOrItsTimeIsUp) {
  // A fresh process: twice as slow at first, settling at 100 ns.
  std::vector<double> Seen{300, 200, 140, 101, 100, 100};
  std::size_t Next = 0;
  const auto Settling = [&] {
    FakeNs += 100'000'000;  // each timing takes 0.1 s of the fake clock
    return Level(Seen[std::min(Next++, Seen.size() - 1)]);
  };
  FakeNs = 0;
  const TWarmup Settled = WarmUp(Settling, kFakeClock, 2);
  EXPECT_TRUE(Settled.Settled);
  EXPECT_EQ(Settled.Last, Level(100));
  EXPECT_NEAR(Settled.Seconds, 0.5, 1e-9);

  // A machine that never settles: the bound ends it.
  double Ns = 100;
  const auto Drifting = [&] {
    FakeNs += 100'000'000;
    Ns *= 1.2;
    return Level(Ns);
  };
  FakeNs = 0;
  const TWarmup Unsettled = WarmUp(Drifting, kFakeClock, 0.5);
  EXPECT_FALSE(Unsettled.Settled);
  EXPECT_NEAR(Unsettled.Seconds, 0.5, 0.1 + 1e-9);
}

// A CPU that was idle runs steadily slow, then speeds up: its first two
// timings agree, so the first process also waits for a spell in which no
// probe gets faster.
TEST(ProbesTest, TheFirstProcessWarmsUpUntilNoProbeGetsFaster) {
  // 0.1 s a timing.
  const std::vector<double> SpeedsUp{190, 190, 105, 100};  // faster at 0.3 s
  const std::vector<double> SlowForGood{190};
  struct TCase {
    const char* Name;
    const std::vector<double>* Seen;
    double SteadySeconds;
    double MaxSeconds;
    bool Settled;
    double Seconds;
    double Last;
  };
  const TCase Cases[] = {
      {"two timings that agree", &SpeedsUp, 0, 2, true, 0.2, 190},
      {"steady after speeding up", &SpeedsUp, 0.3, 2, true, 0.6, 100},
      {"out of time while speeding up", &SpeedsUp, 0.3, 0.45, false, 0.5, 100},
      // A machine slow for good does not hold the run back past the spell.
      {"slow for good", &SlowForGood, 0.3, 2, true, 0.4, 190},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::size_t Next = 0;
    const auto Timing = [&] {
      FakeNs += 100'000'000;
      return Level((*Case.Seen)[std::min(Next++, Case.Seen->size() - 1)]);
    };
    FakeNs = 0;
    const TWarmup Warmup = WarmUp(Timing, kFakeClock, Case.MaxSeconds, Case.SteadySeconds);
    EXPECT_EQ(Warmup.Settled, Case.Settled);
    EXPECT_NEAR(Warmup.Seconds, Case.Seconds, 1e-9);
    EXPECT_EQ(Warmup.Last, Level(Case.Last));
  }
}

// Each timing is held against the run's usual speed, each probe's median.
TEST(ProbesTest, AChangeOfTheMachineIsASpanFromTheLastAgreeingTiming) {
  struct TCase {
    const char* Name;
    std::vector<TProbeSample> Samples;
    std::vector<TMachineChange> Expected;
  };
  const TCase Cases[] = {
      {"steady within the noise",
       {{0, Level(100)},
        {1, Times(106, 106, 103)},
        {2, Times(94, 94, 97)},
        {3, Times(114, 109, 101)}},
       {}},
      {"slower for a while",
       {{0, Level(100)}, {1, Level(100)}, {2, Level(130)}, {3, Level(130)}, {4, Level(100)}},
       {{1, 4, 30}}},
      // Measured from its first timing, the rest of the run would have
      // read 23% faster.
      {"the first timing caught in a slow moment",
       {{0, Level(130)}, {1, Level(100)}, {2, Level(100)}, {3, Level(100)}},
       {{0, 1, 30}}},
      // One probe 60% slower is the three's geometric mean, about 17%.
      {"one probe alone jumps",
       {{0, Level(100)}, {1, Times(100, 160, 100)}, {2, Level(100)}},
       {{0, 2, (std::cbrt(1.6) - 1) * 100}}},
      // Each probe has its own threshold: the chain's is the tightest.
      {"the chain alone just beyond its threshold",
       {{0, Level(100)}, {1, Times(100, 100, 109)}, {2, Level(100)}},
       {{0, 2, (std::cbrt(1.09) - 1) * 100}}},
      {"faster to the end",
       {{0, Level(100)}, {5, Level(100)}, {6, Level(80)}, {9, Level(80)}},
       {{5, 9, -20}}},
      // Probes short enough to slip between another process's turns on
      // the CPU: the thread's time off the CPU tells.
      {"the CPU shared for a while",
       {{0, Level(100)}, {1, Level(101), 2}, {2, Level(102), 50}, {3, Level(100), 0}},
       {{1, 3, 100}}},
      {"two spells",
       {{0, Level(100)},
        {1, Level(150)},
        {2, Level(100)},
        {3, Level(150)},
        {4, Level(150)},
        {5, Level(100)},
        {6, Level(100)}},
       {{0, 2, 50}, {2, 5, 50}}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::vector<TMachineChange> Changes = MachineChanges(Case.Samples);
    ASSERT_EQ(Changes.size(), Case.Expected.size());
    for (std::size_t i = 0; i < Changes.size(); ++i) {
      EXPECT_EQ(Changes[i].FromSeconds, Case.Expected[i].FromSeconds);
      EXPECT_EQ(Changes[i].ToSeconds, Case.Expected[i].ToSeconds);
      EXPECT_NEAR(Changes[i].Percent, Case.Expected[i].Percent, 1e-9);
    }
  }
}

TPlan SmallPlan() {
  TPlan Plan;
  Plan.Methods = {"quick", "bubble"};
  Plan.Patterns = {"random"};
  Plan.Sizes = {10, 100, 1000};
  Plan.Policy.Seed = 4;
  Plan.Policy.BudgetSeconds.reset();
  Plan.Policy.MinSamples = 3;
  Plan.Policy.MaxSamples = 3;
  Plan.Policy.CountOperations = false;
  return Plan;
}

TEST(ProbesTest, ARunWhoseProbesJumpWarnsAndMarksTheCellsMeasuredMeanwhile) {
  // Sixteen samples a cell: passes 0 to 5 (one, then three each). The
  // probes are timed after the warm-up (its two timings) and after each
  // pass. A machine slow through the middle passes touches most of every
  // cell's samples; one slow only in the last pass, fewer than a fifth.
  struct TCase {
    const char* Name;
    int SlowFromCall;   // the probe timings from this one on read 40% slower
    int SlowUntilCall;  // and from this one on as before
    bool CellsMarked;
  };
  for (const TCase& Case : {TCase{"slow through the middle passes", 4, 7, true},
                            TCase{"slow in the last pass", 8, 1000, false}}) {
    SCOPED_TRACE(Case.Name);
    int Calls = 0;
    TRunOptions Options;
    Options.MeasuringConditions = false;
    Options.Probe = [&] {
      ++Calls;
      return Level(Calls >= Case.SlowFromCall && Calls < Case.SlowUntilCall ? 140 : 100);
    };
    // The thread's CPU time read as wall time: other tests running beside
    // this one must not count as another process on its CPU.
    static const TLabClock NeverOffCpu{SystemLabClock().Now, SystemLabClock().Now,
                                       SystemLabClock().InvoluntarySwitches};
    Options.Clock = &NeverOffCpu;
    Options.WarmupSteadySeconds = 0;  // the warm-up's two timings, as counted above
    double States = 0;                // each sample's state timing: 1, 2, 3...
    Options.StateProbe = [&] { return ++States; };
    TPlan Plan = SmallPlan();
    Plan.Policy.MinSamples = 16;
    Plan.Policy.MaxSamples = 16;
    const TRunResult Run = RunPlan(Plan, Options);

    ASSERT_TRUE(Run.Probes.has_value());
    const TProbes& Probes = *Run.Probes;
    EXPECT_TRUE(Probes.WarmupSettled);
    ASSERT_GE(Probes.Samples.size(), 7u);  // the baseline and one after each pass
    ASSERT_EQ(Probes.Changes.size(), 1u);
    EXPECT_NEAR(Probes.Changes[0].Percent, 40, 1e-9);
    for (const TCell& Cell : Run.Cells) {
      EXPECT_EQ(Cell.MachineChanged, Case.CellsMarked) << Cell.Method << " " << Cell.N;
      EXPECT_LE(Cell.FromSeconds, Cell.ToSeconds);
    }
    const auto Warned = std::count_if(Run.Warnings.begin(), Run.Warnings.end(), [](const auto& W) {
      return W.Kind == TWarningKind::MachineChanged;
    });
    EXPECT_EQ(Warned, 1);

    // The record keeps all of it.
    const TRunResult Back = ParseRecord(RecordText(Run), "record");
    ASSERT_TRUE(Back.Probes.has_value());
    EXPECT_EQ(Back.Probes->Samples.size(), Probes.Samples.size());
    EXPECT_EQ(Back.Probes->Samples.back().Times, Probes.Samples.back().Times);
    EXPECT_EQ(Back.Probes->Changes.size(), 1u);
    std::set<double> StatesSeen;
    for (std::size_t i = 0; i < Run.Cells.size(); ++i) {
      EXPECT_EQ(Back.Cells[i].MachineChanged, Run.Cells[i].MachineChanged);
      EXPECT_EQ(Back.Cells[i].ToSeconds, Run.Cells[i].ToSeconds);
      ASSERT_EQ(Back.Cells[i].Samples.size(), Run.Cells[i].Samples.size());
      for (std::size_t j = 0; j < Run.Cells[i].Samples.size(); ++j) {
        EXPECT_EQ(Back.Cells[i].Samples[j].StateNs, Run.Cells[i].Samples[j].StateNs);
        StatesSeen.insert(Run.Cells[i].Samples[j].StateNs);
      }
    }
    // One state timing before every sample, none shared, none left out.
    EXPECT_EQ(StatesSeen.size(), static_cast<std::size_t>(States));
    EXPECT_EQ(StatesSeen.count(0), 0u);
  }
}

// The first process of a run times every CPU to choose one; a process that
// takes over measures on the CPU it is given, and the run keeps the first
// one's figures, so timing them again would only delay it.
TEST(ProbesTest, OnlyTheRunsFirstProcessTimesEveryCpu) {
  const std::vector<int> Cpus = MeasuringCpus();
  if (Cpus.size() < 2)
    GTEST_SKIP() << "one CPU: there is nothing to compare";
  for (const int32_t Process : {0, 1}) {
    SCOPED_TRACE(Process);
    TRunOptions Options;
    Options.Probe = [] { return Level(100); };
    Options.Cpu = Cpus.back();
    Options.Process = Process;
    Options.WarmupSeconds = 0;
    const TRunResult Run = RunPlan(SmallPlan(), Options);
    ASSERT_TRUE(Run.Probes.has_value());
    EXPECT_EQ(Run.Probes->Cpus.size(), Process == 0 ? Cpus.size() : 0u);
    EXPECT_EQ(Run.Probes->Cpu, Cpus.back());
  }
}

// A fresh process reads slow at first. The run's first process keeps its
// warm-up's last timing as the run's baseline; a process that takes over
// keeps only the timings it took while it measured.
TEST(ProbesTest, AProcessThatTakesOverKeepsItsWarmUpOutOfTheRunsTimings) {
  for (const int32_t Process : {0, 1}) {
    SCOPED_TRACE(Process);
    int Calls = 0;
    TRunOptions Options;
    Options.MeasuringConditions = false;
    Options.Probe = [&] { return Level(++Calls <= 2 ? 150 : 100); };  // the warm-up's two
    Options.WarmupSteadySeconds = 0;
    Options.Process = Process;
    Options.FirstPass = Process == 0 ? 0 : 2;
    const TRunResult Run = RunPlan(SmallPlan(), Options);
    ASSERT_TRUE(Run.Probes.has_value());
    ASSERT_FALSE(Run.Probes->Samples.empty());
    EXPECT_EQ(Run.Probes->Samples.front().Times, Level(Process == 0 ? 150 : 100));
    const auto Slow =
        std::count_if(Run.Probes->Samples.begin(), Run.Probes->Samples.end(),
                      [](const TProbeSample& Sample) { return Sample.Times == Level(150); });
    EXPECT_EQ(Slow, Process == 0 ? 1 : 0);
  }
}

TEST(ProbesTest, ARunWithoutProbesHasNoneAndACpuOutsideTheProcessIsRefused) {
  TRunOptions Options;
  Options.MeasuringConditions = false;
  const TRunResult Run = RunPlan(SmallPlan(), Options);
  EXPECT_FALSE(Run.Probes.has_value());
  for (const TCell& Cell : Run.Cells) {
    for (const TSample& Sample : Cell.Samples)
      EXPECT_EQ(Sample.StateNs, 0);
  }
  Options.Cpu = 1 << 20;
  EXPECT_THROW(RunPlan(SmallPlan(), Options), EPlanError);
}

}  // namespace
}  // namespace sortbench::lab
