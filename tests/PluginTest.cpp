// Users' routines as plugins. The program's own routines built as plugins
// count, trace and are judged exactly as the program judges them; the
// examples load, sort and are stable as they are; a table of another
// version is refused; a plugin's wrong result, crash or hang is its fault,
// with the input that shows it saved, and the run goes on. This test
// program is its own worker, as the front ends are.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "lab/analysis/Stability.h"
#include "lab/measure/Conditions.h"
#include "lab/plan/Patterns.h"
#include "lab/plugins/FaultInput.h"
#include "lab/plugins/PluginTrial.h"
#include "lab/plugins/Plugins.h"
#include "lab/record/BuildInfo.h"
#include "lab/record/Record.h"
#include "lab/worker/PlanSession.h"
#include "lab/worker/PluginRequests.h"
#include "lab/worker/WorkerMain.h"
#include "sortbench/plugin.h"
#include "testing/DataFile.h"
#include "tests/TempDir.h"

namespace sortbench::lab {
namespace {

// The name given here is also the end of the plugin's id: twin_insertion is loaded from
// twin_insertion.so and found as plugin:twin_insertion, so the tests can build the path and the id
// from one string.
std::string PluginFile(const std::string& Name) {
  return std::string(SORTBENCH_TEST_PLUGIN_DIR) + "/" + Name + ".so";
}

// N keys below Keys, the same for the same Seed.
std::vector<int32_t> RandomKeys(int32_t N, uint64_t Seed, int32_t Keys) {
  // The generator is local, so each call starts its sequence afresh and one test's keys do not
  // depend on which tests ran before it.
  TSplitMix64 Random(Seed);
  std::vector<int32_t> Values(static_cast<std::size_t>(N));
  for (int32_t& Value : Values)
    Value = Random.Below(Keys);
  return Values;
}

struct TInput {
  const char* Name;
  std::vector<int32_t> Values;
};

// Built once and shared by the tests that compare a plugin with the program's own method. It is
// handed out as const, so a test that sorts in place must copy Values first.
const std::vector<TInput>& Inputs() {
  // The shapes sit where routines tend to differ: nothing to sort, a single key, repeated keys
  // (without which stability could not fail), and both ends of int32_t, where a comparison made by
  // subtracting would overflow.
  static const std::vector<TInput> Shapes{
      {"Empty", {}},
      {"One", {5}},
      {"Two", {2, 1}},
      {"EqualKeys", {3, 1, 3, 1, 2, 3, 1}},
      {"Descending", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"Extremes", {INT_MAX, INT_MIN, 0, INT_MIN, -1, INT_MAX}},
      {"RandomFewKeys", RandomKeys(200, 11, 7)},
  };
  return Shapes;
}

// With no time budget and the least and greatest number of samples both 2, a healthy cell has
// exactly two samples on a fast or a slow machine. The tests' checks for 2 samples rest on this,
// and a later check of the run's seed rests on the 5.
TPlan SmallPlan(std::vector<std::string> Methods, std::vector<int32_t> Sizes) {
  TPlan Plan;
  Plan.Methods = std::move(Methods);
  Plan.Patterns = {"random"};
  Plan.Sizes = std::move(Sizes);
  Plan.Policy.Seed = 5;
  Plan.Policy.BudgetSeconds.reset();
  Plan.Policy.MinSamples = 2;
  Plan.Policy.MaxSamples = 2;
  return Plan;
}

// The six and one plugin, with the plugin's file.
TPlan PlanWithPlugin(const std::string& Name, std::vector<int32_t> Sizes) {
  // The plugin goes last, after the six, so a plan has seven cells for each size: sizes 10 and 100
  // give the 14 cells that the tests below expect, and a single size gives 7.
  std::vector<std::string> Methods = DefaultMethodIds();
  Methods.push_back("plugin:" + Name);
  TPlan Plan = SmallPlan(Methods, std::move(Sizes));
  Plan.Plugins = {{PluginFile(Name), "", ""}};
  return Plan;
}

// Each twin is the same algorithm as a method of the program, reached through the plugin
// interface. Operation counts, trace events and the stability verdict must therefore be equal, not
// merely close; a difference points at the interface and not at the algorithm.
TEST(PluginTest, TheProgramsOwnRoutinesAsPluginsCountAndTraceExactlyAsItself) {
  const std::pair<const char*, const char*> Twins[] = {{"twin_insertion", "straight-insertion"},
                                                       {"twin_selection", "straight-selection"}};
  for (const auto& [Plugin, Own] : Twins) {
    const TPluginInfo Info = LoadPlugin(PluginFile(Plugin));
    // The look-up goes by the id that loading returned, so the plugin must be loaded before this
    // line; the result is dereferenced at once.
    const TLabMethod& Loaded = *FindLabMethod(Info.Id);
    const TLabMethod& Builtin = *FindLabMethod(Own);
    for (const TInput& Input : Inputs()) {
      SCOPED_TRACE(std::string(Plugin) + " on " + Input.Name);
      EXPECT_EQ(Loaded.Count(Input.Values), Builtin.Count(Input.Values));
      const TTrace Mine = RecordPluginTrace(Info.Id, Input.Values);
      const TTrace Theirs = RecordTrace(Own, Input.Values);
      EXPECT_EQ(Mine.Totals, Theirs.Totals);
      EXPECT_TRUE(Mine.EndsSorted);
      // The loop below indexes both traces up to the length of the first, so unequal lengths must
      // end the test here. Its own check is an ASSERT too: after one differing event the rest
      // would differ as well, and would be reported one by one.
      ASSERT_EQ(Mine.Events.Size(), Theirs.Events.Size());
      for (int64_t i = 0; i < Mine.Events.Size(); ++i) {
        ASSERT_TRUE(Mine.Events[i] == Theirs.Events[i]) << "event " << i;
      }
      const TStability A = Loaded.Stability(Input.Values);
      const TStability B = Builtin.Stability(Input.Values);
      EXPECT_EQ(A.Stable, B.Stable);
      // Two routines can both be unstable and still show it differently; comparing the
      // counterexamples asks that they fail on the same elements.
      EXPECT_EQ(A.CounterExample, B.CounterExample);
    }
  }
}

// File is both the library's name and the end of its id, Name is the display name the plugin must
// report, and Stable is the verdict the stability check must reach.
struct TExample {
  const char* File;
  const char* Name;
  bool Stable;
};

TEST(PluginTest, ExamplesLoadSortCountAndAreJudgedStableAsTheyAre) {
  // Straight selection is here so that one verdict is negative. Exchanging the first key with the
  // smallest takes 2a 2b 1 to 1 2b 2a, which reverses the equal keys.
  const TExample Examples[] = {{"insertion_sentinel", "Вставки с барьером", true},
                               {"merge_sort", "Слияние (с буфером)", true},
                               {"twin_selection", "twin of straight selection", false}};
  for (const TExample& Example : Examples) {
    SCOPED_TRACE(Example.File);
    const TPluginInfo Info = LoadPlugin(PluginFile(Example.File));
    EXPECT_EQ(Info.Id, std::string("plugin:") + Example.File);
    EXPECT_EQ(Info.Name, Example.Name);
    EXPECT_EQ(Info.Version, kPluginAbiVersion);
    EXPECT_EQ(Info.Checksum, PluginChecksum(PluginFile(Example.File)));
    EXPECT_EQ(LoadPlugin(PluginFile(Example.File)), Info);  // loaded once
    const TLabMethod& Method = *FindLabMethod(Info.Id);
    EXPECT_TRUE(Method.Plugin);
    EXPECT_EQ(Method.Formula, TCountFormula::None);
    for (const int32_t N : {0, 1, 2, 3, 17, 1000}) {
      // Each length has its own seed, 100 + N, and the keys stay below 50, so the 1000 keys must
      // hold many duplicates.
      std::vector<int32_t> Values = RandomKeys(N, 100 + static_cast<uint64_t>(N), 50);
      std::vector<int32_t> Expected = Values;
      std::sort(Expected.begin(), Expected.end());
      // Counting comes before the sort below, which works in place: after it Values would be in
      // order, and the counts would be those of a sorted input.
      const TOperationCounts Counts = Method.Count(Values);  // throws on a wrong output
      // The second argument is the index of the last element, not the length. For N = 0 it is -1,
      // and the routine must then leave the array alone.
      Method.Sort(Values.data(), N - 1);
      EXPECT_EQ(Values, Expected) << "N = " << N;
      // Whatever the method, its output's order needs n-1 comparisons to know.
      EXPECT_GE(Counts.Comparisons, std::max(0, N - 1)) << "N = " << N;
      EXPECT_GE(Counts.Moves, Counts.Stores);
    }
    // One id asked about gives one row, and the size is checked before that row is read.
    const std::vector<TStabilityRow> Rows = CheckStability({Info.Id}, 17);
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].Result.Stable, Example.Stable) << Rows[0].Result.CounterExample;
  }
  // A file that changed since its checksum was taken is refused.
  EXPECT_THROW(LoadPlugin(PluginFile("merge_sort"), std::string(64, '0')), EPluginError);
}

