/*
 * Sorts the cells of a timed run again in a worker under callgrind, so that a cell ends with
 * either its events or a note saying why it has none. The constructor picks the targets by
 * predicted cost and starts the first worker. Repeated Pump calls then read its lines, and
 * HandleLine files the answers. When a plugin brings a worker down, it is marked in FFaulted and
 * StartWorker hands the targets left from FNext on to a new process. Call Pump until Done, or
 * Stop; ApplyTo then copies the outcome into the run.
 */
#include "lab/worker/EventPass.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <sstream>

#include "lab/plugins/Plugins.h"
#include "lab/record/BuildInfo.h"
#include "lab/worker/Protocol.h"

namespace sortbench::lab {
namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point Then) {
  return std::chrono::duration<double>(TClock::now() - Then).count();
}

// Three significant digits: 0.01234 gives "0.0123 s", and 1234 gives "1.23e+03 s".
std::string SecondsText(double Seconds) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.3g s", Seconds);
  return Text;
}

// rfind from position 0 can match only at the start, so this is a prefix test that does not search
// the rest of the id.
bool IsPlugin(const std::string& MethodId) {
  return MethodId.rfind(kPluginIdPrefix, 0) == 0;
}

}  // namespace

std::string UncountableNote(const TCell& Cell) {
  // The fault is asked about first: a faulted cell may have no samples either, and the fault is
  // the more telling reason.
  if (Cell.Fault)
    return "not counted: the plugin's fault";
  if (Cell.Stats.Count == 0)
    return "not counted: not timed";
  return "";
}

std::string CheckSimulator() {
  if (!ThisBuild().Sanitizers.empty()) {
    throw ESimulatorError("machine events cannot be counted by a build with sanitizers (" +
                          ThisBuild().Sanitizers + "): valgrind cannot run it");
  }
  return FindValgrind();
}

// CheckSimulator runs in the initializer of FValgrind, which is declared before FFolder, so a
// refusal is thrown before the folder is made or a worker started.
TEventPass::TEventPass(const TRunResult& Run, const TWorkerOptions& Options,
                       std::optional<double> BudgetSeconds)
    : FPlan(Run.Plan),
      FOptions(Options),
      FValgrind(CheckSimulator()),
      FFolder("sortbench-events"),
      FStarted(TClock::now()),
      FEvents(Run.Cells.size()),
      FNotes(Run.Cells.size()) {
  // The request must carry a seed, and the run's own seed makes the worker draw its inputs from
  // the seed the timed samples used.
  FPlan.Policy.Seed = Run.Seed;
  const int32_t Inputs = FPlan.Policy.MachineEventInputs;
  std::vector<TTarget> Candidates;
  for (std::size_t i = 0; i < Run.Cells.size(); ++i) {
    const TCell& Cell = Run.Cells[i];
    // Pushed for every cell, counted or not: FCellNames, FNotes and FEvents share the run's cell
    // index, and ApplyTo relies on it.
    FCellNames.push_back(CellKey(Cell.Method, Cell.Pattern, Cell.N));
    FNotes[i] = UncountableNote(Cell);
    if (FNotes[i].empty()) {
      // Sorted twice an input: once to settle the process, once counted.
      const double Predicted = 2 * Cell.Stats.Median * 1e-9 * Inputs * kSimulatorSlowdown;
      // A median of 1,000,000 ns over 5 inputs is predicted at 2 * 0.001 * 5 * 120 = 1.2 s.
      Candidates.push_back(
          {i, {Cell.Method, Cell.Pattern, Cell.N}, Predicted, IsPlugin(Cell.MethodId)});
    }
  }
  // Only the dearest go without: the cheapest first while they fit.
  std::vector<std::size_t> Order(Candidates.size());
  std::iota(Order.begin(), Order.end(), 0);
  // Sorts indices rather than the candidates themselves, which stay in the run's order; equal
  // predictions keep that order too.
  std::stable_sort(Order.begin(), Order.end(), [&](std::size_t A, std::size_t B) {
    return Candidates[A].PredictedSeconds < Candidates[B].PredictedSeconds;
  });
  // Without a budget all start as kept and the loop below is skipped.
  std::vector<bool> Kept(Candidates.size(), !BudgetSeconds.has_value());
  if (BudgetSeconds) {
    // With a budget of 10 s, 8.5 s are left after the start; predictions of 1.2, 3 and 5 s then
    // keep the first two, since 4.3 s remain for the third. The order is ascending, so once one
    // does not fit no later one can. A budget under 1.5 s keeps none.
    double Left = *BudgetSeconds - kSimulatorStartSeconds;
    for (const std::size_t Index : Order) {
      if (Candidates[Index].PredictedSeconds > Left)
        break;
      Left -= Candidates[Index].PredictedSeconds;
      Kept[Index] = true;
    }
  }
  for (std::size_t i = 0; i < Candidates.size(); ++i) {
    if (Kept[i]) {
      // Taken in candidate order, not by cost, so the targets are counted in the run's order.
      FTargets.push_back(Candidates[i]);
    } else {
      FNotes[Candidates[i].Cell] = "left uncounted: predicted " +
                                   SecondsText(Candidates[i].PredictedSeconds) +
                                   " under the simulator";
    }
  }
  // Only the plugins still counted are loaded: one that failed in the timed
  // part (it may hang as it loads) is not run again.
  std::erase_if(FPlan.Plugins, [&](const TPlanPlugin& Plugin) {
    return std::none_of(FTargets.begin(), FTargets.end(), [&](const TTarget& Target) {
      return ParseEntry(Target.What.Method).Id == PluginMethodId(Plugin.File);
    });
  });
  // Nothing to count: no worker is started, and Done is true from the beginning.
  if (FTargets.empty()) {
    FDone = true;
    return;
  }
  StartWorker();
}

