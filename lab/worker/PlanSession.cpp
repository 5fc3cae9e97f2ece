#include "lab/worker/PlanSession.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <tuple>

#include "lab/analysis/Baseline.h"
#include "lab/analysis/Growth.h"
#include "lab/analysis/MachineDrift.h"
#include "lab/analysis/MachineSpeed.h"
#include "lab/analysis/Spread.h"
#include "lab/measure/Clock.h"
#include "lab/measure/Conditions.h"
#include "lab/measure/PlanMemory.h"
#include "lab/measure/PlanPrediction.h"
#include "lab/plan/Patterns.h"
#include "lab/plugins/Plugins.h"
#include "lab/record/BuildInfo.h"
#include "lab/record/Statistics.h"
#include "lab/worker/PlanMessages.h"
#include "platform/Machine.h"

namespace sortbench::lab {
namespace {

using TClock = std::chrono::steady_clock;

// A worker that takes over after a plugin's fault gets at least this much
// of the budget, so its plan stays valid.
constexpr double kMinimumBudgetLeftSeconds = 0.001;

double SecondsSince(TClock::time_point Start) {
  return std::chrono::duration<double>(TClock::now() - Start).count();
}

TClock::time_point SecondsFromNow(double Seconds) {
  return TClock::now() +
         std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Seconds));
}

bool IsCellWarning(TWarningKind Kind) {
  return Kind == TWarningKind::UnstableCells || Kind == TWarningKind::FewSamples ||
         Kind == TWarningKind::SkippedCells || Kind == TWarningKind::PreemptedSamples;
}

// The warnings ProbeWarnings gives.
bool IsProbeWarning(TWarningKind Kind) {
  return Kind == TWarningKind::CpusDiffer || Kind == TWarningKind::CpuBusy ||
         Kind == TWarningKind::MachineChanged || Kind == TWarningKind::NotSettled;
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
    if (const auto Found = Names.find(Plugin.File); Found != Names.end() && Plugin.Name.empty()) {
      Plugin.Name = Found->second;
    }
  }
  return Plan;
}

// Cells in the order a run of Plan makes them: sizes ascending, patterns
// in the plan's order (the data file's among the sizes by its length),
// methods in the plan's order.
void SortCellsInPlanOrder(std::vector<TCell>& Cells, const TPlan& Plan) {
  const std::vector<std::string> Entries = EntryNames(Plan.Methods);
  const auto Rank = [](const std::vector<std::string>& Names, const std::string& Name) {
    return static_cast<std::size_t>(std::find(Names.begin(), Names.end(), Name) - Names.begin());
  };
  const auto Key = [&](const TCell& Cell) {
    // The data file's cells come after the other patterns' of its size.
    const std::size_t Pattern =
        Cell.Pattern == kFilePattern ? Plan.Patterns.size() : Rank(Plan.Patterns, Cell.Pattern);
    return std::tuple(Cell.N, Pattern, Rank(Entries, Cell.Method));
  };
  std::stable_sort(Cells.begin(), Cells.end(),
                   [&](const TCell& A, const TCell& B) { return Key(A) < Key(B); });
}

// Plan without the plugin of MethodId: its entries in Methods and its file.
TPlan PlanWithoutPlugin(const TPlan& Plan, const std::string& MethodId) {
  TPlan Without = Plan;
  std::erase(Without.Methods, MethodId);
  std::erase_if(Without.Plugins,
                [&](const TPlanPlugin& Plugin) { return PluginMethodId(Plugin.File) == MethodId; });
  // The ratios are taken over all the workers' cells at the end.
  if (ParseEntry(Without.Baseline).Id == MethodId || Without.Methods.size() < 2)
    Without.Baseline.clear();
  return Without;
}