TEST(PluginTest, AClangBuiltExampleLoadsAndRunsInTheProgram) {
  // The build sets this macro to the library's path, or to an empty string when it found no
  // clang++; the test is then skipped instead of failing.
  const std::string File = SORTBENCH_CLANG_PLUGIN;
  if (File.empty()) {
    GTEST_SKIP() << "no clang++ was found when the build was configured";
  }
  // The id and name come from a worker's look at the file, and the same file then goes into a plan
  // that another call runs. At the end the run's plan must show the name and checksum found here.
  const TPluginInfo Info = InspectPluginInWorker(File);
  EXPECT_EQ(Info.Id, "plugin:merge_sort_clang");
  EXPECT_EQ(Info.Name, "Слияние (с буфером)");
  TPlan Plan = SmallPlan({"quick", Info.Id}, {10, 1000});
  Plan.Plugins = {{File, "", ""}};
  const TRunResult Run = RunInWorker(Plan, {});
  EXPECT_TRUE(Run.Faults.empty());
  // Two methods at two sizes make four cells.
  ASSERT_EQ(Run.Cells.size(), 4u);
  for (const TCell& Cell : Run.Cells) {
    EXPECT_EQ(Cell.Samples.size(), 2u) << Cell.Method;
    EXPECT_TRUE(Cell.Counts.has_value()) << Cell.Method;
  }
  ASSERT_EQ(Run.Stability.size(), 2u);
  // Rows follow the plan's methods: quick is row 0 and the plugin row 1.
  EXPECT_TRUE(Run.Stability[1].Result.Stable);
  ASSERT_EQ(Run.Plan.Plugins.size(), 1u);
  EXPECT_EQ(Run.Plan.Plugins[0].Name, Info.Name);
  EXPECT_EQ(Run.Plan.Plugins[0].Checksum, Info.Checksum);
}

