// The worker protocol's plan messages (docs/worker-protocol.md): the "plan"
// request, and the "progress", "cell", "pass", "result" and "error" lines that
// answer it; the worker's side that runs a plan request, and the front
// end's parsing of the answers.
#pragma once

#include <cstdio>
#include <string>

#include "lab/measure/Runner.h"
#include "lab/worker/PluginOutput.h"

namespace sortbench::lab {

// The request line that starts a plan in a worker, line feed included. Of
// Options it takes the fault folder, the fixed batches and the cells to skip.
std::string PlanRequestLine(const TPlan& Plan, const TRunOptions& Options = {});

// A "plan" request as the worker reads it.
struct TPlanRequest {
  TPlan Plan;
  TRunOptions Options;  // the fault folder, fixed batches and cells to skip
};

// Reads a "plan" request's body. Throws ERecordError or a json error for a
// malformed one.
TPlanRequest ParsePlanRequest(const std::string& Json);

// The worker's side: loads the plan's plugins, runs it, writes progress,
// cells and the result to Out as they happen; a stop asked for by the front
// end (OnParentStopRequest) ends it after the current sort, with a partial
// result. Returns the exit status: 0 done, 1 the run failed (an "error"
// line says why). With Printed (the worker's standard streams), what the
// plugins printed is sent in "printed" lines as their samples end.
int RunPlanRequest(TPlanRequest Request, std::FILE* Out,
                   platform::TCapturedOutput* Printed = nullptr);

// Called while a run's exception is handled: writes the "error" line that
// names its kind (ParsePlanMessage's ErrorType) and returns the exit status, 1.
int WriteRunError(std::FILE* Out);

// The worker's handler of its front end's stop request (a signal handler).
void OnParentStopRequest(int Signal);

// One answer line of a plan's worker, parsed.
struct TPlanMessage {
  // Loading (File): a plugin's library is about to be loaded; Loaded: all are.
  enum class TKind { Progress, Cell, Pass, Result, Error, Printed, Loading, Loaded };
  TKind Kind = TKind::Error;
  TProgress Progress;
  TCell Cell;
  int32_t Pass = 0;
  // Cells still sampling after their visit in Pass, each with the samples
  // that visit took.
  std::vector<TCell> Provisional;
  TRunResult Result;
  TPluginOutput Printed;  // what a plugin printed since the last such line
  std::string File;       // the plugin being loaded
  std::string ErrorType;  // "plan", "verification", "plugin", "other", "request"
  std::string ErrorMessage;
  // A plan error's problem and items, as the worker's EPlanError had them.
  EPlanError::TProblem ErrorProblem = EPlanError::TProblem::Other;
  std::vector<std::string> ErrorItems;
};

// Throws EWorkerError for a line that is not one of the plan's answers.
TPlanMessage ParsePlanMessage(const std::string& Line);

// The exception a worker's "error" line stands for: EPlanError (with its
// problem and items), EVerificationError, EPluginError or a runtime_error
// with the worker's message.
[[noreturn]] void ThrowWorkerError(const TPlanMessage& Error);

}  // namespace sortbench::lab
