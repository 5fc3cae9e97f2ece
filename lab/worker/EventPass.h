// A run's machine-event pass: after its timed samples, in a worker of the
// program's own executable started under valgrind's callgrind (never in a
// process that takes timed samples), each counted cell's inputs are sorted
// with collection on around the sort alone and the simulator's dumps read
// back (lab/measure/Callgrind.h). Driven like a plan session: Pump from a
// blocking loop or a window's timer; Stop ends the worker at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lab/measure/Callgrind.h"
#include "lab/measure/Runner.h"
#include "lab/worker/EventRequests.h"
#include "lab/worker/WorkerProcess.h"
#include "platform/File.h"

namespace sortbench::lab {

// A plan with a budget leaves this share of it to the pass.
inline constexpr double kEventBudgetShare = 0.2;
// The note of a cell the pass did not reach because the run was stopped
// (before the pass, or during it).
inline constexpr const char* kEventsStoppedNote = "not counted: the run was stopped";

// Why the pass would not count Cell at all (a plugin's fault, no samples),
// or "" for a cell it counts when its budget allows.
std::string UncountableNote(const TCell& Cell);
// The simulator's time over the native time of the same sort (cache and
// branch simulation on; about 120x here, README "Machine events"), and
// what starting it costs. Each counted input is sorted twice.
inline constexpr double kSimulatorSlowdown = 120;
inline constexpr double kSimulatorStartSeconds = 1.5;
// A plugin's cell still running under the simulator after this many times
// its prediction (at least kEventPluginLimitSeconds) is taken for hung.
inline constexpr double kEventPluginLimitFactor = 10;
inline constexpr double kEventPluginLimitSeconds = 60;

// valgrind's path for a plan that asks for machine events. Throws
// ESimulatorError when valgrind is missing or this build cannot run under
// it (a sanitizer build).
std::string CheckSimulator();

class TEventPass {
 public:
  // Counts the cells of Run that were timed, the cheapest first while
  // their predictions fit BudgetSeconds (none: all); the others get a note
  // saying why not. Throws ESimulatorError (as CheckSimulator) and
  // std::system_error when the worker cannot start.
  TEventPass(const TRunResult& Run, const TWorkerOptions& Options,
             std::optional<double> BudgetSeconds);
  ~TEventPass();
  TEventPass(const TEventPass&) = delete;
  TEventPass& operator=(const TEventPass&) = delete;

  // Takes what the worker wrote, waiting up to TimeoutMilliseconds. Throws
  // ESimulatorError for dumps it cannot read, EVerificationError for a
  // wrong output of the program's own methods, EWorkerError when the worker
  // dies outside a plugin's cell. A plugin's crash, hang or wrong output
  // costs only that plugin's cells (their notes say so).
  void Pump(int TimeoutMilliseconds);
  bool Done() const { return FDone; }
  // Ends the worker at once; the cells not counted are noted as stopped.
  void Stop();

  // Where the pass is, for a front end's progress line.
  TProgress Progress() const;
  // Puts what was counted into Run: each cell's events or note, the
  // simulator, the pass's seconds.
  void ApplyTo(TRunResult& Run) const;

 private:
  struct TTarget {
    std::size_t Cell = 0;  // in the run's cells
    TEventTarget What;
    double PredictedSeconds = 0;
    bool Plugin = false;
  };
  void StartWorker();
  void HandleLine(const std::string& Line);
  void WorkerEnded(const std::string& How, bool Hung);
  TCallgrindDump ReadDump(int32_t Dump) const;

  TPlan FPlan;  // with the run's seed
  TWorkerOptions FOptions;
  std::string FValgrind;
  platform::TPrivateFolder FFolder;
  std::vector<TTarget> FTargets;        // to count, in the run's order
  std::size_t FNext = 0;                // the first target not yet counted
  std::vector<std::size_t> FSent;       // the current worker's cells, as targets
  std::set<std::string> FFaulted;       // plugins' method entries left out after a fault
  std::optional<std::size_t> FRunning;  // the target whose sorts run now
  std::unique_ptr<TWorkerChannel> FWorker;
  int32_t FWorkers = 0;
  std::string FBase;  // the current worker's dump files, before ".N"
  std::optional<TCallgrindDump> FOverhead;
  std::chrono::steady_clock::time_point FStarted;
  std::chrono::steady_clock::time_point FWorkerStarted;
  std::chrono::steady_clock::time_point FCellStarted;
  bool FDone = false;
  std::optional<TEventSimulator> FSimulator;
  std::vector<std::optional<TMachineEvents>> FEvents;  // by run cell
  std::vector<std::string> FNotes;                     // by run cell
  std::vector<std::string> FCellNames;                 // "method/pattern/N" by run cell
  int32_t FCounted = 0;
};

}  // namespace sortbench::lab