// The worker idles while a forked copy of it tries a plugin's sorts; read
// as time other work took from its CPU, that wait made every run with a
// plugin warn that the machine had slowed by about 1000%.
TEST(PluginTest, WaitingOnAPluginsTrialsIsNotTakenForOtherWorkOnTheCpu) {
  // Straight insertion makes about N * N / 4 comparisons on random keys, some 2.25 million for
  // 3000 keys, so that the worker has a real wait while the trials run.
  TPlan Plan = SmallPlan({"quick", "plugin:twin_insertion"}, {3000});
  Plan.Plugins = {{PluginFile("twin_insertion"), "", ""}};
  const TRunResult Run = RunInWorker(Plan, {});
  ASSERT_TRUE(Run.Probes.has_value());
  // Without samples the loop below would check nothing and the test would pass for no reason.
  ASSERT_GE(Run.Probes->Samples.size(), 2u);
  for (const TProbeSample& Sample : Run.Probes->Samples)
    EXPECT_LT(Sample.OffCpuPercent, 50) << "the timing at " << Sample.AtSeconds << " s";
}

TEST(PluginTest, WhatIsNoUsablePluginIsRefusedNamingTheFile) {
  const test::TTempDir Dir;
  const std::string Text = Dir.File("notes.so");
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before a worker tries to load it.
  std::ofstream(Text) << "not a library\n";
  // Each case pairs a path with pieces that must all appear in the message. The path itself is
  // always the first of them, so that a user with several plugins can tell which one was refused.
  const std::pair<std::string, std::vector<std::string>> Cases[] = {
      {PluginFile("wrong_version"),
       {PluginFile("wrong_version"), "plugin table version 99",
        "this program understands version 1"}},
      {Text, {Text, "cannot be loaded"}},
      {Dir.File("missing.so"), {Dir.File("missing.so"), "cannot read"}},
      {PluginFile("reversed_name"),
       {PluginFile("reversed_name"), "its display name", "U+202E, a bidirectional control"}},
  };
  for (const auto& [File, Says] : Cases) {
    try {
      InspectPluginInWorker(File);
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test as well, so a refusal must be an EPluginError.
      ADD_FAILURE() << File << " was taken for a plugin";
    } catch (const EPluginError& Error) {
      for (const std::string& Part : Says) {
        EXPECT_NE(std::string(Error.what()).find(Part), std::string::npos) << Error.what();
      }
    }
  }
}

TEST(PluginTest, APlanNamesAPluginsMethodOnlyWithItsFile) {
  // No file of this name is loaded here: the plan alone makes the name valid.
  TPlan Plan = SmallPlan({"quick", "plugin:nowhere"}, {10});
  // The id has the form of a plugin's, but no file in the plan provides it.
  EXPECT_THROW(ValidatePlan(Plan), EPlanError);
  Plan.Plugins = {{"/one/nowhere.so", "", ""}};
  EXPECT_NO_THROW(ValidatePlan(Plan));
  EXPECT_THROW(RunPlan(Plan), EPlanError);  // only where it is loaded
  // The id comes from the file's name without its folder or extension, so /one/nowhere.so and
  // /other/nowhere.so both give plugin:nowhere, and the plan's method could mean either.
  Plan.Plugins.push_back({"/other/nowhere.so", "", ""});
  EXPECT_THROW(ValidatePlan(Plan), EPlanError);  // two plugins of one id
}

// FirstFaultyN is one of the plan's two sizes. At 100 the plugin still has a healthy cell at 10;
// at 10 it has none.
struct TFaultCase {
  const char* Plugin;
  TFaultKind Kind;
  int32_t FirstFaultyN;  // the plugin sorts below it
};