TEventPass::~TEventPass() = default;

// Sends the targets from FNext on, without those of faulted plugins, to a fresh worker. Used for
// the first worker and for each one that takes over; with nothing left to send it finishes the
// pass instead.
void TEventPass::StartWorker() {
  FSent.clear();
  std::vector<TEventTarget> Request;
  for (std::size_t i = FNext; i < FTargets.size(); ++i) {
    if (FFaulted.count(FTargets[i].What.Method) == 0) {
      // The worker numbers its cells by their place in the request. If FNext is 3 and target 4 is
      // faulted, FSent is {3, 5, 6, ...} and the worker's cell 1 is target 5.
      FSent.push_back(i);
      Request.push_back(FTargets[i].What);
    }
  }
  if (Request.empty()) {
    FDone = true;
    return;
  }
  ++FWorkers;
  // Each worker numbers its dumps from 1 again, so each gets a base name of its own; otherwise a
  // dump of an earlier worker could be read for a new one.
  FBase = FFolder.Path() + "/events-" + std::to_string(FWorkers);
  TWorkerOptions Options = FOptions;
  Options.Wrapper = CallgrindCommand(FValgrind, FBase);
  // The overhead belongs to one process: until the new worker reports its own, no cell can be
  // counted, and Pump takes it to be still loading.
  FOverhead.reset();
  FRunning.reset();
  FWorker = std::make_unique<TWorkerChannel>(EventRequestLine(FPlan, Request), Options);
  FWorkerStarted = TClock::now();
}

TCallgrindDump TEventPass::ReadDump(int32_t Dump) const {
  const std::string Path = FBase + "." + std::to_string(Dump);
  std::ifstream File(Path, std::ios::binary);
  if (!File)
    throw ESimulatorError("callgrind wrote no dump " + std::to_string(Dump));
  std::ostringstream Text;
  Text << File.rdbuf();
  return ParseCallgrindDump(Text.str());
}

