// The lab's runner: measures a plan cell by cell with repeated samples,
// verifies every sorted output, counts operations untimed, shares the time
// budget, reports progress and stops between samples when asked.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "lab/measure/Clock.h"
#include "lab/measure/Probes.h"
#include "lab/plan/Plan.h"
#include "lab/record/Results.h"

namespace sortbench::lab {

// A sorted output that is not the input sorted: names the method, the
// pattern, N and the seed.
class EVerificationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Set from any thread or a signal handler; the runner looks at it between
// samples.
class TStopToken {
 public:
  void Request() noexcept { FRequested.store(true, std::memory_order_relaxed); }
  bool Requested() const noexcept { return FRequested.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> FRequested{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
};

struct TProgress {
  // What the run is doing: empty while it times samples, "machine events"
  // in its simulator's pass (lab/worker/EventPass.h).
  std::string Phase;
  std::string Method;
  std::string Pattern;
  int32_t N = 0;
  int32_t CellsDone = 0;
  int32_t CellsTotal = 0;
  // The pass over the plan, from 0: every cell takes samples in each, so
  // cells are done only late in a run, and the pass shows it moving.
  int32_t Pass = 0;
  double ElapsedSeconds = 0;
  std::optional<double> EtaSeconds;  // none before anything is known
  // How long the sample now starting is expected to take: a stop waits for it.
  double CurrentSampleSeconds = 0;
  // Set while a plugin's routine runs in this process (Method's cell): the
  // seconds after which a front end may take it for hung and end the
  // worker, and which sample it is (the inputs of Repetition, places
  // 0..Batch-1; repetition -1 is the calibration). A line without it says
  // the plugin's sample is over.
  std::optional<double> PluginLimitSeconds;
  int64_t Repetition = 0;
  int32_t Batch = 0;
};

// The runner's one way to speak while it works. Called on the runner's thread.
class TRunObserver {
 public:
  virtual ~TRunObserver() = default;
  virtual void OnProgress(const TProgress&) {}
  // A finished cell, counted: its figures are final.
  virtual void OnCell(const TCell&) {}
  // After each visit of a (pattern, N) in a pass: its cells still sampling
  // (status partial, their samples so far), for a table that fills early.
  virtual void OnPass(int32_t /*Pass*/, const std::vector<TCell>& /*Provisional*/) {}
};

// A fresh process runs slow for a while: measuring waits until the probes
// settle, at most this long.
inline constexpr double kDefaultWarmupSeconds = 0.5;

// A stop waits for the current sort when it ends within this many seconds,
// and ends the measuring worker at once otherwise.
inline constexpr double kGracefulStopSeconds = 1;

// The run sweeps its plan in passes: the first takes one sample of every
// cell, each later one up to this many more, so a cell's samples spread
// over the run's time and a slow spell of the machine touches every cell a
// little instead of a few cells wholly.
inline constexpr int32_t kSamplesPerPass = 3;

// Counting gets this share of a budget; measuring the rest.
inline constexpr double kCountBudgetShare = 0.1;
// A sample lasts at least this many clock granularities.
inline constexpr double kSampleGranularities = 1000;

struct TRunOptions {
  const TLabClock* Clock = &SystemLabClock();
  TRunObserver* Observer = nullptr;
  const TStopToken* Stop = nullptr;
  // Measuring priority and the thread pinned to its CPU for the run, both
  // restored on every way out. Tests turn it off.
  bool MeasuringConditions = true;
  // Fixed sorts per sample for cells keyed "method/pattern/N" (a replay
  // takes the original's, so its inputs match).
  std::map<std::string, int32_t> FixedBatches;
  // Where the input that showed a plugin's fault is saved as a data file.
  std::string FaultFolder = ".";
  // Cells keyed "method/pattern/N" that are not run again: a worker that
  // takes over after another died keeps the cells it finished.
  std::set<std::string> SkipCells;
  // The speed probes (lab/measure/Probes.h). Empty: the system's, timed
  // with Clock, when MeasuringConditions is on; none otherwise.
  TProbeTimer Probe;
  // The state probe timed before every sample (lab/measure/Probes.h), ns.
  // Empty: the system's when MeasuringConditions is on; none otherwise.
  std::function<double()> StateProbe;
  // The CPU to measure on; none: the fastest by the probes.
  std::optional<int> Cpu;
  // The warm-up's bound: the probes are timed until they settle, or this long.
  double WarmupSeconds = kDefaultWarmupSeconds;
  // How long the run's first process waits with no probe getting faster
  // (lab/measure/Probes.h: WarmUp); a process that takes over waits none.
  double WarmupSteadySeconds = kFirstWarmupSteadySeconds;

  // A run may go on in several processes in turn (lab/worker/PlanSession.h).
  // Cells an earlier process left unfinished, with their samples: they keep
  // their batch and samples and go on sampling, without a calibration.
  std::vector<TCell> Resume;
  // The first pass this process runs, and the last (none: until every cell
  // is finished). Stopping after LastPass leaves the unfinished cells
  // partial, with their samples, and the run not partial.
  int32_t FirstPass = 0;
  std::optional<int32_t> LastPass;
  // Which process of the run this is (samples say it), and the seconds of
  // the run before it started (every time in the result counts from the
  // run's start). A process after the first that is given its Cpu does not
  // time every CPU again: the run keeps the first one's figures.
  int32_t Process = 0;
  double StartSeconds = 0;
};

// A plugin's cell it had begun when it showed a fault elsewhere: it keeps
// its samples, few or not, and is not counted.
void CutShortByFault(TCell& Cell, int32_t MinSamples);

// Where in a page a process places the arrays it sorts: a multiple of 64
// bytes below 4096, from the run's seed and the process, so that the
// processes of one run sample what an array's placement decides.
int32_t WorkOffsetBytes(uint64_t Seed, int32_t Process);

// A fresh seed for a plan without one: the runner's own, and a front end's
// that wants to know the seed of a run it may stop.
uint64_t DrawSeed();

// Runs Plan. Throws EPlanError before anything runs (also for a plugin's
// method that is not loaded: plans with plugins run in a worker, which loads
// them), EVerificationError on a wrong output of one of the program's own
// methods; a plugin's crash, hang or wrong output is recorded as its fault
// (TRunResult::Faults) and the run goes on. A stop keeps the finished cells
// and marks the run partial.
TRunResult RunPlan(const TPlan& Plan, const TRunOptions& Options = {});

}  // namespace sortbench::lab
