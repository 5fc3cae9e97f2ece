// Running the lab in a worker process of the program's own executable, so
// a front end can stop a measurement at once (by ending the worker),
// survive a crash of what it measures, and keep its own threads and timers
// out of the measured process. The line protocol is in
// docs/worker-protocol.md.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "lab/Protocol.h"
#include "lab/Runner.h"

namespace sortbench::lab {

// The first argument that turns a front end's executable into a worker.
inline constexpr const char* kWorkerArgument = "--lab-worker";

// The worker's side: reads the request from In (a plan, one of the window's
// commands or a plugin request), runs it, writes progress, cells and the
// result to Out as they happen. A request that loads plugins keeps the
// standard output for its own lines when Out is the standard output (a
// plugin's prints go to the standard error). Returns the process's exit
// status: 0 done, 1 the run failed (an "error" line says why), 2 a bad request.
int RunWorker(std::FILE* In, std::FILE* Out);

// The request line that starts a plan in a worker, line feed included. Of
// Options it takes the fault folder, the fixed batches and the cells to skip.
std::string PlanRequestLine(const TPlan& Plan, const TRunOptions& Options = {});

// One answer line of a plan's worker, parsed.
struct TPlanMessage {
  enum class TKind { Progress, Cell, Result, Error };
  TKind Kind = TKind::Error;
  TProgress Progress;
  TCell Cell;
  TRunResult Result;
  std::string ErrorType;  // "plan", "verification", "plugin", "other", "request"
  std::string ErrorMessage;
};

// Throws EWorkerError for a line that is not one of the plan's answers.
TPlanMessage ParsePlanMessage(const std::string& Line);

// The exception a worker's "error" line stands for: EPlanError,
// EVerificationError, EPluginError or a runtime_error with the worker's
// message.
[[noreturn]] void ThrowWorkerError(const TPlanMessage& Error);

struct TWorkerOptions {
  std::string Executable;              // empty: the running executable
  std::vector<std::string> Arguments;  // after kWorkerArgument
  // What a run in the worker takes of TRunOptions.
  std::string FaultFolder = ".";
  std::map<std::string, int32_t> FixedBatches;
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

// The front end's side: runs Plan in a worker and relays its progress and
// cells to Observer. A stop ends the worker at once and returns the cells
// finished so far, marked partial. Errors of the run come back as the
// exceptions the runner throws (EPlanError, EVerificationError,
// EPluginError) or as a runtime_error with the worker's message; a worker
// that dies is an EWorkerError naming how it ended.
//
// Except inside a plugin: a worker that dies while a plugin's sample runs
// in it, or says nothing past the sample's time limit (and is ended), is
// that plugin's fault. The sample's inputs are tried again in another
// worker to find and save the one that shows it (ConfirmPluginFault), the
// plugin's remaining cells are marked with the fault, and a new worker
// measures the rest of the plan without the plugin, with the same seed,
// keeping the cells already finished. A plan with plugins and no seed gets
// one here for that; the result's plan keeps the seed as asked.
TRunResult RunInWorker(const TPlan& Plan, const TWorkerOptions& Options,
                       TRunObserver* Observer = nullptr, const TStopToken* Stop = nullptr);

// The pieces of RunInWorker's recovery, for a front end that reads a
// plan's worker itself.
//
// The fault of the plugin whose sample Last announced (a progress line with
// PluginLimitSeconds) when its worker died or hung: Seen and SeenDetail say
// what the front end saw. The sample's inputs are tried in a forked copy
// inside a new worker; the first that fails is saved in Options.FaultFolder
// and the fault is the one it shows; when none fails, the sample's first
// input is saved and the fault is what was seen, saying it did not recur.
// Name, when given, receives the plugin's display name.
TFault ConfirmPluginFault(const TPlan& Plan, uint64_t Seed, const TProgress& Last, TFaultKind Seen,
                          const std::string& SeenDetail, const TWorkerOptions& Options,
                          std::string* Name = nullptr);

// Plan without the plugin of MethodId: its entries in Methods and its file.
TPlan PlanWithoutPlugin(const TPlan& Plan, const std::string& MethodId);

// The cells Plan has for MethodId's entries that Finished (cell keys) lacks,
// each marked with Fault (status skipped, no samples).
std::vector<TCell> FaultedCells(const TPlan& Plan, const std::string& MethodId,
                                const std::set<std::string>& Finished, const TFault& Fault);

// Cells in the order a run of Plan makes them: sizes ascending, patterns
// in the plan's order (the data file's among the sizes by its length),
// methods in the plan's order.
void SortCellsInPlanOrder(std::vector<TCell>& Cells, const TPlan& Plan);

}  // namespace sortbench::lab
