/*
 * Runs a plan in a worker process and carries on when a plugin crashes or hangs it. RunInWorker
 * repeats RunAttempt until there is a result, a stop or no method left. After a plugin's fault it
 * has the sample tried again, marks the plugin's unfinished cells, takes the plugin out of the
 * plan and starts another worker with less budget. Finished cells gather in Kept and their keys in
 * SkipCells; a final result is merged with them, put in plan order, and has its growth and cell
 * warnings computed anew.
 */
#include "lab/worker/PlanInWorker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "lab/analysis/Growth.h"
#include "lab/measure/Clock.h"
#include "lab/measure/Conditions.h"
#include "lab/plan/Patterns.h"
#include "lab/plugins/Plugins.h"
#include "lab/record/BuildInfo.h"
#include "lab/worker/PlanMessages.h"
#include "lab/worker/PluginRequests.h"

namespace sortbench::lab {
namespace {

// A worker that takes over after a plugin's fault gets at least this much
// of the budget, so its plan stays valid.
constexpr double kMinimumBudgetLeftSeconds = 0.001;

double SecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// What one worker of a plan did before it ended.
struct TAttempt {
  // Set only when the worker sent its result line; without it, Cells is what remains of its work.
  std::optional<TRunResult> Result;
  std::vector<TCell> Cells;
  std::optional<TProgress> Last;  // the last progress line
  bool Stopped = false;
  bool Hung = false;   // ended by us: no line within a plugin sample's limit
  std::string Ending;  // how it ended, with the end of its standard error
  double Seconds = 0;
};

// Progress of a worker that took over: its time and cells come after those
// of the workers before it.
struct TShift {
  // Added to the progress shown to the observer: with 5 cells from earlier workers, 3 of 7 is
  // shown as 8 of 12.
  double Seconds = 0;
  int32_t Cells = 0;
};

// Follows one worker from its request to its end. A stop, a hang and a death are returned in the
// attempt for the caller to judge.
TAttempt RunAttempt(const TPlan& Plan, const TRunOptions& Request, const TWorkerOptions& Options,
                    TRunObserver* Observer, const TStopToken* Stop, const TShift& Shift) {
  const auto Started = std::chrono::steady_clock::now();
  TWorkerChannel Worker(PlanRequestLine(Plan, Request), Options);
  TAttempt Attempt;
  // While a plugin's sample runs in the worker: when it is taken for hung;
  // the far future otherwise.
  constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point Deadline = kNoDeadline;
  std::string Line;
  while (Worker.OutputOpen()) {
    // Asked at each turn, before waiting for output, so a stop does not depend on the worker
    // writing anything.
    if (Stop != nullptr && Stop->Requested()) {
      Worker.Kill();
      Worker.Wait();
      Attempt.Stopped = true;
      Attempt.Seconds = SecondsSince(Started);
      return Attempt;
    }
    // Passing the deadline means no whole line has come since the plugin's sample was announced;
    // the process is killed, as a routine that hangs cannot be asked to return.
    if (Deadline != kNoDeadline && std::chrono::steady_clock::now() > Deadline) {
      Worker.Kill();
      Attempt.Hung = true;
      Attempt.Ending = Worker.Ending(false);
      Attempt.Seconds = SecondsSince(Started);
      return Attempt;
    }
    // Back to the top, where the stop and the deadline are looked at again.
    if (!Worker.WaitForOutput()) {
      continue;
    }
    while (Worker.NextLine(Line)) {
      TPlanMessage Message = ParsePlanMessage(Line);
      // A line shows that the worker has moved on, so the old deadline falls. Only a progress line
      // with a plugin limit sets a new one.
      Deadline = kNoDeadline;
      switch (Message.Kind) {
        case TPlanMessage::TKind::Progress:
          if (Message.Progress.PluginLimitSeconds) {
            // The limit is in fractional seconds while the clock counts in whole ticks, so the
            // conversion has to be explicit.
            Deadline = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(*Message.Progress.PluginLimitSeconds));
          }
          // Kept unshifted: if the worker dies, this names the sample it was in.
          Attempt.Last = Message.Progress;
          if (Observer != nullptr) {
            TProgress Shifted = Message.Progress;
            Shifted.ElapsedSeconds += Shift.Seconds;
            Shifted.CellsDone += Shift.Cells;
            Shifted.CellsTotal += Shift.Cells;
            Observer->OnProgress(Shifted);
          }
          break;
        case TPlanMessage::TKind::Cell:
          Attempt.Cells.push_back(std::move(Message.Cell));
          if (Observer != nullptr)
            Observer->OnCell(Attempt.Cells.back());
          break;
        case TPlanMessage::TKind::Result:
          Worker.Wait();
          Attempt.Result = std::move(Message.Result);
          Attempt.Seconds = SecondsSince(Started);
          return Attempt;
        case TPlanMessage::TKind::Error:
          Worker.Wait();
          ThrowWorkerError(Message);
      }
    }
  }
  // The output ended without a result: the worker died, or was ended by the
  // same interrupt that asked for the stop.
  Attempt.Ending = Worker.Ending();
  Attempt.Stopped = Stop != nullptr && Stop->Requested();
  Attempt.Seconds = SecondsSince(Started);
  return Attempt;
}

// The kinds that describe cells. A worker that took over saw only its own cells, so RunInWorker
// drops these from its result and computes them over the merged ones.
bool IsCellWarning(TWarningKind Kind) {
  return Kind == TWarningKind::UnstableCells || Kind == TWarningKind::FewSamples ||
         Kind == TWarningKind::SkippedCells || Kind == TWarningKind::PreemptedSamples;
}

// The plan as asked, with the display names the workers found.
TPlan NamedPlan(const TPlan& Asked, const TPlan& Measured,
                const std::map<std::string, std::string>& Names) {
  TPlan Plan = Asked;
  for (TPlanPlugin& Plugin : Plan.Plugins) {
    for (const TPlanPlugin& Loaded : Measured.Plugins) {
      if (Loaded.File == Plugin.File) {
        Plugin.Name = Loaded.Name;
        Plugin.Checksum = Loaded.Checksum;
      }
    }
    // A plugin removed after a fault is not among those of the last worker; its name can come only
    // from the answer to its fault check.
    if (const auto Found = Names.find(Plugin.File); Found != Names.end() && Plugin.Name.empty()) {
      Plugin.Name = Found->second;
    }
  }
  return Plan;
}

}  // namespace