// Each plugin fails in its own way among six healthy methods. The run must report one fault, mark
// the plugin's cells from that size on, leave the six untouched, and save an input on which the
// same kind of fault can be had again.
TEST(PluginTest, APluginsFaultIsItsOwnWithItsInputSavedAndTheRunGoesOn) {
  const TFaultCase Cases[] = {{"lose_element", TFaultKind::WrongResult, 10},
                              {"crash_on_large", TFaultKind::Crash, 100},
                              {"endless", TFaultKind::Hang, 100}};
  for (const TFaultCase& Case : Cases) {
    SCOPED_TRACE(Case.Plugin);
    const test::TTempDir Dir;
    const std::string Id = std::string("plugin:") + Case.Plugin;
    TWorkerOptions Options;
    // The saved input goes into this case's own temporary folder, where its place can be checked
    // and where no other case writes.
    Options.FaultFolder = Dir.Path().string();
    const TRunResult Run = RunInWorker(PlanWithPlugin(Case.Plugin, {10, 100}), Options);

    // One fault even when two cells carry it: lose_element fails at 10, and its cell at 100 then
    // shows the same fault instead of a second one.
    ASSERT_EQ(Run.Faults.size(), 1u);
    const TFault& Fault = Run.Faults[0];
    EXPECT_EQ(Fault.Method, Id);
    EXPECT_EQ(Fault.Kind, Case.Kind) << Fault.Detail;
    EXPECT_EQ(Fault.Where, "random/" + std::to_string(Case.FirstFaultyN));
    ASSERT_EQ(Run.Cells.size(), 14u);  // the six and the plugin, at two sizes
    for (const TCell& Cell : Run.Cells) {
      if (Cell.MethodId != Id) {
        EXPECT_EQ(Cell.Samples.size(), 2u) << Cell.Method;
        EXPECT_FALSE(Cell.Fault) << Cell.Method;
      } else if (Cell.N < Case.FirstFaultyN) {
        // Begun before the fault: it keeps what it took, with no fault.
        EXPECT_GE(Cell.Samples.size(), 1u);
        EXPECT_FALSE(Cell.Fault);
      } else {
        // The optional is dereferenced on the next line, so an absent fault must stop the test
        // here.
        ASSERT_TRUE(Cell.Fault) << Cell.N;
        EXPECT_EQ(*Cell.Fault, Fault);
        EXPECT_TRUE(Cell.Samples.empty());
      }
    }
    EXPECT_EQ(Run.Stability.size(), 6u);  // the six; a faulty plugin is not judged

    // The input is a data file in the folder asked for, and it fails again.
    EXPECT_EQ(std::filesystem::path(Fault.InputFile).parent_path(), Dir.Path());
    // The saved file is read back and put through the same kind of trial that the worker made,
    // with a copy sorted by std::sort as the reference that tells a wrong result from a right one.
    IntArray Input;
    LoadArrayFromFile(Fault.InputFile, Input);
    ASSERT_EQ(Input.size(), static_cast<std::size_t>(Case.FirstFaultyN));
    IntArray Sorted = Input;
    std::sort(Sorted.begin(), Sorted.end());
    // So far only the worker had loaded this plugin. The look-up below is made in this process,
    // which must load it for itself.
    LoadPlugin(PluginFile(Case.Plugin));
    const std::optional<TTrialFault> Again =
        TrialSorts(*FindLabMethod(Id), {Input.data()}, {Sorted.data()}, Input.size(),
                   PluginTimeLimitSeconds(0));
    // The trial hands back a crash or a hang as a value, so this process outlives it and can
    // compare the kind of fault.
    ASSERT_TRUE(Again.has_value());
    EXPECT_EQ(Again->Kind, Case.Kind);

    // The record keeps the plugin and its faults.
    const TRunResult Back = ParseRecord(RecordText(Run), "record");
    EXPECT_EQ(Back.Faults, Run.Faults);
    EXPECT_EQ(Back.Plan.Plugins, Run.Plan.Plugins);
    // The loop goes by the run's cells and indexes the parsed ones, so the sizes must agree first.
    ASSERT_EQ(Back.Cells.size(), Run.Cells.size());
    for (std::size_t i = 0; i < Run.Cells.size(); ++i)
      EXPECT_EQ(Back.Cells[i].Fault, Run.Cells[i].Fault);
    ASSERT_EQ(Run.Plan.Plugins.size(), 1u);
    EXPECT_EQ(Run.Plan.Plugins[0].Checksum, PluginChecksum(PluginFile(Case.Plugin)));
    EXPECT_FALSE(Run.Plan.Plugins[0].Name.empty());
  }
}

// Notes each cell as the run reports it, in the form method/N, so that a test can tell what an
// observer saw from what the result holds at the end.
struct TRecorder : TRunObserver {
  std::vector<std::string> Cells;
  void OnCell(const TCell& Cell) override {
    Cells.push_back(Cell.Method + "/" + std::to_string(Cell.N));
  }
};

// Saves the same input twice in a folder where the first name is already taken by a link. Neither
// save may reuse a name, and the file the link points to must keep its text.
TEST(PluginTest, AFaultInputIsAlwaysANewFileAndNeverWritesThroughALink) {
  const test::TTempDir Faults, Elsewhere;
  const std::string Precious = Elsewhere.File("precious.txt");
  std::ofstream(Precious) << "keep me\n";
  // A name planted in the fault folder, pointing outside it.
  std::filesystem::create_symlink(Precious, Faults.File("crash-random-3-fault.dat"));
  const std::vector<int32_t> Values{3, 1, 2};
  const std::string Folder = Faults.Path().string();
  const std::string First = SaveFaultInput(Folder, "plugin:crash", "random", Values);
  const std::string Second = SaveFaultInput(Folder, "plugin:crash", "random", Values);
  // The name is made of the method, the pattern and the number of values, and a number is added
  // when it is taken. The link holds crash-random-3-fault.dat, so the first save gets -2, and the
  // second gets -3 although its values are the same.
  EXPECT_EQ(First, Faults.File("crash-random-3-fault-2.dat"));
  EXPECT_EQ(Second, Faults.File("crash-random-3-fault-3.dat"));
  std::ifstream Kept(Precious);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Kept), {}), "keep me\n");
  for (const std::string& Path : {First, Second}) {
    IntArray Back;
    LoadArrayFromFile(Path, Back);
    EXPECT_EQ(Back, IntArray(Values.begin(), Values.end())) << Path;
  }
  // No temporary file is left beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Faults.Path()), {}), 3);
  // A missing folder is an error for the caller; it is not created.
  EXPECT_THROW(SaveFaultInput(Faults.File("no-such-folder"), "plugin:crash", "random", Values),
               std::runtime_error);
}

