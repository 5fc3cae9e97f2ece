// Running the lab in a worker process of the program's own executable, so
// a front end can stop a measurement at once (by ending the worker),
// survive a crash of what it measures, and keep its own threads and timers
// out of the measured process. The line protocol is in
// docs/worker-protocol.md.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "lab/Protocol.h"
#include "lab/Runner.h"

namespace sortbench::lab {

// The first argument that turns a front end's executable into a worker.
inline constexpr const char* kWorkerArgument = "--lab-worker";

// The worker's side: reads the plan from In, runs it, writes progress,
// cells and the result to Out as they happen. Returns the process's exit
// status: 0 done, 1 the run failed (an "error" line says why), 2 a bad request.
int RunWorker(std::FILE* In, std::FILE* Out);

// The request line that starts a plan in a worker, line feed included.
std::string PlanRequestLine(const TPlan& Plan);

// One answer line of a plan's worker, parsed.
struct TPlanMessage {
  enum class TKind { Progress, Cell, Result, Error };
  TKind Kind = TKind::Error;
  TProgress Progress;
  TCell Cell;
  TRunResult Result;
  std::string ErrorType;  // "plan", "verification", "other", "request"
  std::string ErrorMessage;
};

// Throws EWorkerError for a line that is not one of the plan's answers.
TPlanMessage ParsePlanMessage(const std::string& Line);

// The exception a worker's "error" line stands for: EPlanError,
// EVerificationError or a runtime_error with the worker's message.
[[noreturn]] void ThrowWorkerError(const TPlanMessage& Error);

struct TWorkerOptions {
  std::string Executable;              // empty: the running executable
  std::vector<std::string> Arguments;  // after kWorkerArgument
};

// The front end's side: runs Plan in a worker and relays its progress and
// cells to Observer. A stop ends the worker at once and returns the cells
// finished so far, marked partial. Errors of the run come back as the
// exceptions the runner throws (EPlanError, EVerificationError) or as a
// runtime_error with the worker's message; a worker that dies is an
// EWorkerError naming how it ended.
TRunResult RunInWorker(const TPlan& Plan, const TWorkerOptions& Options,
                       TRunObserver* Observer = nullptr, const TStopToken* Stop = nullptr);

}  // namespace sortbench::lab
