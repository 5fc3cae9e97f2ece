// The lab's runner: measures a plan cell by cell with repeated samples,
// verifies every sorted output, counts operations untimed, shares the time
// budget, reports progress and stops between samples when asked.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "lab/Clock.h"
#include "lab/Plan.h"
#include "lab/Results.h"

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
  std::string Method;
  std::string Pattern;
  int32_t N = 0;
  int32_t CellsDone = 0;
  int32_t CellsTotal = 0;
  double ElapsedSeconds = 0;
  std::optional<double> EtaSeconds;  // none before anything is known
  // How long the sample now starting is expected to take: a stop waits for it.
  double CurrentSampleSeconds = 0;
};

// The runner's one way to speak while it works. Called on the runner's thread.
class TRunObserver {
 public:
  virtual ~TRunObserver() = default;
  virtual void OnProgress(const TProgress&) {}
  virtual void OnCell(const TCell&) {}
};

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
};

// "method/pattern/N": how records and replays name a cell.
std::string CellKey(const std::string& Method, const std::string& Pattern, int32_t N);

// A fresh seed for a plan without one: the runner's own, and a front end's
// that wants to know the seed of a run it may stop.
uint64_t DrawSeed();

// Runs Plan. Throws EPlanError before anything runs, EVerificationError on
// a wrong output; a stop keeps the finished cells and marks the run partial.
TRunResult RunPlan(const TPlan& Plan, const TRunOptions& Options = {});

}  // namespace sortbench::lab