// These plugins sort properly in a forked copy and fail in the process that loaded them, so the
// trials pass and the worker itself is lost while measuring. The run must blame the plugin, go on
// in a new worker, and still return one whole result.
TEST(PluginTest, AWorkerThatDiesOrHangsInAPluginIsThatPluginsFaultAndANewOneGoesOn) {
  const std::pair<const char*, TFaultKind> Cases[] = {{"crash_in_place", TFaultKind::Crash},
                                                      {"hang_in_place", TFaultKind::Hang}};
  for (const auto& [Plugin, Kind] : Cases) {
    SCOPED_TRACE(Plugin);
    const test::TTempDir Dir;
    const std::string Id = std::string("plugin:") + Plugin;
    TWorkerOptions Options;
    Options.FaultFolder = Dir.Path().string();
    TRecorder Recorder;
    const TPlan Plan = PlanWithPlugin(Plugin, {10, 100});
    const TRunResult Run = RunInWorker(Plan, Options, &Recorder);

    ASSERT_EQ(Run.Faults.size(), 1u);
    const TFault& Fault = Run.Faults[0];
    EXPECT_EQ(Fault.Method, Id);
    EXPECT_EQ(Fault.Kind, Kind) << Fault.Detail;
    // Sizes run from small to large, so the fault comes at 10, the plugin's first cell. Its cell
    // at 100 is given the same fault without being measured.
    EXPECT_EQ(Fault.Where, "random/10");
    // Its fault does not recur in a forked copy: the file holds the sample's first input.
    EXPECT_NE(Fault.Detail.find("did not recur"), std::string::npos) << Fault.Detail;
    IntArray Input;
    LoadArrayFromFile(Fault.InputFile, Input);
    EXPECT_EQ(Input.size(), 10u);

    // Every cell of the plan, in the plan's order, the six's measured.
    ASSERT_EQ(Run.Cells.size(), 14u);
    std::vector<std::string> Order;  // sizes ascending, methods as planned
    for (const int32_t N : Plan.Sizes) {
      for (const std::string& Method : EntryNames(Plan.Methods))
        Order.push_back(Method + "/" + std::to_string(N));
    }
    // Order has one entry for each method at each size, seven times two, the same 14 just required
    // of Cells, so the index stays within both.
    for (std::size_t i = 0; i < Run.Cells.size(); ++i) {
      const TCell& Cell = Run.Cells[i];
      EXPECT_EQ(Cell.Method + "/" + std::to_string(Cell.N), Order[i]);
      if (Cell.MethodId == Id) {
        ASSERT_TRUE(Cell.Fault);
        EXPECT_EQ(*Cell.Fault, Fault);
      } else {
        EXPECT_EQ(Cell.Samples.size(), 2u) << Cell.Method;
      }
    }
    // As many reports as cells: the change of workers neither loses a cell for the observer nor
    // reports one twice.
    EXPECT_EQ(Recorder.Cells.size(), 14u);
    // The seed is still the plan's own after the change of worker.
    EXPECT_EQ(Run.Seed, 5u);
    EXPECT_EQ(Run.Stability.size(), 6u);
    EXPECT_EQ(Run.Plan.Plugins.at(0).Name, "fails where it was loaded");
  }
}

TEST(PluginTest, APluginThatHangsOrCrashesAsItLoadsIsItsFaultAndTheRunGoesOn) {
  const std::pair<const char*, TFaultKind> Cases[] = {{"hang_loading", TFaultKind::Hang},
                                                      {"crash_loading", TFaultKind::Crash}};
  for (const auto& [Plugin, Kind] : Cases) {
    SCOPED_TRACE(Plugin);
    const std::string Id = std::string("plugin:") + Plugin;
    TWorkerOptions Options;
    // A plugin that hangs while loading is waited for until the limit runs out, so the limit sets
    // how long this test takes.
    Options.PluginLoadLimitSeconds = 1;  // the program's is 20 s
    const TRunResult Run = RunInWorker(PlanWithPlugin(Plugin, {10}), Options);
    ASSERT_EQ(Run.Faults.size(), 1u);
    const TFault& Fault = Run.Faults[0];
    EXPECT_EQ(Fault.Method, Id);
    // No cell had been reached, so the place is the word loading instead of a pattern and a size.
    EXPECT_EQ(Fault.Where, "loading");
    EXPECT_EQ(Fault.Kind, Kind) << Fault.Detail;
    // A sanitizer's handler turns the crash's signal into an exit status.
    EXPECT_NE(
        Fault.Detail.find(Kind == TFaultKind::Hang ? "still loading after 1 s"
                                                   : "the worker ended while loading it with "),
        std::string::npos)
        << Fault.Detail;
    ASSERT_EQ(Run.Cells.size(), 7u);
    for (const TCell& Cell : Run.Cells) {
      if (Cell.MethodId == Id)
        EXPECT_TRUE(Cell.Fault.has_value());
      else
        EXPECT_EQ(Cell.Samples.size(), 2u) << Cell.Method;
    }
    // A run that lost a plugin in this way is still complete: each of the plugin's cells has its
    // fault as its outcome.
    EXPECT_FALSE(Run.Partial);
  }
}

// A runaway allocation fails in the routine, as its own fault, instead of
// taking the machine: the routine sorts only under both limits.
TEST(PluginTest, APluginRunsWithItsAddressSpaceLimitedAndNoCoreFile) {
  if (!ThisBuild().Sanitizers.empty())
    GTEST_SKIP() << "the sanitizers reserve far more address space than they use: no limit";
  const TRunResult Run = RunInWorker(PlanWithPlugin("checks_limits", {10, 100}), {});
  // The message is evaluated only when the check fails, so front() is never called on the empty
  // vector that a good run gives.
  EXPECT_TRUE(Run.Faults.empty()) << Run.Faults.front().Detail;
  for (const TCell& Cell : Run.Cells)
    EXPECT_EQ(Cell.Samples.size(), 2u) << Cell.Method;
}