// Has the sample that ended a worker tried again in another process with the same seed, repetition
// and batch, and builds the fault from both observations. A fault is returned whatever the second
// try shows; Name is set only when that try gave an answer.
TFault ConfirmPluginFault(const TPlan& Plan, uint64_t Seed, const TProgress& Last, TFaultKind Seen,
                          const std::string& SeenDetail, const TWorkerOptions& Options,
                          std::string* Name) {
  const TEntry Entry = ParseEntry(Last.Method);
  TPluginCheck Check;
  Check.MethodId = Entry.Id;
  Check.Entry = Entry.Entry;
  Check.Pattern = Last.Pattern;
  Check.N = Last.N;
  Check.Seed = Seed;
  Check.Repetition = Last.Repetition;
  // A batch of 0 in the progress line would leave nothing to sort, so at least one sort is asked
  // for.
  Check.Batch = std::max(1, Last.Batch);
  Check.DataFile = Plan.DataFile;
  Check.LimitSeconds = Last.PluginLimitSeconds.value_or(kPluginLimitFloorSeconds);
  Check.FaultFolder = Options.FaultFolder;
  for (const TPlanPlugin& Plugin : Plan.Plugins) {
    if (PluginMethodId(Plugin.File) == Check.MethodId) {
      Check.File = Plugin.File;
      Check.Checksum = Plugin.Checksum;
    }
  }
  // Starts with what was seen in the measuring worker, which stands unless the second try
  // reproduces a fault.
  TFault Fault{Check.MethodId, Last.Pattern + "/" + std::to_string(Last.N), Seen,
               InputPlace(Last.Repetition) + ": " + SeenDetail, ""};
  try {
    const TPluginCheckAnswer Answer = CheckPluginInWorker(Check, Options);
    // A recurrence replaces the kind as well as the detail: what looked like a hang may turn out a
    // crash when tried again.
    if (Answer.Recurred) {
      Fault.Kind = Answer.Kind;
      Fault.Detail = Answer.Detail;
    } else {
      Fault.Detail +=
          "; it did not recur when the sample's inputs were tried again in another process: "
          "the file holds the sample's first input";
    }
    // Taken whether or not the fault recurred.
    Fault.InputFile = Answer.InputFile;
    if (Name != nullptr)
      *Name = Answer.Name;
  } catch (const std::exception& Error) {
    // A failed check does not end the run: the fault is kept as first seen, with the reason added.
    Fault.Detail += "; the sample's inputs could not be tried again: " + std::string(Error.what());
  }
  return Fault;
}

