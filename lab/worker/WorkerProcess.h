// Starting a worker process of the program's own executable, giving it one
// request line and reading its answers as they come; the one place that
// starts and reads workers for the lab (a window reads the same pipes from
// its event loop, lab/worker/LineReader.h).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "lab/measure/Runner.h"
#include "lab/worker/LineReader.h"
#include "platform/Process.h"

namespace sortbench::lab {

// The first argument that turns a front end's executable into a worker.
inline constexpr const char* kWorkerArgument = "--lab-worker";

struct TWorkerOptions {
  std::string Executable;              // empty: the running executable
  std::vector<std::string> Arguments;  // after kWorkerArgument
  // A program and its options that start the worker's command line (valgrind).
  std::vector<std::string> Wrapper;
  // What a run in the worker takes of TRunOptions.
  std::string FaultFolder = ".";
  std::map<std::string, int32_t> FixedBatches;
  std::optional<int> Cpu;
  double WarmupSeconds = kDefaultWarmupSeconds;
  // A plan worker still loading a plugin after this long is ended, and the
  // plugin's cells are its fault (its initialisers hung).
  double PluginLoadLimitSeconds = 20;
  // Fresh worker processes a plan run takes in turn (lab/worker/PlanSession.h):
  // the first takes passes 0 and 1, each later one the next pass, the last
  // all that are left. kProcessPerShare: each later one takes about
  // ProcessShareSeconds of passes (at least one) by the pace of the one
  // before, until the plan is done. 0: kProcessPerShare for a plan predicted
  // to take kManyProcessesSeconds or more, one otherwise.
  int32_t Processes = 0;
  double ProcessShareSeconds = 0.25;
  // The machine's earlier runs (lab/record/RunHistory.h): a finished plan
  // run's intervals take in their drift and the run is added. Empty: none.
  std::string RunHistoryFile;
};

inline constexpr int32_t kProcessPerShare = -1;

// A process's start costs about 10 ms (exec, the warm-up, no CPUs compared
// again), and each process draws the states a process decides at its start
// afresh: the more processes a cell's samples come from, the better its
// median holds from run to run.
inline constexpr double kManyProcessesSeconds = 1;

// The worker's command line, its program first.
std::vector<std::string> WorkerArguments(const TWorkerOptions& Options);

// A worker started with one request line (its input then closed), its
// answer lines read as they arrive and its standard error kept, bounded.
// The worker is killed and reaped when the channel goes.
class TWorkerChannel {
 public:
  // How often a waiting caller gets control back to look at its stop.
  static constexpr int kPollMilliseconds = 20;

  // Throws std::system_error when the worker cannot be started.
  TWorkerChannel(const std::string& RequestLine, const TWorkerOptions& Options);

  // Waits up to TimeoutMilliseconds (0: not at all) for the worker to
  // write, taking in its standard error as it comes; true when its output
  // was read (NextLine may then have lines; OutputOpen says whether the
  // output goes on).
  bool WaitForOutput(int TimeoutMilliseconds = kPollMilliseconds);
  bool NextLine(std::string& Line) { return FOutput.NextLine(Line); }
  bool OutputOpen() const { return FOutputOpen; }

  pid_t Pid() const { return FProcess.Pid(); }
  void Kill() { FProcess.Kill(); }
  void RequestStop() { FProcess.RequestStop(); }
  platform::TChildExit Wait() { return FProcess.Wait(); }
  // How the worker ended, with the end of its standard error; waits for
  // the worker, and first for its standard error to close when asked (not
  // after a kill: a child the worker left may hold it open).
  std::string Ending(bool ReadErrorsToEnd = true);

 private:
  TWorkerChannel(const std::string& RequestLine, const std::vector<std::string>& Arguments);

  platform::TChildProcess FProcess;
  TLineBuffer FOutput;
  TErrorTail FErrors;
  bool FOutputOpen = true;
  bool FErrorsOpen = true;
};

// Runs one request line in a new worker and hands each answer line to
// OnLine, which returns true at the last one. Ends the worker after
// LimitSeconds (none: no limit) and at a stop (returns false). Throws
// EWorkerError naming how the worker ended when it ends, or is ended at the
// limit, before the last line; what OnLine throws ends the worker and
// passes on.
bool RunRequestInWorker(const std::string& RequestLine, const TWorkerOptions& Options,
                        const std::function<bool(const std::string&)>& OnLine,
                        std::optional<double> LimitSeconds, std::stop_token Stop = {});

}  // namespace sortbench::lab
