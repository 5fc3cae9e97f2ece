// One plan run in worker processes of the program's own executable, for
// every front end: a stop ends the measurement at once (by ending the
// worker), a crash of what is measured (a plugin's) costs only that
// plugin's cells, and the front end's own threads and timers stay out of
// the measured process.
//
// The session starts and supervises its workers and assembles the result;
// a front end only feeds it time: a command line from a blocking loop
// (RunInWorker), a window from its event loop (Pump(0) on a timer). It
// never blocks longer than it is asked to.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lab/measure/Runner.h"
#include "lab/worker/EventPass.h"
#include "lab/worker/PluginOutput.h"
#include "lab/worker/PluginRequests.h"
#include "lab/worker/Protocol.h"
#include "lab/worker/WorkerProcess.h"

namespace sortbench::lab {

// A worker that dies while a plugin's sample runs in it, or says nothing
// past the sample's time limit (and is ended), is that plugin's fault; so is
// a line that is not the protocol's from a worker in or after a plugin's
// sample (the plugin's, the last to run, had the worker's channel). The
// sample's inputs are tried again in another worker to find and save the
// one that shows it, the plugin's remaining cells are marked with the fault,
// and a new worker measures the rest of the plan without the plugin, with
// the same seed, keeping the cells already finished.
class TPlanSession {
 public:
  // Validates Plan and checks the memory it needs with Options' fixed
  // batches (lab/measure/PlanMemory.h) (EPlanError: nothing starts), and
  // for machine events that the simulator can run (ESimulatorError), and
  // starts its first worker (std::system_error when it cannot). A plan
  // that asks for machine events counts them after its timed samples, in a
  // worker of their own (lab/worker/EventPass.h). A plan without a seed gets
  // one here, so that a stopped run and a worker that takes over know the
  // inputs; the result's plan keeps the seed as asked. Observer, when
  // given, must outlive the session: it hears progress and each cell. Stop,
  // when given, is looked at on every Pump: once requested the session
  // stops as RequestStop does (a worker that died meanwhile is no fault).
  TPlanSession(const TPlan& Plan, const TWorkerOptions& Options, TRunObserver* Observer = nullptr,
               const TStopToken* Stop = nullptr);
  ~TPlanSession();
  TPlanSession(const TPlanSession&) = delete;
  TPlanSession& operator=(const TPlanSession&) = delete;

  // Takes what the workers wrote, waiting up to TimeoutMilliseconds for
  // it, and acts on it. Throws what ends the run: the runner's exceptions
  // as the worker reports them (EPlanError, EVerificationError,
  // EPluginError, runtime_error), EWorkerError naming how a worker died
  // outside a plugin. After a throw the session is done, without a result.
  void Pump(int TimeoutMilliseconds);

  // Ends the run at once: its workers are ended, the result holds the
  // cells finished so far, marked partial. Harmless once done.
  void Stop();
  // Ends the run as a user at a terminal expects: after the current sort
  // when it ends within kGracefulStopSeconds (its samples kept), at once
  // otherwise. Pump then finishes it; harmless once done.
  void RequestStop();

  bool Done() const { return FState == TState::Done || FState == TState::Failed; }
  // The run so far, while it goes on: its cells in the plan's order (the
  // faulted among them, and those still sampling with their samples up to
  // the last pass, status partial), their growth fits and warnings, marked
  // partial.
  TRunResult Snapshot() const;
  // The result once Done (and not failed); taken once.
  TRunResult TakeResult();

  // The inputs' seed: the plan's, or the one drawn here.
  uint64_t Seed() const { return *FCurrent.Policy.Seed; }
  // The worker now running (0: none), for tests that watch it go.
  pid_t WorkerPid() const;

 private:
  enum class TState { Measuring, Confirming, Counting, Done, Failed };