// Drops all entries of the method, not just the one that faulted, together with its plugin file.
// The other methods, patterns and sizes stay as they were.
TPlan PlanWithoutPlugin(const TPlan& Plan, const std::string& MethodId) {
  TPlan Without = Plan;
  std::erase(Without.Methods, MethodId);
  std::erase_if(Without.Plugins,
                [&](const TPlanPlugin& Plugin) { return PluginMethodId(Plugin.File) == MethodId; });
  return Without;
}

// Builds a skipped cell, carrying the fault, for each combination the plan asked of this method
// that is not in Finished. Plan must still contain the method, since its entries are counted here.
std::vector<TCell> FaultedCells(const TPlan& Plan, const std::string& MethodId,
                                const std::set<std::string>& Finished, const TFault& Fault) {
  std::vector<std::pair<std::string, int32_t>> Groups;
  for (const std::string& Pattern : Plan.Patterns) {
    if (Pattern == kFilePattern) {
      // The data file has one size, its own, whatever the plan's sizes are. With sizes 100 and
      // 1000, a random pattern and a file of 500 values, the groups are random/100, random/1000
      // and file/500.
      Groups.emplace_back(Pattern, static_cast<int32_t>(Plan.DataFile.size()));
      continue;
    }
    for (const int32_t N : Plan.Sizes)
      Groups.emplace_back(Pattern, N);
  }
  // A method listed twice has two entries, each with its own name and cells.
  const auto Entries = std::count(Plan.Methods.begin(), Plan.Methods.end(), MethodId);
  std::vector<TCell> Cells;
  for (const auto& Group : Groups) {
    for (int32_t Entry = 1; Entry <= Entries; ++Entry) {
      TCell Cell;
      Cell.MethodId = MethodId;
      Cell.Method = EntryName(MethodId, Entry);
      Cell.Pattern = Group.first;
      Cell.N = Group.second;
      // The second test keeps a pattern or size that the plan repeats from giving the same cell
      // twice.
      if (Finished.contains(CellKey(Cell.Method, Cell.Pattern, Cell.N)) ||
          std::any_of(Cells.begin(), Cells.end(), [&](const TCell& Other) {
            return Other.Method == Cell.Method && Other.Pattern == Cell.Pattern &&
                   Other.N == Cell.N;
          })) {
        continue;
      }
      Cell.Status = TCellStatus::Skipped;
      Cell.CountsNote = "not measured: the plugin's fault";
      Cell.Fault = Fault;
      Cells.push_back(std::move(Cell));
    }
  }
  SortCellsInPlanOrder(Cells, Plan);
  return Cells;
}