// The cells Plan has for MethodId's entries that Finished (cell keys)
// lacks, each marked with Fault (status skipped, no samples).
std::vector<TCell> FaultedCells(const TPlan& Plan, const std::string& MethodId,
                                const std::set<std::string>& Finished, const TFault& Fault) {
  const std::vector<std::pair<std::string, int32_t>> Groups = PlanInputs(Plan);
  const auto Entries = std::count(Plan.Methods.begin(), Plan.Methods.end(), MethodId);
  std::vector<TCell> Cells;
  for (const auto& Group : Groups) {
    for (int32_t Entry = 1; Entry <= Entries; ++Entry) {
      TCell Cell;
      Cell.MethodId = MethodId;
      Cell.Method = EntryName(MethodId, Entry);
      Cell.Pattern = Group.first;
      Cell.N = Group.second;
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

// What a garbled line said, fit for a record: its bytes may be cut
// anywhere, in the middle of a character too.
std::string PrintableAscii(std::string Text) {
  for (char& Char : Text) {
    if (Char < ' ' || Char > '~')
      Char = '?';
  }
  return Text;
}

// The check of the sample a plugin's worker died or hung in.
TPluginCheck CheckOfSample(const TPlan& Plan, const TProgress& Last,
                           const TWorkerOptions& Options) {
  const TEntry Entry = ParseEntry(Last.Method);
  TPluginCheck Check;
  Check.MethodId = Entry.Id;
  Check.Entry = Entry.Entry;
  Check.Pattern = Last.Pattern;
  Check.N = Last.N;
  Check.Seed = *Plan.Policy.Seed;
  Check.Repetition = Last.Repetition;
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
  return Check;
}

}  // namespace

TPlanSession::TPlanSession(const TPlan& Plan, const TWorkerOptions& Options, TRunObserver* Observer,
                           const TStopToken* Stop)
    : FAsked(Plan), FCurrent(Plan), FOptions(Options), FObserver(Observer), FStop(Stop) {
  ValidatePlan(Plan);  // a bad plan is refused before a process starts
  CheckPlanMemory(Plan, Options.FixedBatches);
  if (Plan.Policy.MachineEvents) {
    CheckSimulator();
    if (Plan.Policy.BudgetSeconds)
      FCurrent.Policy.BudgetSeconds = *Plan.Policy.BudgetSeconds * (1 - kEventBudgetShare);
  }
  FTimedBudget = FCurrent.Policy.BudgetSeconds;
  FStartedUtc = UtcNow();
  FStarted = TClock::now();
  if (!FCurrent.Policy.Seed)
    FCurrent.Policy.Seed = DrawSeed();
  FRequest.FaultFolder = Options.FaultFolder;
  FRequest.FixedBatches = Options.FixedBatches;
  FRequest.Cpu = Options.Cpu;
  FRequest.WarmupSeconds = Options.WarmupSeconds;
  FProcesses = Options.Processes;
  if (FProcesses == 0) {
    double Expected = PredictPlan(FCurrent).Seconds;
    if (FCurrent.Policy.BudgetSeconds)
      Expected = std::min(Expected, *FCurrent.Policy.BudgetSeconds);
    FProcesses = Expected >= kManyProcessesSeconds ? kProcessPerShare : 1;
  }
  FRequest.LastPass = LastPassOf(0, 0);
  StartPlanWorker();
}

// Process 0 takes passes 0 and 1 (one sample of every cell, then a few
// more). With a fixed number of processes each later one takes the next
// pass, the last all that are left; otherwise each later one takes about
// ProcessShareSeconds of passes by the last worker's pace.
std::optional<int32_t> TPlanSession::LastPassOf(int32_t Process, int32_t FirstPass) const {
  if (Process == 0)
    return FProcesses == 1 ? std::nullopt : std::optional<int32_t>(1);
  if (FProcesses == kProcessPerShare) {
    const double Passes = FPassSeconds > 0 ? FOptions.ProcessShareSeconds / FPassSeconds : 1;
    return FirstPass + static_cast<int32_t>(std::clamp(std::ceil(Passes), 1.0, 1e6)) - 1;
  }
  if (Process >= FProcesses - 1)
    return std::nullopt;
  return FirstPass;
}

void TPlanSession::MergePassCell(TCell Cell) {
  const auto Found = std::find_if(FProvisional.begin(), FProvisional.end(),
                                  [&](const TCell& Kept) { return SameCell(Kept, Cell); });
  if (Found == FProvisional.end()) {
    UpdateCellStatistics(Cell);
    FProvisional.push_back(std::move(Cell));
    return;
  }
  Found->Samples.insert(Found->Samples.end(), Cell.Samples.begin(), Cell.Samples.end());
  Found->Batch = Cell.Batch;
  Found->ToSeconds = Cell.ToSeconds;
  Found->SortNanoseconds = Cell.SortNanoseconds;
  Found->EngineNanoseconds = Cell.EngineNanoseconds;
  UpdateCellStatistics(*Found);
}

void TPlanSession::KeepProbes(const TRunResult& Result) {
  if (!Result.Probes)
    return;
  if (!FProbes) {
    FProbes = Result.Probes;
    return;
  }
  FProbes->Samples.insert(FProbes->Samples.end(), Result.Probes->Samples.begin(),
                          Result.Probes->Samples.end());
}

// The next worker takes over the cells still sampling, after the passes
// before it, on the CPU the first one chose.
void TPlanSession::HandOver(int32_t NextPass, std::optional<int32_t> LastPass,
                            bool CountWorkerTime) {
  if (CountWorkerTime)
    FSpentSeconds += SecondsSince(FWorkerStarted);
  FCellsBefore = static_cast<int32_t>(FCells.size());
  double ResumedSeconds = 0;
  for (const TCell& Cell : FProvisional) {
    ResumedSeconds += static_cast<double>(Cell.SortNanoseconds + Cell.EngineNanoseconds) / 1e9;
  }
  FRequest.Resume = FProvisional;
  FRequest.FirstPass = NextPass;
  FRequest.LastPass = LastPass;
  ++FRequest.Process;
  FRequest.StartSeconds = FSpentSeconds;
  if (!FRequest.Cpu && FProbes && FProbes->Cpu >= 0)
    FRequest.Cpu = FProbes->Cpu;
  if (FTimedBudget) {
    // What the workers before used is gone from the budget, but for the
    // cells handed over: the runner counts what they used itself.
    FCurrent.Policy.BudgetSeconds =
        std::max(*FTimedBudget - FSpentSeconds + ResumedSeconds, kMinimumBudgetLeftSeconds);
  }
  FState = TState::Measuring;
  StartPlanWorker();
}

TPlanSession::~TPlanSession() = default;  // the channel ends its worker

pid_t TPlanSession::WorkerPid() const {
  return FWorker != nullptr ? FWorker->Pid() : 0;
}

void TPlanSession::StartPlanWorker() {
  FWorker = std::make_unique<TWorkerChannel>(PlanRequestLine(FCurrent, FRequest), FOptions);
  FWorkerStarted = TClock::now();
  FDeadline.reset();
  FLoading.reset();
  FLast.reset();
  FLastPluginSample.reset();
  FState = TState::Measuring;
}

void TPlanSession::Pump(int TimeoutMilliseconds) {
  if (FStop != nullptr && FStop->Requested())
    RequestStop();
  if (FStopDeadline && TClock::now() > *FStopDeadline)
    Stop();
  try {
    if (FState == TState::Measuring) {
      PumpPlan(TimeoutMilliseconds);
    } else if (FState == TState::Confirming) {
      PumpCheck(TimeoutMilliseconds);
    } else if (FState == TState::Counting) {
      PumpEvents(TimeoutMilliseconds);
    }
  } catch (...) {
    Fail();
    throw;
  }
}

void TPlanSession::PumpPlan(int TimeoutMilliseconds) {
  if (FDeadline && TClock::now() > *FDeadline) {
    FWorker->Kill();
    PlanWorkerEnded(TWorkerEnd::Hung, FWorker->Ending(false));
    return;
  }
  if (!FWorker->WaitForOutput(TimeoutMilliseconds))
    return;
  std::string Line;
  while (FState == TState::Measuring && FWorker->NextLine(Line)) {
    HandlePlanLine(Line);
  }
  if (FState == TState::Measuring && !FWorker->OutputOpen()) {
    // The output ended without a result: the worker died, or was ended by
    // the same interrupt that asked for the stop.
    if (FStopAsked || (FStop != nullptr && FStop->Requested())) {
      Stop();
      return;
    }
    PlanWorkerEnded(TWorkerEnd::Died, FWorker->Ending());
  }
}

void TPlanSession::HandlePlanLine(const std::string& Line) {
  TPlanMessage Message;
  try {
    Message = ParsePlanMessage(Line);
  } catch (const EWorkerError& Error) {
    if (!FLastPluginSample)
      throw;
    FWorker->Kill();
    PlanWorkerEnded(TWorkerEnd::Garbled, PrintableAscii(Error.what()));
    return;
  }
  FDeadline.reset();
  switch (Message.Kind) {
    case TPlanMessage::TKind::Loading:
      FLoading = Message.File;
      FDeadline = SecondsFromNow(FOptions.PluginLoadLimitSeconds);
      break;
    case TPlanMessage::TKind::Loaded:
      FLoading.reset();
      break;
    case TPlanMessage::TKind::Progress:
      if (Message.Progress.PluginLimitSeconds &&
          Message.Progress.Method.rfind(kPluginIdPrefix, 0) == 0) {
        FLastPluginSample = Message.Progress;
      }
      if (Message.Progress.PluginLimitSeconds)
        FDeadline = SecondsFromNow(*Message.Progress.PluginLimitSeconds);
      FLast = Message.Progress;
      FLastAt = TClock::now();
      if (FObserver != nullptr) {
        // A worker that took over counts after the workers before it.
        TProgress Shifted = Message.Progress;
        Shifted.ElapsedSeconds += FSpentSeconds;
        Shifted.CellsDone += FCellsBefore;
        Shifted.CellsTotal += FCellsBefore;
        FObserver->OnProgress(Shifted);
      }
      break;
    case TPlanMessage::TKind::Pass:
      FPassSeen = std::max(FPassSeen, Message.Pass);
      for (TCell& Cell : Message.Provisional)
        MergePassCell(std::move(Cell));
      if (FObserver != nullptr)
        FObserver->OnPass(Message.Pass, FProvisional);
      break;
    case TPlanMessage::TKind::Cell:
      std::erase_if(FProvisional, [&](const TCell& Cell) { return SameCell(Cell, Message.Cell); });
      FRequest.SkipCells.insert(CellKey(Message.Cell.Method, Message.Cell.Pattern, Message.Cell.N));
      FCells.push_back(std::move(Message.Cell));
      if (FObserver != nullptr)
        FObserver->OnCell(FCells.back());
      break;
    case TPlanMessage::TKind::Result: {
      FWorker->Wait();
      const bool Unfinished =
          std::any_of(Message.Result.Cells.begin(), Message.Result.Cells.end(),
                      [](const TCell& Cell) { return Cell.Status == TCellStatus::Partial; });
      if (!Message.Result.Partial && Unfinished && FRequest.LastPass && !FStopAsked) {
        // This process's passes are over: the next takes the rest.
        KeepProbes(Message.Result);
        FOverhead += Message.Result.Overhead;
        FProvisional.clear();
        for (TCell& Cell : Message.Result.Cells) {
          if (Cell.Status == TCellStatus::Partial)
            FProvisional.push_back(std::move(Cell));
        }
        const int32_t Passes = *FRequest.LastPass - FRequest.FirstPass + 1;
        FPassSeconds = SecondsSince(FWorkerStarted) / Passes;
        HandOver(*FRequest.LastPass + 1, LastPassOf(FRequest.Process + 1, *FRequest.LastPass + 1),
                 true);
        break;
      }
      Finish(std::move(Message.Result), false);
      break;
    }
    case TPlanMessage::TKind::Printed:
      AddPluginOutput(FPrinted[Message.Printed.Method], Message.Printed);
      break;
    case TPlanMessage::TKind::Error:
      FWorker->Wait();
      ThrowWorkerError(Message);
  }
}

void TPlanSession::PlanWorkerEnded(TWorkerEnd How, const std::string& What) {
  FSpentSeconds += SecondsSince(FWorkerStarted);
  FCellsBefore = static_cast<int32_t>(FCells.size());
  if (FLoading && How != TWorkerEnd::Garbled) {
    // Nothing of the plugin ran but its initialisers: there is no input to try again.
    char Limit[96];
    std::snprintf(Limit, sizeof Limit,
                  "still loading after %.0f s: its initialisers did not return",
                  FOptions.PluginLoadLimitSeconds);
    const std::string File = *FLoading;
    FLoading.reset();
    GoOnWithout({PluginMethodId(File), "loading",
                 How == TWorkerEnd::Hung ? TFaultKind::Hang : TFaultKind::Crash,
                 How == TWorkerEnd::Hung ? std::string(Limit)
                                         : "the worker ended while loading it with " + What,
                 ""});
    return;
  }
  const bool InPlugin =
      How == TWorkerEnd::Garbled ||
      (FLast && FLast->PluginLimitSeconds && FLast->Method.rfind(kPluginIdPrefix, 0) == 0);
  if (!InPlugin)
    throw EWorkerError("the measuring worker ended with " + What);
  const TProgress& Last = How == TWorkerEnd::Garbled ? *FLastPluginSample : *FLast;
  char Seen[160];
  switch (How) {
    case TWorkerEnd::Hung:
      std::snprintf(Seen, sizeof Seen,
                    "still running after %.1f s, the time limit of a sample of %d sorts",
                    *Last.PluginLimitSeconds, Last.Batch);
      break;
    case TWorkerEnd::Died:
      std::snprintf(Seen, sizeof Seen, "the worker ended in a sample of %d sorts with ",
                    Last.Batch);
      break;
    case TWorkerEnd::Garbled:
      std::snprintf(Seen, sizeof Seen,
                    "in or after a sample of %d sorts the worker wrote a line that is not the "
                    "protocol's, and was ended: ",
                    Last.Batch);
      break;
  }
  const TEntry Entry = ParseEntry(Last.Method);
  FSeen = {Entry.Id, Last.Pattern + "/" + std::to_string(Last.N),
           How == TWorkerEnd::Hung ? TFaultKind::Hang : TFaultKind::Crash,
           InputPlace(Last.Repetition) + ": " + Seen + (How == TWorkerEnd::Hung ? "" : What), ""};
  // The sample's inputs are tried again in a forked copy inside a new
  // worker; the first that fails is saved and the fault is the one it shows.
  const TPluginCheck Check = CheckOfSample(FCurrent, Last, FOptions);
  FWorker = std::make_unique<TWorkerChannel>(PluginCheckRequestLine(Check), FOptions);
  FWorkerStarted = TClock::now();
  FDeadline = SecondsFromNow(PluginCheckLimitSeconds(Check));
  FState = TState::Confirming;
}

void TPlanSession::PumpCheck(int TimeoutMilliseconds) {
  try {
    if (FDeadline && TClock::now() > *FDeadline) {
      FWorker->Kill();
      char Text[96];
      std::snprintf(Text, sizeof Text, "the worker did not answer within %.0f s",
                    std::chrono::duration<double>(*FDeadline - FWorkerStarted).count());
      ConfirmFault(std::nullopt, Text);
      return;
    }
    if (!FWorker->WaitForOutput(TimeoutMilliseconds))
      return;
    std::string Line;
    if (FWorker->NextLine(Line)) {
      const TPluginCheckAnswer Answer = ParsePluginCheckAnswer(Line);
      FWorker->Wait();
      ConfirmFault(Answer, "");
      return;
    }
    if (!FWorker->OutputOpen())
      throw EWorkerError("the worker ended with " + FWorker->Ending());
  } catch (const std::exception& Error) {
    if (FState == TState::Confirming)
      ConfirmFault(std::nullopt, Error.what());
    else
      throw;  // from the plan's next worker
  }
}

void TPlanSession::ConfirmFault(std::optional<TPluginCheckAnswer> Answer,
                                const std::string& Failure) {
  TFault Fault = FSeen;
  if (Answer) {
    if (Answer->Recurred) {
      Fault.Kind = Answer->Kind;
      Fault.Detail = Answer->Detail;
    } else {
      Fault.Detail +=
          "; it did not recur when the sample's inputs were tried again in another process: "
          "the file holds the sample's first input";
    }
    Fault.InputFile = Answer->InputFile;
    for (const TPlanPlugin& Plugin : FCurrent.Plugins) {
      if (PluginMethodId(Plugin.File) == Fault.Method && !Answer->Name.empty())
        FNames[Plugin.File] = Answer->Name;
    }
  } else {
    Fault.Detail += "; the sample's inputs could not be tried again: " + Failure;
  }
  GoOnWithout(Fault);
}

void TPlanSession::GoOnWithout(const TFault& Fault) {
  FWorker.reset();
  FDeadline.reset();
  FFaults.push_back(Fault);
  // The plugin's cells it had begun keep their samples; the rest are its fault.
  for (auto Begun = FProvisional.begin(); Begun != FProvisional.end();) {
    if (Begun->MethodId != Fault.Method) {
      ++Begun;
      continue;
    }
    CutShortByFault(*Begun, FCurrent.Policy.MinSamples);
    if (FObserver != nullptr)
      FObserver->OnCell(*Begun);
    FRequest.SkipCells.insert(CellKey(Begun->Method, Begun->Pattern, Begun->N));
    FCells.push_back(std::move(*Begun));
    Begun = FProvisional.erase(Begun);
  }
  for (TCell& Cell : FaultedCells(FCurrent, Fault.Method, FRequest.SkipCells, Fault)) {
    if (FObserver != nullptr)
      FObserver->OnCell(Cell);
    FRequest.SkipCells.insert(CellKey(Cell.Method, Cell.Pattern, Cell.N));
    FCells.push_back(std::move(Cell));
  }
  FCellsBefore = static_cast<int32_t>(FCells.size());
  FCurrent = PlanWithoutPlugin(FCurrent, Fault.Method);
  if (FCurrent.Methods.empty() || FStopAsked) {
    // Nothing left, or a stop asked meanwhile: the run is what the dead
    // workers left.
    Finish(std::nullopt, FStopAsked);
    return;
  }
  // The next worker goes on in the pass the dead one was in, with the
  // samples it had taken; the dead one's time is counted already, the
  // check's is not the plan's.
  const int32_t NextPass = std::max(FPassSeen, 0);
  std::optional<int32_t> LastPass = FRequest.LastPass;
  if (LastPass && *LastPass < NextPass)
    LastPass = NextPass;
  HandOver(NextPass, LastPass, false);
}

void TPlanSession::Stop() {
  if (Done())
    return;
  if (FState == TState::Counting) {
    EndEvents(true);
    return;
  }
  if (FWorker != nullptr) {
    FWorker->Kill();
    FWorker.reset();
  }
  if (FState == TState::Confirming) {
    // The fault was seen; it is kept, unconfirmed.
    FSeen.Detail += "; the run was stopped before the sample's inputs were tried again";
    FFaults.push_back(FSeen);
  }
  Finish(std::nullopt, true);
}

void TPlanSession::RequestStop() {
  if (Done() || FStopAsked)
    return;
  FStopAsked = true;
  if (FState != TState::Measuring || !FLast) {
    Stop();
    return;
  }
  const double Left = FLast->CurrentSampleSeconds - SecondsSince(FLastAt);
  if (Left > kGracefulStopSeconds) {
    Stop();
    return;
  }
  FWorker->RequestStop();
  FStopDeadline = SecondsFromNow(std::max(Left, 0.0) + kGracefulStopSeconds);
}

void TPlanSession::Fail() {
  FWorker.reset();
  FEvents.reset();
  FState = TState::Failed;
}

void TPlanSession::Finish(std::optional<TRunResult> FromWorker, bool Partial) {
  FWorker.reset();
  TRunResult Result;
  if (FromWorker) {
    // The worker's result holds its own cells; those of the workers
    // before it are added in the plan's order.
    Result = std::move(*FromWorker);
    std::vector<TCell> Before(FCells.begin(), FCells.begin() + FCellsBefore);
    if (!Before.empty()) {
      Result.Cells.insert(Result.Cells.begin(), std::make_move_iterator(Before.begin()),
                          std::make_move_iterator(Before.end()));
      SortCellsInPlanOrder(Result.Cells, FAsked);
      Result.Growth = FitRunGrowth(Result.Cells);
      std::erase_if(Result.Warnings,
                    [](const TWarning& Warning) { return IsCellWarning(Warning.Kind); });
      for (TWarning& Warning : CellWarnings(Result.Cells))
        Result.Warnings.push_back(std::move(Warning));
    }
    Result.Faults.insert(Result.Faults.begin(), FFaults.begin(), FFaults.end());
    Result.ElapsedSeconds += FSpentSeconds;
    Result.Overhead += FOverhead;
    Result.Plan = NamedPlan(FAsked, Result.Plan, FNames);
    Result.StartedUtc = FStartedUtc;
  } else {
    // No worker finished the plan: the run is the cells kept.
    Result = Snapshot();
    Result.Build = ThisBuild();
    Result.Machine = ReadMachine();
    std::vector<TWarning> Warnings = ConditionWarnings(Result.Build, Result.Machine, std::nullopt);
    Warnings.insert(Warnings.end(), Result.Warnings.begin(), Result.Warnings.end());
    Result.Warnings = std::move(Warnings);
  }
  if (FProbes) {
    // The probes of every worker, judged over the whole run.
    KeepProbes(Result);
    Result.Probes = FProbes;
    Result.Probes->Changes = MachineChanges(Result.Probes->Samples);
    for (TCell& Cell : Result.Cells)
      Cell.MachineChanged = false;
    MarkChangedCells(Result.Cells, Result.Probes->Changes);
    std::erase_if(Result.Warnings,
                  [](const TWarning& Warning) { return IsProbeWarning(Warning.Kind); });
    for (TWarning& Warning : ProbeWarnings(*Result.Probes))
      Result.Warnings.push_back(std::move(Warning));
  }
  if (!FromWorker || FCellsBefore > 0) {
    // Cells of workers that ended early came without them.
    AddSpread(Result.Cells, Result.Seed);
    AddBaselineRatios(Result.Cells, FAsked.Baseline);
  }
  if (!FOptions.RunHistoryFile.empty())
    AddMachineDrift(Result, FOptions.RunHistoryFile, static_cast<int64_t>(std::time(nullptr)));
  for (const auto& [Method, Printed] : FPrinted)
    Result.Warnings.push_back(PluginOutputWarning(Printed));
  Result.Partial = Partial || Result.Partial;
  FCells.clear();
  FProvisional.clear();
  const bool CountEvents = FAsked.Policy.MachineEvents && !Result.Partial;
  if (FAsked.Policy.MachineEvents && Result.Partial) {
    // Stopped before the simulator's pass: every cell it would have
    // counted says so, rather than nothing.
    for (TCell& Cell : Result.Cells) {
      if (!Cell.Events && Cell.EventsNote.empty()) {
        Cell.EventsNote = UncountableNote(Cell);
        if (Cell.EventsNote.empty())
          Cell.EventsNote = kEventsStoppedNote;
      }
    }
  }
  FResult = std::move(Result);
  FState = TState::Done;
  if (CountEvents) {
    std::optional<double> Budget;
    if (FAsked.Policy.BudgetSeconds) {
      // The pass's share, and what the timed part left.
      Budget = std::max(*FAsked.Policy.BudgetSeconds * kEventBudgetShare,
                        *FAsked.Policy.BudgetSeconds - SecondsSince(FStarted));
    }
    FEvents = std::make_unique<TEventPass>(*FResult, FOptions, Budget);
    FState = TState::Counting;
    PumpEvents(0);
  }
}

void TPlanSession::PumpEvents(int TimeoutMilliseconds) {
  FEvents->Pump(TimeoutMilliseconds);
  if (FObserver != nullptr)
    FObserver->OnProgress(FEvents->Progress());
  if (FEvents->Done())
    EndEvents(false);
}

void TPlanSession::EndEvents(bool Stopped) {
  if (Stopped)
    FEvents->Stop();
  FEvents->ApplyTo(*FResult);
  FResult->Partial = FResult->Partial || Stopped;
  if (FResult->Simulator) {
    if (const std::optional<std::string> Missing = platform::HardwareCountersMissing())
      FResult->Warnings.push_back({TWarningKind::NoHardwareCounters, 0, *Missing});
  }
  FEvents.reset();
  FState = TState::Done;
}

TRunResult TPlanSession::Snapshot() const {
  if (FState == TState::Counting) {
    TRunResult Result = *FResult;  // timed in full; its machine events come at the end
    Result.Partial = true;
    return Result;
  }
  TRunResult Result;
  Result.Plan = NamedPlan(FAsked, FCurrent, FNames);
  Result.Seed = *FCurrent.Policy.Seed;
  Result.StartedUtc = FStartedUtc;
  Result.ElapsedSeconds = SecondsSince(FStarted);
  Result.Partial = true;
  Result.Cells = FCells;
  Result.Cells.insert(Result.Cells.end(), FProvisional.begin(), FProvisional.end());
  SortCellsInPlanOrder(Result.Cells, FAsked);
  Result.Faults = FFaults;
  Result.Growth = FitRunGrowth(Result.Cells);
  Result.Warnings = CellWarnings(Result.Cells);
  return Result;
}

TRunResult TPlanSession::TakeResult() {
  if (!FResult)
    throw std::logic_error("the plan session has no result");
  TRunResult Result = std::move(*FResult);
  FResult.reset();
  return Result;
}

TRunResult RunInWorker(const TPlan& Plan, const TWorkerOptions& Options, TRunObserver* Observer,
                       const TStopToken* Stop) {
  TPlanSession Session(Plan, Options, Observer, Stop);
  while (!Session.Done())
    Session.Pump(TWorkerChannel::kPollMilliseconds);
  return Session.TakeResult();
}

}  // namespace sortbench::lab