// The first plugin makes an extra process, the second writes into the stream between the worker
// and this program. The six must be measured in full either way, and only the second has a fault
// to show.
TEST(PluginTest, APluginThatForksOrWritesIntoTheChannelCostsAtMostItsOwnCells) {
  struct TCase {
    const char* Plugin;
    bool Faulty;  // the copy a fork makes ends at once: forking is no fault
  };
  const TCase Cases[] = {{"forks_once", false}, {"garbles_channel", true}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Plugin);
    const test::TTempDir Dir;
    const std::string Id = std::string("plugin:") + Case.Plugin;
    TWorkerOptions Options;
    Options.FaultFolder = Dir.Path().string();
    const TRunResult Run = RunInWorker(PlanWithPlugin(Case.Plugin, {10, 100}), Options);

    EXPECT_FALSE(Run.Partial);
    ASSERT_EQ(Run.Cells.size(), 14u);
    for (const TCell& Cell : Run.Cells) {
      // Cells that must be healthy: those of the six in both cases, and the plugin's own when it
      // only forks.
      if (Cell.MethodId != Id || !Case.Faulty) {
        EXPECT_EQ(Cell.Samples.size(), 2u) << Cell.Method << "/" << Cell.N;
        EXPECT_FALSE(Cell.Fault) << Cell.Method << "/" << Cell.N;
      }
    }
    if (!Case.Faulty) {
      EXPECT_TRUE(Run.Faults.empty()) << Run.Faults.at(0).Detail;
      // The six and the plugin: having no fault, it is judged like the others.
      EXPECT_EQ(Run.Stability.size(), 7u);
      continue;
    }
    ASSERT_EQ(Run.Faults.size(), 1u);
    const TFault& Fault = Run.Faults[0];
    EXPECT_EQ(Fault.Method, Id);
    EXPECT_EQ(Fault.Where, "random/10");
    EXPECT_NE(Fault.Detail.find("a line that is not the protocol's"), std::string::npos)
        << Fault.Detail;
    EXPECT_NE(Fault.Detail.find("garbled by the plugin"), std::string::npos) << Fault.Detail;
    // The garbled line came at size 10, yet the cell at 100 must carry the fault too, since the
    // plugin is not run again after it.
    for (const TCell& Cell : Run.Cells) {
      if (Cell.MethodId == Id) {
        ASSERT_TRUE(Cell.Fault) << Cell.N;
        EXPECT_EQ(*Cell.Fault, Fault);
      }
    }
    // The detail may hold whatever the line held: the record still writes and reads.
    EXPECT_EQ(ParseRecord(RecordText(Run), "record").Faults, Run.Faults);
  }
}

// Output from a plugin is no fault. Its cells are measured as usual, and one warning says how much
// was written and that the times include the writing.
TEST(PluginTest, APluginThatPrintsIsMeasuredAndTheRunSaysHowMuchItPrinted) {
  struct TCase {
    int32_t N;
    bool Capped;  // a sort of 1000 prints some 3 MB, past what is kept
  };
  const TCase Cases[] = {{10, false}, {1000, true}};
  const std::string Id = "plugin:prints_compares";
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.N);
    const test::TTempDir Dir;
    TPlan Plan = SmallPlan({DefaultMethodIds().at(0), Id}, {Case.N});
    Plan.Plugins = {{PluginFile("prints_compares"), "", ""}};
    TWorkerOptions Options;
    Options.FaultFolder = Dir.Path().string();
    // The key is method/pattern/N, as in plugin:prints_compares/random/1000, and the value is the
    // number of sorts in a sample. At one sort a sample the output stays small enough for the
    // test.
    Options.FixedBatches = {{Id + "/random/" + std::to_string(Case.N), 1}};  // a few sorts only
    const TRunResult Run = RunInWorker(Plan, Options);

    EXPECT_TRUE(Run.Faults.empty()) << Run.Faults.at(0).Detail;
    ASSERT_EQ(Run.Cells.size(), 2u);
    for (const TCell& Cell : Run.Cells) {
      EXPECT_EQ(Cell.Samples.size(), 2u) << Cell.Method;
      EXPECT_FALSE(Cell.Fault) << Cell.Method;
    }
    std::vector<TWarning> Printed;
    std::copy_if(
        Run.Warnings.begin(), Run.Warnings.end(), std::back_inserter(Printed),
        [](const TWarning& Warning) { return Warning.Kind == TWarningKind::PluginPrinted; });
    // One warning for the plugin, although it printed in more than one sample.
    ASSERT_EQ(Printed.size(), 1u);
    // Every sort of N random keys compares at least N - 1 times.
    EXPECT_GE(Printed[0].Value, Case.N - 1);
    const std::string Text = DescribeWarning(Printed[0]);
    // A search from the end limited to position 0 succeeds only when the text begins with these
    // words.
    EXPECT_EQ(Text.rfind(Id + " wrote ", 0), 0u) << Text;
    EXPECT_NE(Text.find("(first: \"cmp 1 0\")"), std::string::npos) << Text;
    EXPECT_NE(Text.find("its times include the printing"), std::string::npos) << Text;
    // Both sides are truth values, so the phrase must be there when the output passed the limit
    // and must be absent when it did not.
    EXPECT_EQ(Text.find("over 1 MB") != std::string::npos, Case.Capped) << Text;
    if (!Case.Capped) {
      // All of it counted: "wrote 12,345 lines", the count grouped.
      char Lines[32];
      std::snprintf(Lines, sizeof Lines, "%.0f", Printed[0].Value);
      std::string Grouped = Lines;
      // Commas go in from the right, so those still to come keep their places: 12345 has At = 2
      // and becomes 12,345, then At = -1 ends the loop. Stopping at 0 keeps 123456 from starting
      // with a comma, and the signed type lets numbers of one or two digits begin below zero.
      for (auto At = static_cast<std::ptrdiff_t>(Grouped.size()) - 3; At > 0; At -= 3)
        Grouped.insert(static_cast<std::size_t>(At), ",");
      EXPECT_NE(Text.find("wrote " + Grouped + " lines"), std::string::npos) << Text;
    }
    // The warning is kept in the record.
    const TRunResult Read = ParseRecord(RecordText(Run), "record");
    const auto Kept = std::find_if(Read.Warnings.begin(), Read.Warnings.end(), [](const auto& W) {
      return W.Kind == TWarningKind::PluginPrinted;
    });
    // The iterator is dereferenced next, so a warning lost from the record must stop the test
    // here.
    ASSERT_NE(Kept, Read.Warnings.end());
    EXPECT_EQ(DescribeWarning(*Kept), Text);
  }
}

