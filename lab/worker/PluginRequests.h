// The worker protocol's plugin requests (docs/worker-protocol.md): what a
// plugin file holds ("plugin-info"), a plugin's sample tried again after
// its worker died in it ("plugin-check"), and a plugin's sort traced for
// the window to play ("plugin-trace"). The worker's side, and the front
// end's functions that run each in a new worker, so that no front end ever
// loads a plugin itself. The front end's functions block until the worker
// answers: a window calls them off its event thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <stop_token>
#include <string>

#include "lab/instrument/Trace.h"
#include "lab/plugins/PluginTrial.h"
#include "lab/plugins/Plugins.h"
#include "lab/worker/WorkerProcess.h"

namespace sortbench::lab {

bool IsPluginRequestKind(const std::string& Kind);

// The worker's side of a plugin request. Returns the exit status: 0
// answered, 1 an "error" line says why, 2 a malformed request.
int RunPluginRequest(const std::string& Kind, const std::string& Json, std::FILE* Out);

// A worker that has not answered "plugin-info" by then is ended: loading a
// library runs its initialisers, which may hang.
inline constexpr double kPluginInfoLimitSeconds = 20;

// Loads File in a new worker and answers its Id, display name, checksum and
// table version. Throws EPluginError with the worker's message when the
// file is no usable plugin (the wrong table version among them), and
// EWorkerError when the worker died or did not answer in time.
TPluginInfo InspectPluginInWorker(const std::string& File, const TWorkerOptions& Options = {});

// Traces the plugin in File over Input in a new worker: the events the
// worker's RecordPluginTrace made, carried back in blocks. ExpectedChecksum
// as for LoadPlugin. Throws as StartTrace does before anything starts;
// EPluginError for a file that is no usable plugin, ETraceTooLong,
// EPluginFault when the routine threw, ETraceStopped after a stop (the
// worker is ended), EWorkerError when the worker died (a crash of the
// routine).
TTrace TracePluginInWorker(const std::string& File, std::span<const int32_t> Input,
                           const TWorkerOptions& Options = {}, std::stop_token Stop = {},
                           const std::string& ExpectedChecksum = "");

// One sample of a run, tried again: its plugin, its cell and its inputs.
struct TPluginCheck {
  std::string File;
  std::string Checksum;
  std::string MethodId;  // the plugin's Id
  int32_t Entry = 1;     // which entry of it in the plan
  std::string Pattern;
  int32_t N = 0;
  uint64_t Seed = 0;
  int64_t Repetition = 0;
  int32_t Batch = 1;
  IntArray DataFile;  // for the "file" pattern
  double LimitSeconds = kPluginLimitFloorSeconds;
  std::string FaultFolder = ".";
};

struct TPluginCheckAnswer {
  bool Recurred = false;  // one of the inputs showed a fault
  TFaultKind Kind = TFaultKind::Crash;
  std::string Detail;     // when it recurred
  std::string InputFile;  // the input that showed it, else the sample's first; empty if unsaved
  std::string Name;       // the plugin's display name
};

// The "plugin-check" request line, line feed included; how long its worker
// may take before it is ended; its answer line read (throws as a worker's
// "error" line or a malformed line stands for). A front end that supervises
// its workers itself sends and reads these; CheckPluginInWorker waits.
std::string PluginCheckRequestLine(const TPluginCheck& Check);
double PluginCheckLimitSeconds(const TPluginCheck& Check);
TPluginCheckAnswer ParsePluginCheckAnswer(const std::string& Line);

// Makes the sample's inputs again in a new worker, tries the plugin's sorts
// of them in a forked copy there (lab/plugins/PluginTrial.h) and saves the input
// that failed, or the first. Throws EPluginError, EWorkerError.
TPluginCheckAnswer CheckPluginInWorker(const TPluginCheck& Check, const TWorkerOptions& Options);

}  // namespace sortbench::lab