void TEventPass::HandleLine(const std::string& Line) {
  const TEventMessage Message = ParseEventMessage(Line);
  // Checks the number before using it as an index, since it comes from another process.
  const auto TargetOf = [&](int32_t Cell) -> TTarget& {
    if (Cell < 0 || static_cast<std::size_t>(Cell) >= FSent.size())
      throw EWorkerError("the simulator's worker named a cell it was not given");
    return FTargets[FSent[static_cast<std::size_t>(Cell)]];
  };
  switch (Message.Kind) {
    case TEventMessage::TKind::Overhead: {
      FOverhead = ReadDump(Message.Dump);
      TEventSimulator Simulator = SimulatorGeometry();
      Simulator.Version = FOverhead->Creator;
      FSimulator = Simulator;
      break;
    }
    case TEventMessage::TKind::Start:
      // Called for its range check alone; the next line indexes FSent directly.
      TargetOf(Message.Cell);
      FRunning = FSent[static_cast<std::size_t>(Message.Cell)];
      FCellStarted = TClock::now();
      break;
    case TEventMessage::TKind::Counted:
    case TEventMessage::TKind::Wrong: {
      const TTarget& Target = TargetOf(Message.Cell);
      // EventsFromDump needs the overhead dump, so a cell answered before it is a protocol error.
      if (!FOverhead)
        throw EWorkerError("the simulator's worker counted a cell before its overhead");
      if (Message.Kind == TEventMessage::TKind::Counted) {
        FEvents[Target.Cell] =
            EventsFromDump(ReadDump(Message.Dump), *FOverhead, FPlan.Policy.MachineEventInputs);
      } else {
        FNotes[Target.Cell] = "not counted: a wrong result under the simulator: " + Message.Detail;
      }
      // A wrong result counts as done too, so the progress line still reaches its total. Moving
      // FNext past the target keeps a later worker from repeating it.
      ++FCounted;
      FRunning.reset();
      FNext = FSent[static_cast<std::size_t>(Message.Cell)] + 1;
      break;
    }
    case TEventMessage::TKind::Done:
      FDone = true;
      FWorker->Wait();
      FWorker.reset();
      break;
    case TEventMessage::TKind::Error:
      if (Message.ErrorType == "verification")
        throw EVerificationError(Message.Detail);
      if (Message.ErrorType == "plan")
        throw EPlanError(Message.Detail);
      if (Message.ErrorType == "plugin")
        throw EPluginError(Message.Detail);
      throw ESimulatorError("the simulator's worker failed: " + Message.Detail);
  }
}

void TEventPass::WorkerEnded(const std::string& How, bool Hung) {
  // Only a fault inside a plugin's cell can be pinned on that plugin; an end at another moment
  // stops the whole pass with an exception.
  if (!FRunning || !FTargets[*FRunning].Plugin)
    throw EWorkerError("the simulator's worker ended with " + How);
  // The plugin's fault: its cells from here on go uncounted, the rest go on.
  const std::string Method = FTargets[*FRunning].What.Method;
  const std::string Note =
      Hung ? "not counted: the plugin was still running at its limit under the simulator"
           : "not counted: the plugin crashed under the simulator (" + How + ")";
  FFaulted.insert(Method);
  // Starts at the running target, so cells of the same method entry counted earlier keep their
  // events.
  for (std::size_t i = *FRunning; i < FTargets.size(); ++i) {
    if (FTargets[i].What.Method == Method)
      FNotes[FTargets[i].Cell] = Note;
  }
  // StartWorker skips the method's later cells through FFaulted, so FNext has to pass only the one
  // that was running.
  FNext = *FRunning + 1;
  FWorker.reset();
  StartWorker();
}