TEST(PluginTest, ATraceInAWorkerIsTheTraceMadeInPlace) {
  // Some 180 000 events: three blocks on the way.
  const std::vector<int32_t> Input = RandomKeys(600, 3, 1000);
  const TPluginInfo Info = LoadPlugin(PluginFile("twin_insertion"));
  const TTrace Here = RecordPluginTrace(Info.Id, Input);
  // This call takes the file and not the id, because the worker has to load the plugin for itself.
  const TTrace There = TracePluginInWorker(PluginFile("twin_insertion"), Input);
  EXPECT_EQ(There.Input, Here.Input);
  EXPECT_EQ(There.Sorted, Here.Sorted);
  EXPECT_EQ(There.Totals, Here.Totals);
  EXPECT_EQ(There.EndsSorted, Here.EndsSorted);
  ASSERT_EQ(There.Events.Size(), Here.Events.Size());
  // Keeps the test honest about its size: with blocks of 65536 events, more than 131072 need at
  // least three. Straight insertion on 600 random keys makes about 600 * 600 / 4 = 90 000
  // comparisons and about as many stores, which is enough.
  ASSERT_GT(Here.Events.Size(), 65536 * 2);
  for (int64_t i = 0; i < Here.Events.Size(); ++i) {
    ASSERT_TRUE(There.Events[i] == Here.Events[i]) << "event " << i;
  }
  // A refusal met in the worker must reach the caller as the same type of exception as a refusal
  // met here.
  EXPECT_THROW(TracePluginInWorker(PluginFile("wrong_version"), Input), EPluginError);
}

enum class TElementComparison { Less, Greater, LessEqual, GreaterEqual, Equal, NotEqual };

// Applies one operator to any type that has it. Called on plain int32_t it gives the expected
// answer, and called on the plugin interface's element types it gives the answer under test.
template <class T>
bool Ask(TElementComparison Kind, const T& A, const T& B) {
  switch (Kind) {
    case TElementComparison::Less:
      return A < B;
    case TElementComparison::Greater:
      return A > B;
    case TElementComparison::LessEqual:
      return A <= B;
    case TElementComparison::GreaterEqual:
      return A >= B;
    case TElementComparison::Equal:
      return A == B;
    case TElementComparison::NotEqual:
      return A != B;
  }
  // The switch returns for each of the six, so only a value outside the enumeration gets here.
  return false;
}

// The compare callbacks' arguments, one event per call.
using TCompareEvent = std::array<int32_t, 6>;

// Context is the test's vector of events, passed through the callbacks. The return is 0 whatever
// the values are, while the comparisons must still come out right, so the answer does not come
// from here.
int32_t RecordCompare(void* Context, int32_t FirstPosition, int32_t FirstHeld, int32_t FirstValue,
                      int32_t SecondPosition, int32_t SecondHeld, int32_t SecondValue) {
  static_cast<std::vector<TCompareEvent>*>(Context)->push_back(
      {FirstPosition, FirstHeld, FirstValue, SecondPosition, SecondHeld, SecondValue});
  return 0;
}

// Fills the store entry of the callbacks; the test that uses it looks at comparisons only.
int32_t IgnoreStore(void*, int32_t, int32_t, int32_t, int32_t, int32_t) {
  return 0;
}