// Orders by N, then pattern, then method entry, so that cells from several workers read as if one
// had measured them.
void SortCellsInPlanOrder(std::vector<TCell>& Cells, const TPlan& Plan) {
  const std::vector<std::string> Entries = EntryNames(Plan.Methods);
  // A name that is not in the list gets the list's length and so sorts after the known ones.
  const auto Rank = [](const std::vector<std::string>& Names, const std::string& Name) {
    return static_cast<std::size_t>(std::find(Names.begin(), Names.end(), Name) - Names.begin());
  };
  const auto Key = [&](const TCell& Cell) {
    // The data file's cells come after the other patterns' of its size.
    const std::size_t Pattern =
        Cell.Pattern == kFilePattern ? Plan.Patterns.size() : Rank(Plan.Patterns, Cell.Pattern);
    return std::tuple(Cell.N, Pattern, Rank(Entries, Cell.Method));
  };
  // Stable, so cells with equal keys keep the order they came in.
  std::stable_sort(Cells.begin(), Cells.end(),
                   [&](const TCell& A, const TCell& B) { return Key(A) < Key(B); });
}

TRunResult RunInWorker(const TPlan& Plan, const TWorkerOptions& Options, TRunObserver* Observer,
                       const TStopToken* Stop) {
  ValidatePlan(Plan);  // a bad plan is refused before a process starts
  const std::string StartedUtc = UtcNow();
  TPlan Current = Plan;
  // A plan without plugins may go out without a seed: the death of its worker ends the run, and
  // none takes over.
  if (!Plan.Plugins.empty() && !Current.Policy.Seed) {
    Current.Policy.Seed = DrawSeed();  // a worker that takes over sorts the same inputs
  }
  TRunOptions Request;
  Request.FaultFolder = Options.FaultFolder;
  Request.FixedBatches = Options.FixedBatches;
  std::vector<TCell> Kept;  // finished by workers that died, and marked with a fault
  std::vector<TFault> Faults;
  std::map<std::string, std::string> Names;  // plugin file -> display name
  double Spent = 0;
  // A turn that comes back here has removed a plugin from the plan, so the loop ends at the latest
  // when no methods are left.
  for (;;) {
    TAttempt Attempt = RunAttempt(Current, Request, Options, Observer, Stop,
                                  {Spent, static_cast<int32_t>(Kept.size())});
    // Keys go into SkipCells so that the next worker does not measure these again. With a result
    // the cells are not kept, or they would appear twice after the merge.
    if (!Attempt.Result) {
      // The result holds them when there is one.
      for (TCell& Cell : Attempt.Cells) {
        Request.SkipCells.insert(CellKey(Cell.Method, Cell.Pattern, Cell.N));
        Kept.push_back(std::move(Cell));
      }
    }
    // Nothing was left by earlier workers, so the result stands as the worker made it, apart from
    // the names in its plan.
    if (Attempt.Result && Kept.empty()) {
      TRunResult Result = std::move(*Attempt.Result);
      Result.Plan = NamedPlan(Plan, Result.Plan, Names);
      return Result;
    }
    if (Attempt.Result) {
      TRunResult Result = std::move(*Attempt.Result);
      Result.Plan = NamedPlan(Plan, Result.Plan, Names);
      // The order of this merge does not matter, since the sort follows; the growth fit and the
      // warnings come after it because they need the full set of cells.
      Result.Cells.insert(Result.Cells.begin(), std::make_move_iterator(Kept.begin()),
                          std::make_move_iterator(Kept.end()));
      SortCellsInPlanOrder(Result.Cells, Plan);
      Result.Faults.insert(Result.Faults.begin(), Faults.begin(), Faults.end());
      Result.Growth = FitRunGrowth(Result.Cells);
      std::erase_if(Result.Warnings,
                    [](const TWarning& Warning) { return IsCellWarning(Warning.Kind); });
      for (TWarning& Warning : CellWarnings(Result.Cells))
        Result.Warnings.push_back(std::move(Warning));
      // The worker counted only its own time. Spent holds that of the workers before it, not of
      // this one, as it is added to further down.
      Result.ElapsedSeconds += Spent;
      Result.StartedUtc = StartedUtc;
      return Result;
    }
    Spent += Attempt.Seconds;
    // Tested before the plugin check: a worker killed for a stop in the middle of a plugin's
    // sample would otherwise be recorded as the plugin's crash.
    if (Attempt.Stopped) {
      TRunResult Partial;
      Partial.Plan = NamedPlan(Plan, Current, Names);
      // A seed drawn by the worker itself would have come with the result, which a stopped run
      // does not have.
      Partial.Seed = Current.Policy.Seed.value_or(0);  // known when the plan has plugins
      Partial.StartedUtc = StartedUtc;
      Partial.Partial = true;
      Partial.Cells = std::move(Kept);
      SortCellsInPlanOrder(Partial.Cells, Plan);
      Partial.Faults = std::move(Faults);
      return Partial;
    }
    // The blame falls on a plugin only if the last progress line carried a sample limit and named
    // a plugin's method. A death at another point has no one to leave out, so it ends the run.
    const bool InPlugin = Attempt.Last && Attempt.Last->PluginLimitSeconds &&
                          Attempt.Last->Method.rfind(kPluginIdPrefix, 0) == 0;
    if (!InPlugin) {
      throw EWorkerError("the measuring worker ended with " + Attempt.Ending);
    }
    const TProgress& Last = *Attempt.Last;
    // Holds only the fixed wording and numbers. The worker's ending, which can carry up to 2000
    // bytes of its standard error, is appended as a string so that it is not cut off here.
    char Seen[160];
    if (Attempt.Hung) {
      std::snprintf(Seen, sizeof Seen,
                    "still running after %.1f s, the time limit of a sample of %d sorts",
                    *Last.PluginLimitSeconds, Last.Batch);
    } else {
      std::snprintf(Seen, sizeof Seen, "the worker ended in a sample of %d sorts with ",
                    Last.Batch);
    }
    std::string Name;
    const TFault Fault = ConfirmPluginFault(
        Current, *Current.Policy.Seed, Last, Attempt.Hung ? TFaultKind::Hang : TFaultKind::Crash,
        std::string(Seen) + (Attempt.Hung ? "" : Attempt.Ending), Options, &Name);
    // Done while Current still lists the plugin: its file is the key, and PlanWithoutPlugin
    // removes the entry below.
    for (const TPlanPlugin& Plugin : Current.Plugins) {
      if (PluginMethodId(Plugin.File) == Fault.Method && !Name.empty())
        Names[Plugin.File] = Name;
    }
    Faults.push_back(Fault);
    // Also needs the plan before the removal, as the method's entries are counted in it. The
    // observer hears of these cells here, since no worker will report them.
    for (TCell& Cell : FaultedCells(Current, Fault.Method, Request.SkipCells, Fault)) {
      if (Observer != nullptr)
        Observer->OnCell(Cell);
      Request.SkipCells.insert(CellKey(Cell.Method, Cell.Pattern, Cell.N));
      Kept.push_back(std::move(Cell));
    }
    Current = PlanWithoutPlugin(Current, Fault.Method);
    if (Current.Policy.BudgetSeconds) {
      // What the workers before used is gone from the budget.
      Current.Policy.BudgetSeconds =
          std::max(*Plan.Policy.BudgetSeconds - Spent, kMinimumBudgetLeftSeconds);
    }
    // A worker cannot be given a plan without methods, so the result is put together here, and the
    // build, machine and condition warnings a worker would have supplied are read in this process.
    if (Current.Methods.empty()) {
      // Nothing left to measure: the run is what the dead workers left.
      TRunResult Result;
      Result.Plan = NamedPlan(Plan, Current, Names);
      Result.Seed = *Current.Policy.Seed;
      Result.StartedUtc = StartedUtc;
      Result.ElapsedSeconds = Spent;
      Result.Cells = std::move(Kept);
      SortCellsInPlanOrder(Result.Cells, Plan);
      Result.Faults = std::move(Faults);
      Result.Growth = FitRunGrowth(Result.Cells);
      Result.Build = ThisBuild();
      Result.Machine = ReadMachine();
      Result.Warnings = ConditionWarnings(Result.Build, Result.Machine, std::nullopt);
      for (TWarning& Warning : CellWarnings(Result.Cells))
        Result.Warnings.push_back(std::move(Warning));
      return Result;
    }
  }
}

}  // namespace sortbench::lab