  void StartPlanWorker();
  void PumpPlan(int TimeoutMilliseconds);
  void PumpCheck(int TimeoutMilliseconds);
  void HandlePlanLine(const std::string& Line);
  // How a plan worker failed: it died (What: how it ended), hung, or wrote
  // a line that is not the protocol's (What: why), and was ended.
  enum class TWorkerEnd { Died, Hung, Garbled };
  void PlanWorkerEnded(TWorkerEnd How, const std::string& What);
  void ConfirmFault(std::optional<TPluginCheckAnswer> Answer, const std::string& Failure);
  void Finish(std::optional<TRunResult> FromWorker, bool Partial);
  // The last pass of the process that starts at FirstPass (none: all left).
  std::optional<int32_t> LastPassOf(int32_t Process, int32_t FirstPass) const;
  // Adds a pass's samples of a cell still sampling.
  void MergePassCell(TCell Cell);
  void KeepProbes(const TRunResult& Result);
  // Starts the next worker on the cells still sampling, from NextPass.
  void HandOver(int32_t NextPass, std::optional<int32_t> LastPass, bool CountWorkerTime);
  void Fail();
  // Marks Fault's plugin's remaining cells with it and goes on without it.
  void GoOnWithout(const TFault& Fault);
  void PumpEvents(int TimeoutMilliseconds);
  void EndEvents(bool Stopped);

  TPlan FAsked;    // the plan as the front end gave it
  TPlan FCurrent;  // what is left to measure, with the seed
  TWorkerOptions FOptions;
  TRunObserver* FObserver;
  const TStopToken* FStop;
  TRunOptions FRequest;  // the fault folder, fixed batches, cells finished
  TState FState = TState::Measuring;
  std::string FStartedUtc;
  std::chrono::steady_clock::time_point FStarted;

  std::unique_ptr<TWorkerChannel> FWorker;
  std::chrono::steady_clock::time_point FWorkerStarted;
  // When the worker is taken for hung: set while a plugin's sample runs.
  std::optional<std::chrono::steady_clock::time_point> FDeadline;
  std::optional<TProgress> FLast;  // the worker's last progress line
  // The plugin whose library the worker is loading, until all are loaded.
  std::optional<std::string> FLoading;
  // The progress line that began the last plugin's sample in this worker.
  std::optional<TProgress> FLastPluginSample;
  std::chrono::steady_clock::time_point FLastAt;
  bool FStopAsked = false;
  // A stop asked of the worker: when it is ended if it has not stopped.
  std::optional<std::chrono::steady_clock::time_point> FStopDeadline;
  double FSpentSeconds = 0;  // by the plan workers before this one
  int32_t FCellsBefore = 0;  // cells of the plan workers before this one

  // While a plugin's fault is confirmed: the fault as seen.
  TFault FSeen;

  std::vector<TCell> FCells;  // finished, by every worker, and faulted
  // The cells still sampling, with their samples up to the last pass a
  // worker finished: shown while it runs, handed to the next worker, kept
  // as partial when the run stops.
  std::vector<TCell> FProvisional;
  int32_t FProcesses = 1;   // or kProcessPerShare
  double FPassSeconds = 0;  // a pass's length in the last worker
  int32_t FPassSeen = -1;   // the latest pass a worker's samples came from
  // The probes of the workers that handed over, their timings in turn.
  std::optional<TProbes> FProbes;
  TOverhead FOverhead;  // of the workers that handed over
  std::vector<TFault> FFaults;
  std::map<std::string, std::string> FNames;  // plugin file -> display name
  // What each plugin printed, over all the workers, by method id.
  std::map<std::string, TPluginOutput> FPrinted;
  std::optional<TRunResult> FResult;
  // The timed part's budget: the plan's, less the machine events' share.
  std::optional<double> FTimedBudget;
  std::unique_ptr<TEventPass> FEvents;  // while the machine events are counted
};

// Runs Plan in a session to its end, waiting on its workers; a stop ends
// it at once with the cells finished so far, marked partial. Throws as
// TPlanSession does.
TRunResult RunInWorker(const TPlan& Plan, const TWorkerOptions& Options,
                       TRunObserver* Observer = nullptr, const TStopToken* Stop = nullptr);

}  // namespace sortbench::lab