TEST(PluginTest, EachOfTheSixComparisonsOfAPluginsElementsIsOneComparison) {
  namespace P = ::sortbench::plugin;
  struct TCase {
    TElementComparison Kind;
    const char* Written;
    bool TracedSwapped;  // reported as the `<` it amounts to: B < A
  };
  // A > B is B < A, and A <= B is the negation of B < A, so these two are traced with their
  // operands exchanged. A >= B is the negation of A < B and keeps its order, as do == and !=,
  // which are traced as written.
  const TCase Cases[] = {
      {TElementComparison::Less, "<", false},      {TElementComparison::Greater, ">", true},
      {TElementComparison::LessEqual, "<=", true}, {TElementComparison::GreaterEqual, ">=", false},
      {TElementComparison::Equal, "==", false},    {TElementComparison::NotEqual, "!=", false}};
  // One pair in order, one out of order and one equal: between them each of the six operators
  // gives both true and false.
  const std::pair<int32_t, int32_t> Keys[] = {{1, 2}, {2, 1}, {2, 2}};
  for (const TCase& Case : Cases) {
    for (const auto& [A, B] : Keys) {
      SCOPED_TRACE(std::to_string(A) + " " + Case.Written + " " + std::to_string(B));
      const bool Expected = Ask(Case.Kind, A, B);

      P::TCountedElement Counted[] = {P::TCountedElement(A), P::TCountedElement(B)};
      // The counters are static, shared by all counted elements, and the two pointers mark the
      // array that counts as the routine's own. They must be set before the comparison, which is
      // the only thing done until they are read.
      P::TCountedElement::FState = P::TCountingState{Counted, Counted + 2, 0, 0, 0};
      const bool CountedResult = Ask(Case.Kind, Counted[0], Counted[1]);
      const P::TCountingState Seen = P::TCountedElement::FState;
      // The state is copied and then cleared, so that no pointer to this pass's local array
      // remains once the array is gone.
      P::TCountedElement::FState = P::TCountingState{};
      EXPECT_EQ(CountedResult, Expected);
      EXPECT_EQ(Seen.Comparisons, 1);
      // Comparing must not copy an element out or write one back, or a plugin's moves would be
      // overstated.
      EXPECT_EQ(Seen.Stores + Seen.CopiesOut, 0);

      // The tags run against the order of the elements. For the keys 2 and 2, an == that looked at
      // the tags would say false, so a right answer shows that only keys are compared.
      EXPECT_EQ(Ask(Case.Kind, P::TTaggedElement{A, 1}, P::TTaggedElement{B, 0}), Expected);

      // The array's A[0] against a held copy of A[1].
      std::vector<TCompareEvent> Events;
      const sortbench_plugin_trace_callbacks Callbacks{sizeof(sortbench_plugin_trace_callbacks),
                                                       &Events, &RecordCompare, &IgnoreStore};
      P::TTracedElement Traced[] = {P::TTracedElement(A), P::TTracedElement(B)};
      P::TTracedElement::FState = P::TTracingState{Traced, Traced + 2, &Callbacks, false};
      // Copied after the state is set, so that the copy can be known as having come from position
      // 1 of the array. It is expected in the event as held, with that position.
      const P::TTracedElement Held = Traced[1];
      const bool TracedResult = Ask(Case.Kind, Traced[0], Held);
      P::TTracedElement::FState = P::TTracingState{};
      EXPECT_EQ(TracedResult, Expected);
      // An event lists position, held and value for each side. For keys 1 and 2, A < B gives 0, 0,
      // 1 and then 1, 1, 2, while A > B gives 1, 1, 2 and then 0, 0, 1.
      const TCompareEvent Event =
          Case.TracedSwapped ? TCompareEvent{1, 1, B, 0, 0, A} : TCompareEvent{0, 0, A, 1, 1, B};
      ASSERT_EQ(Events.size(), 1u);
      EXPECT_EQ(Events[0], Event);
    }
  }
}

TEST(PluginTest, RoutinesWrittenWithGreaterOrRangesCountAndTraceAsTheProgramsOwn) {
  // Each plugin's algorithm is the program's method's, written otherwise.
  const std::pair<const char*, const char*> Cases[] = {{"greater_insertion", "straight-insertion"},
                                                       {"ranges_sort", "std-sort"},
                                                       {"stable_sort_greater", "std-stable-sort"}};
  for (const auto& [Plugin, Own] : Cases) {
    const TPluginInfo Info = LoadPlugin(PluginFile(Plugin));
    const TLabMethod& Loaded = *FindLabMethod(Info.Id);
    const TLabMethod& Builtin = *FindLabMethod(Own);
    for (const TInput& Input : Inputs()) {
      SCOPED_TRACE(std::string(Plugin) + " on " + Input.Name);
      std::vector<int32_t> Values = Input.Values;
      std::vector<int32_t> Expected = Values;
      std::sort(Expected.begin(), Expected.end());
      // Sorts the local copy; the counts, stability and traces below start again from the
      // untouched input.
      Loaded.Sort(Values.data(), static_cast<int32_t>(Values.size()) - 1);
      EXPECT_EQ(Values, Expected);

      const TOperationCounts Counts = Loaded.Count(Input.Values);
      EXPECT_EQ(Counts, Builtin.Count(Input.Values));
      const TStability A = Loaded.Stability(Input.Values);
      const TStability B = Builtin.Stability(Input.Values);
      EXPECT_EQ(A.Stable, B.Stable);
      EXPECT_EQ(A.CounterExample, B.CounterExample);

      const TTrace Mine = RecordPluginTrace(Info.Id, Input.Values);
      EXPECT_TRUE(Mine.EndsSorted);
      // Counting and tracing are separate runs of the routine, so their totals can be set against
      // each other even where the program has no trace of its own to compare with.
      EXPECT_EQ(Mine.Totals.Comparisons, Counts.Comparisons);
      EXPECT_EQ(Mine.Totals.Stores, Counts.Stores);
      if (Builtin.Trace == nullptr) {
        continue;  // the references are not watched
      }
      const TTrace Theirs = RecordTrace(Own, Input.Values);
      ASSERT_EQ(Mine.Events.Size(), Theirs.Events.Size());
      for (int64_t i = 0; i < Mine.Events.Size(); ++i) {
        ASSERT_TRUE(Mine.Events[i] == Theirs.Events[i]) << "event " << i;
      }
    }
  }
}

}  // namespace
}  // namespace sortbench::lab

int main(int argc, char** argv) {
  // Must come before the test framework starts: a process started as a worker then serves its
  // requests and ends with the worker's exit status, without running any tests. The check of argc
  // keeps argv[1] from being read when no argument was given.
  if (argc >= 2 && std::string(argv[1]) == sortbench::lab::kWorkerArgument) {
    return sortbench::lab::RunWorkerProcess();
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
