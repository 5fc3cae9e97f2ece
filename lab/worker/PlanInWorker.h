// Running a plan in a worker process of the program's own executable, so a
// front end can stop a measurement at once (by ending the worker), survive
// a crash of what it measures (a plugin's: a new worker goes on), and keep
// its own threads and timers out of the measured process.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "lab/measure/Runner.h"
#include "lab/worker/Protocol.h"
#include "lab/worker/WorkerProcess.h"

namespace sortbench::lab {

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