void TEventPass::Pump(int TimeoutMilliseconds) {
  if (FDone)
    return;
  // The overhead line comes after the plugins are loaded, so its absence after the limit means
  // that loading has not finished. No cell of this worker has been counted yet, and the targets
  // that are not plugins go to a new worker.
  if (!FOverhead && !FPlan.Plugins.empty() &&
      SecondsSince(FWorkerStarted) > kEventPluginLimitSeconds) {
    // Still loading the plugins under the simulator: they are left out.
    FWorker->Kill();
    FWorker.reset();
    for (std::size_t i = FNext; i < FTargets.size(); ++i) {
      if (FTargets[i].Plugin) {
        FNotes[FTargets[i].Cell] =
            "not counted: loading the plugin under the simulator took over " +
            SecondsText(kEventPluginLimitSeconds);
        FFaulted.insert(FTargets[i].What.Method);
      }
    }
    // With no plugins in the plan the next worker has none to load, and this limit no longer
    // applies to it.
    FPlan.Plugins.clear();
    StartWorker();
    return;
  }
  if (FRunning && FTargets[*FRunning].Plugin) {
    // A prediction of 2 s gives max(60, 20) = 60 s, and one of 9 s gives 90 s. The program's own
    // methods have no limit here.
    const double Limit = std::max(kEventPluginLimitSeconds,
                                  kEventPluginLimitFactor * FTargets[*FRunning].PredictedSeconds);
    if (SecondsSince(FCellStarted) > Limit) {
      FWorker->Kill();
      FWorker->Ending(false);
      WorkerEnded("", true);
      return;
    }
  }
  if (!FWorker->WaitForOutput(TimeoutMilliseconds))
    return;
  std::string Line;
  // Whole lines are drained before the end of the output is looked at, so answers the worker wrote
  // just before it ended still count.
  while (!FDone && FWorker->NextLine(Line))
    HandleLine(Line);
  if (!FDone && !FWorker->OutputOpen())
    WorkerEnded(FWorker->Ending(), false);
}

void TEventPass::Stop() {
  if (FWorker) {
    FWorker->Kill();
    FWorker.reset();
  }
  // Cells that already have events or a fault's note keep them; the rest from FNext on are marked
  // as stopped.
  if (!FDone) {
    for (std::size_t i = FNext; i < FTargets.size(); ++i) {
      if (!FEvents[FTargets[i].Cell] && FNotes[FTargets[i].Cell].empty())
        FNotes[FTargets[i].Cell] = kEventsStoppedNote;
    }
  }
  FDone = true;
}

TProgress TEventPass::Progress() const {
  TProgress Progress;
  Progress.Phase = "machine events";
  // After the last target FNext equals the number of targets, so it is held to the last one; with
  // no targets the value is not used.
  const std::size_t Current = FRunning.value_or(std::min(FNext, FTargets.size() - 1));
  if (!FTargets.empty()) {
    const TEventTarget& What = FTargets[Current].What;
    Progress.Method = What.Method;
    Progress.Pattern = What.Pattern;
    Progress.N = What.N;
    Progress.CurrentSampleSeconds = FTargets[Current].PredictedSeconds;
  }
  Progress.CellsDone = FCounted;
  Progress.CellsTotal = static_cast<int32_t>(FTargets.size());
  Progress.ElapsedSeconds = SecondsSince(FStarted);
  // The running target is still at or after FNext, so its whole prediction stays in the estimate
  // until its answer arrives.
  double Left = 0;
  for (std::size_t i = FNext; i < FTargets.size(); ++i)
    Left += FTargets[i].PredictedSeconds;
  Progress.EtaSeconds = Left;
  return Progress;
}

// Adds the pass's seconds to the run's totals, so it is to be called once per run, after the pass
// is done; the time runs from the constructor to this call.
void TEventPass::ApplyTo(TRunResult& Run) const {
  for (std::size_t i = 0; i < Run.Cells.size() && i < FEvents.size(); ++i) {
    TCell& Cell = Run.Cells[i];
    if (CellKey(Cell.Method, Cell.Pattern, Cell.N) != FCellNames[i])
      continue;  // not the run this pass counted
    // Either the events or the note is set, and the other is cleared.
    Cell.Events = FEvents[i];
    Cell.EventsNote = FEvents[i] ? std::string() : FNotes[i];
  }
  if (FSimulator)
    Run.Simulator = FSimulator;
  const double Seconds = SecondsSince(FStarted);
  Run.Overhead.SimulatorSeconds += Seconds;
  Run.ElapsedSeconds += Seconds;
}

}  // namespace sortbench::lab
