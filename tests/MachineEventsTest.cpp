// Machine events under valgrind's simulator: reading callgrind's dumps,
// and whole runs counted twice. This test program is its own worker, as
// the front ends are, so the simulator runs the very routines it links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "lab/measure/Callgrind.h"
#include "lab/record/BuildInfo.h"
#include "lab/worker/EventPass.h"
#include "lab/worker/PlanSession.h"
#include "lab/worker/WorkerMain.h"
#include "platform/Machine.h"
#include "tests/TempDir.h"

namespace sortbench::lab {
namespace {

// The head of a dump as callgrind 3.19 writes one at a client request;
// its cost lines are left out, as the reader skips them.
const char* const kDump =
    "# callgrind format\n"
    "version: 1\n"
    "creator: callgrind-3.19.0\n"
    "pid: 2311\n"
    "cmd:  ./sortbench-cli --lab-worker\n"
    "part: 2\n"
    "\n"
    "desc: I1 cache: 32768 B, 64 B, 8-way associative\n"
    "desc: Timerange: Basic block 339903 - 411497\n"
    "desc: Trigger: Client Request: cell 0\n"
    "\n"
    "positions: line\n"
    "events: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw Bc Bcm Bi Bim\n"
    "summary: 376044 71012 33617 18 26 2 17 5 0 70287 21891 6 5\n"
    "\n"
    "fn=(1110) QuickSort\n"
    "16 4 2\n"
    "totals: 376044 71012 33617 18 26 2 17 5 0 70287 21891 6 5\n";

// An empty collected region: trailing zeros left out, as callgrind does.
const char* const kEmpty =
    "creator: callgrind-3.19.0\n"
    "events: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw Bc Bcm Bi Bim\n"
    "summary: 11 0 7 2 0 0 2\n";

TEST(CallgrindDumpTest, ReadsTheHeaderAndTotals) {
  const TCallgrindDump Dump = ParseCallgrindDump(kDump);
  EXPECT_EQ(Dump.Creator, "callgrind-3.19.0");
  EXPECT_EQ(Dump.Trigger, "Client Request: cell 0");
  EXPECT_EQ(Dump.Totals.at("Ir"), 376044);
  EXPECT_EQ(Dump.Totals.at("Bcm"), 21891);
  const TCallgrindDump Empty = ParseCallgrindDump(kEmpty);
  EXPECT_EQ(Empty.Totals.at("ILmr"), 2);
  EXPECT_EQ(Empty.Totals.at("Bim"), 0);  // left out: zero

  // Over two inputs the empty region's cost comes off twice, never below zero.
  const TMachineEvents Events = EventsFromDump(Dump, Empty, 2);
  EXPECT_EQ(Events.Inputs, 2);
  EXPECT_EQ(Events.Total(TEvent::Instructions), 376044 - 22);
  EXPECT_EQ(Events.Total(TEvent::DataWrites), 33617 - 14);
  EXPECT_EQ(Events.Total(TEvent::L1InstructionMisses), 18 - 4);
  EXPECT_EQ(Events.Total(TEvent::BranchMisses), 21891);
  EXPECT_DOUBLE_EQ(Events.PerSort(TEvent::Instructions), (376044 - 22) / 2.0);
  const TMachineEvents Cold = EventsFromDump(Empty, Dump, 1);
  EXPECT_EQ(Cold.Total(TEvent::Instructions), 0);
}

TEST(CallgrindDumpTest, RefusesWhatItCannotRead) {
  const struct {
    const char* Name;
    std::string Text;
    const char* Expected;
  } Cases[] = {
      {"cut before the totals",
       std::string(kDump).substr(0, std::string(kDump).find("summary:") + 5), "cut short"},
      {"no events line", "summary: 1 2 3\n", "\"events:\""},
      {"a word for a count", "events: Ir Dr\nsummary: 12 x7\n", "not a count: \"x7\""},
      {"more totals than events", "events: Ir\nsummary: 1 2\n", "more totals"},
  };
  for (const auto& Case : Cases) {
    try {
      ParseCallgrindDump(Case.Text);
      ADD_FAILURE() << Case.Name << ": read";
    } catch (const ESimulatorError& Error) {
      EXPECT_NE(std::string(Error.what()).find(Case.Expected), std::string::npos)
          << Case.Name << ": " << Error.what();
    }
  }
  // Events the lab reads but the dump lacks: the simulators were off.
  const TCallgrindDump Plain = ParseCallgrindDump("events: Ir Dr Dw\nsummary: 5 1 1\n");
  try {
    EventsFromDump(Plain, Plain, 1);
    ADD_FAILURE() << "read without the cache simulator's events";
  } catch (const ESimulatorError& Error) {
    EXPECT_NE(std::string(Error.what()).find("I1mr"), std::string::npos) << Error.what();
  }
}

TEST(CallgrindDumpTest, AMissingValgrindNamesItsPackage) {
  const test::TTempDir Empty;
  const char* Saved = std::getenv("PATH");
  const std::string Path = Saved != nullptr ? Saved : "";
  ::setenv("PATH", Empty.Path().c_str(), 1);
  try {
    FindValgrind(Empty.File("valgrind"));
    ADD_FAILURE() << "found a valgrind in an empty folder";
  } catch (const ESimulatorError& Error) {
    EXPECT_NE(std::string(Error.what()).find("apt-get install valgrind"), std::string::npos)
        << Error.what();
  }
  ::setenv("PATH", Path.c_str(), 1);
}

// Quick, bubble and straight insertion on random input at three sizes,
// timed once, counted under the simulator.
TPlan SimulatedPlan() {
  TPlan Plan;
  Plan.Methods = {"quick", "bubble", "straight-insertion"};
  Plan.Patterns = {"random"};
  Plan.Sizes = {100, 300, 1000};
  Plan.Policy.Seed = 11;
  Plan.Policy.BudgetSeconds.reset();
  Plan.Policy.MinSamples = 1;
  Plan.Policy.MaxSamples = 1;
  Plan.Policy.MachineEvents = true;
  return Plan;
}

bool SimulatorMissing(std::string& Why) {
  try {
    CheckSimulator();
    return false;
  } catch (const ESimulatorError& Error) {
    Why = Error.what();
    return true;
  }
}

const TCell& CellOf(const TRunResult& Run, const std::string& Method, int32_t N) {
  for (const TCell& Cell : Run.Cells) {
    if (Cell.Method == Method && Cell.N == N)
      return Cell;
  }
  throw std::logic_error("no cell " + Method + "/" + std::to_string(N));
}

TEST(SimulatorTest, TwoRunsCountTheSameEventsAndTheyFollowTheCounts) {
  std::string Why;
  if (SimulatorMissing(Why))
    GTEST_SKIP() << Why;
  const TRunResult First = RunInWorker(SimulatedPlan(), {});
  const TRunResult Second = RunInWorker(SimulatedPlan(), {});
  ASSERT_TRUE(First.Simulator.has_value());
  // Where the machine offers no hardware counters the run says so, once, naming why.
  const std::optional<std::string> Missing = platform::HardwareCountersMissing();
  const auto Said = std::count_if(First.Warnings.begin(), First.Warnings.end(), [&](const auto& W) {
    return W.Kind == TWarningKind::NoHardwareCounters && Missing && W.Detail == *Missing;
  });
  EXPECT_EQ(Said, Missing ? 1 : 0);
  if (Missing) {
    EXPECT_EQ(Missing->rfind("perf_event_open: ", 0), 0u) << *Missing;
  }
  EXPECT_EQ(First.Simulator->Version.rfind("callgrind-", 0), 0u) << First.Simulator->Version;
  EXPECT_EQ(First.Simulator->LL, SimulatorGeometry().LL);
  ASSERT_EQ(First.Cells.size(), Second.Cells.size());
  for (std::size_t i = 0; i < First.Cells.size(); ++i) {
    const TCell& Cell = First.Cells[i];
    ASSERT_TRUE(Cell.Events.has_value()) << Cell.Method << " " << Cell.N << ": " << Cell.EventsNote;
    EXPECT_EQ(Cell.Events, Second.Cells[i].Events) << Cell.Method << " " << Cell.N;
    EXPECT_GT(Cell.Events->Total(TEvent::Instructions), Cell.N) << Cell.Method;
  }

  // Each quadratic method's conditional branches follow its comparisons,
  // and its data writes its stores, as a C + b N: a and b from two sizes,
  // checked at the third. The constants depend on how the loops compiled.
  for (const char* Method : {"bubble", "straight-insertion"}) {
    const auto Relation = [&](TEvent Event, auto Work) {
      const auto Point = [&](int32_t N) {
        const TCell& Cell = CellOf(First, Method, N);
        return std::pair(static_cast<double>(Work(*Cell.Counts)),
                         Cell.Events->PerSort(Event));
      };
      const auto [W1, E1] = Point(100);
      const auto [W3, E3] = Point(1000);
      // E = a W + b N at N = 100 and N = 1000.
      const double A = (E3 - 10 * E1) / (W3 - 10 * W1);
      const double B = (E1 - A * W1) / 100;
      const auto [W2, E2] = Point(300);
      EXPECT_NEAR(A * W2 + B * 300, E2, 0.01 * E2)
          << Method << ": event " << static_cast<int>(Event) << " = " << A << " W + " << B << " N";
    };
    ASSERT_TRUE(CellOf(First, Method, 300).Counts.has_value());
    Relation(TEvent::Branches, [](const TCellCounts& Counts) { return Counts.Counts.Comparisons; });
    Relation(TEvent::DataWrites, [](const TCellCounts& Counts) { return Counts.Counts.Stores; });
  }
}

TEST(SimulatorTest, APluginIsCountedAsTheProgramsOwnRoutinesAre) {
  std::string Why;
  if (SimulatorMissing(Why))
    GTEST_SKIP() << Why;
  TPlan Plan = SimulatedPlan();
  const std::string File = std::string(SORTBENCH_TEST_PLUGIN_DIR) + "/merge_sort.so";
  Plan.Methods = {"quick", PluginMethodId(File)};
  Plan.Plugins = {{File, "", ""}};
  Plan.Sizes = {100};
  const TRunResult Run = RunInWorker(Plan, {});
  const TRunResult Again = RunInWorker(Plan, {});
  ASSERT_EQ(Run.Cells.size(), 2u);
  for (std::size_t i = 0; i < Run.Cells.size(); ++i) {
    const TCell& Cell = Run.Cells[i];
    ASSERT_TRUE(Cell.Events.has_value()) << Cell.Method << ": " << Cell.EventsNote;
    EXPECT_GT(Cell.Events->Total(TEvent::Instructions), 100) << Cell.Method;
    // Loading the library leaves nothing that moves the counts.
    EXPECT_EQ(Cell.Events, Again.Cells[i].Events) << Cell.Method;
  }
}

// Stops as soon as the simulator's pass has begun.
struct TStopAtEvents : TRunObserver {
  TStopToken Stop;
  bool Seen = false;
  void OnProgress(const TProgress& Now) override {
    if (!Now.Phase.empty()) {
      Seen = true;
      Stop.Request();
    }
  }
};

TEST(SimulatorTest, AStopDuringThePassEndsItAtOnceAndKeepsTheTimedCells) {
  std::string Why;
  if (SimulatorMissing(Why))
    GTEST_SKIP() << Why;
  TPlan Plan = SimulatedPlan();
  Plan.Methods = {"bubble", "quick"};
  Plan.Sizes = {4000};  // a bubble sort of seconds under the simulator
  TStopAtEvents Observer;
  TPlanSession Session(Plan, {}, &Observer, &Observer.Stop);
  while (!Session.Done())
    Session.Pump(TWorkerChannel::kPollMilliseconds);
  ASSERT_TRUE(Observer.Seen);
  const TRunResult Run = Session.TakeResult();
  EXPECT_TRUE(Run.Partial);
  ASSERT_EQ(Run.Cells.size(), 2u);
  for (const TCell& Cell : Run.Cells) {
    EXPECT_GT(Cell.Stats.Count, 0) << Cell.Method;  // the timed samples are kept
    EXPECT_FALSE(Cell.Events.has_value()) << Cell.Method;
    EXPECT_EQ(Cell.EventsNote, "not counted: the run was stopped") << Cell.Method;
  }
  EXPECT_EQ(Session.WorkerPid(), 0);
}

TEST(SimulatorTest, ABudgetLeavesTheDearestCellsUncountedWithTheirPrediction) {
  std::string Why;
  if (SimulatorMissing(Why))
    GTEST_SKIP() << Why;
  TRunResult Run;
  Run.Plan = SimulatedPlan();
  Run.Seed = 11;
  for (const auto& [Method, Median] : {std::pair("quick", 1e3), std::pair("bubble", 1e9)}) {
    TCell Cell;
    Cell.Method = Cell.MethodId = Method;
    Cell.Pattern = "random";
    Cell.N = 100;
    Cell.Stats.Count = 1;
    Cell.Stats.Median = Median;  // bubble: a second a sort, far beyond the budget
    Run.Cells.push_back(Cell);
  }
  TEventPass Pass(Run, {}, 5.0);
  while (!Pass.Done())
    Pass.Pump(TWorkerChannel::kPollMilliseconds);
  Pass.ApplyTo(Run);
  EXPECT_TRUE(Run.Cells[0].Events.has_value()) << Run.Cells[0].EventsNote;
  EXPECT_FALSE(Run.Cells[1].Events.has_value());
  EXPECT_EQ(Run.Cells[1].EventsNote.rfind("left uncounted: predicted 240 s", 0), 0u)
      << Run.Cells[1].EventsNote;
}

}  // namespace
}  // namespace sortbench::lab

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == sortbench::lab::kWorkerArgument)
    return sortbench::lab::RunWorkerProcess();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
