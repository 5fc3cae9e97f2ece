/*
 * Turns plans, run options, progress, cells and errors into the JSON of protocol lines and back,
 * and runs a plan request on the worker's side. A front end builds a request with PlanRequestLine;
 * the worker reads it with ParsePlanRequest and hands it to RunPlanRequest, which loads the
 * plugins, runs the plan and writes its answers through TLineWriter as the runner calls it. The
 * front end gives each answer to ParsePlanMessage and passes an error message on to
 * ThrowWorkerError. Writers and readers come in pairs that must agree on key names and on which
 * keys may be absent. The stop token is shared by the signal handler and the running plan.
 */
#include "lab/worker/PlanMessages.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>

#include "lab/plugins/Plugins.h"
#include "lab/record/Record.h"
#include "lab/worker/Protocol.h"

namespace sortbench::lab {
namespace {

using nlohmann::json;

// A plan error's problem as an "error" line names it, so that the front end
// gets the same typed error the worker raised.
constexpr std::pair<EPlanError::TProblem, const char*> kPlanProblemNames[] = {
    {EPlanError::TProblem::NoMethod, "no-method"},
    {EPlanError::TProblem::NoPattern, "no-pattern"},
    {EPlanError::TProblem::NoSize, "no-size"},
    {EPlanError::TProblem::SameMethodId, "same-method-id"},
    {EPlanError::TProblem::BadMethodName, "bad-method-name"},
    {EPlanError::TProblem::UnknownMethod, "unknown-method"},
    {EPlanError::TProblem::UnknownPattern, "unknown-pattern"},
    {EPlanError::TProblem::BadSwaps, "bad-swaps"},
    {EPlanError::TProblem::UnknownBaseline, "unknown-baseline"},
    {EPlanError::TProblem::LoneBaseline, "lone-baseline"},
    {EPlanError::TProblem::NoDataFile, "no-data-file"},
    {EPlanError::TProblem::SizeOutOfRange, "size-out-of-range"},
    {EPlanError::TProblem::Precision, "precision"},
    {EPlanError::TProblem::Budget, "budget"},
    {EPlanError::TProblem::Samples, "samples"},
    {EPlanError::TProblem::EventInputs, "event-inputs"},
    {EPlanError::TProblem::BatchOverLimit, "batch-over-limit"},
    {EPlanError::TProblem::OverMemory, "over-memory"},
    {EPlanError::TProblem::CpuNotAllowed, "cpu-not-allowed"},
};

// The "error" line of a plan error: its problem and items beside the
// message, when it has a problem the table names.
json PlanErrorToJson(const EPlanError& Error) {
  // A problem outside the table, such as Other, leaves out both "problem" and "items"; the front
  // end then reads Other and an empty list. NoSize, for example, goes out as "no-size" and comes
  // back as NoSize.
  json Out{{"type", "plan"}, {"message", Error.what()}};
  for (const auto& [Problem, Name] : kPlanProblemNames) {
    if (Problem == Error.Problem()) {
      Out["problem"] = Name;
      Out["items"] = Error.Items();
    }
  }
  return Out;
}

// The problem an "error" line names; Other for none or one unknown here.
EPlanError::TProblem PlanProblemFromName(const std::string& Name) {
  for (const auto& [Problem, Known] : kPlanProblemNames) {
    if (Name == Known)
      return Problem;
  }
  return EPlanError::TProblem::Other;
}

// A missing estimate is written as null, so "eta_seconds" is present in each progress line, while
// the plugin keys are left out when there is no limit. ProgressFromJson depends on that
// difference.
json ProgressToJson(const TProgress& Progress) {
  json Out{{"method", Progress.Method},
           {"pattern", Progress.Pattern},
           {"n", Progress.N},
           {"cells_done", Progress.CellsDone},
           {"cells_total", Progress.CellsTotal},
           {"pass", Progress.Pass},
           {"elapsed_seconds", Progress.ElapsedSeconds},
           {"eta_seconds", Progress.EtaSeconds ? json(*Progress.EtaSeconds) : json(nullptr)},
           {"current_sample_seconds", Progress.CurrentSampleSeconds}};
  // The three keys travel together: the reader takes the limit's presence as the sign that
  // repetition and batch are there too, and throws if they are not.
  if (Progress.PluginLimitSeconds) {
    Out["plugin_limit_seconds"] = *Progress.PluginLimitSeconds;
    Out["repetition"] = Progress.Repetition;
    Out["batch"] = Progress.Batch;
  }
  return Out;
}

// Keys read with at() are required, and a missing one throws a json exception that
// ParsePlanMessage turns into an EWorkerError. A missing "pass" counts as 0.
TProgress ProgressFromJson(const json& In) {
  TProgress Progress;
  Progress.Method = In.at("method").get<std::string>();
  Progress.Pattern = In.at("pattern").get<std::string>();
  Progress.N = In.at("n").get<int32_t>();
  Progress.CellsDone = In.at("cells_done").get<int32_t>();
  Progress.CellsTotal = In.at("cells_total").get<int32_t>();
  Progress.Pass = In.value("pass", 0);
  Progress.ElapsedSeconds = In.at("elapsed_seconds").get<double>();
  if (!In.at("eta_seconds").is_null())
    Progress.EtaSeconds = In.at("eta_seconds").get<double>();
  Progress.CurrentSampleSeconds = In.at("current_sample_seconds").get<double>();
  if (In.contains("plugin_limit_seconds")) {
    Progress.PluginLimitSeconds = In.at("plugin_limit_seconds").get<double>();
    Progress.Repetition = In.at("repetition").get<int64_t>();
    Progress.Batch = In.at("batch").get<int32_t>();
  }
  return Progress;
}

// Observer and Stop are not sent, being pointers into the caller's own process; RunPlanRequest
// sets the worker's own. Unset optional values are left out rather than written as null, since the
// reader tests for the key.
json RunOptionsToJson(const TRunOptions& Options) {
  json Out{{"fault_folder", Options.FaultFolder},
           {"fixed_batches", Options.FixedBatches},
           {"skip_cells", Options.SkipCells},
           {"warmup_seconds", Options.WarmupSeconds}};
  if (Options.Cpu)
    Out["cpu"] = *Options.Cpu;
  if (!Options.Resume.empty()) {
    json Resume = json::array();
    for (const TCell& Cell : Options.Resume)
      Resume.push_back(CellToJson(Cell));
    Out["resume"] = Resume;
  }
  Out["first_pass"] = Options.FirstPass;
  if (Options.LastPass)
    Out["last_pass"] = *Options.LastPass;
  Out["process"] = Options.Process;
  Out["start_seconds"] = Options.StartSeconds;
  return Out;
}

// Fills Options in place. The first three keys are required; a missing optional key either leaves
// the field as it was or sets it to 0.
void RunOptionsFromJson(const json& In, TRunOptions& Options) {
  Options.FaultFolder = In.at("fault_folder").get<std::string>();
  Options.FixedBatches = In.at("fixed_batches").get<std::map<std::string, int32_t>>();
  Options.SkipCells = In.at("skip_cells").get<std::set<std::string>>();
  // Bounds the warm-up to at most an hour whatever the request says: 5000 becomes 3600 and -1
  // becomes 0.
  if (In.contains("warmup_seconds"))
    Options.WarmupSeconds = std::clamp(In.at("warmup_seconds").get<double>(), 0.0, 3600.0);
  if (In.contains("cpu"))
    Options.Cpu = In.at("cpu").get<int>();
  // Appends, so it relies on Options.Resume being empty on entry, as it is in the fresh request
  // ParsePlanRequest passes.
  if (In.contains("resume")) {
    for (const json& Item : In.at("resume"))
      Options.Resume.push_back(CellFromJson(Item, "request"));
  }
  Options.FirstPass = In.value("first_pass", 0);
  if (In.contains("last_pass"))
    Options.LastPass = In.at("last_pass").get<int32_t>();
  Options.Process = In.value("process", 0);
  Options.StartSeconds = In.value("start_seconds", 0.0);
}

// A cell still sampling after a pass: what it is, and the samples that pass
// took (the front end keeps the earlier ones).
json PassCellToJson(const TCell& Cell, int32_t Pass) {
  // Samples are picked by their own pass number: with samples from passes 0, 0 and 1, a call for
  // pass 1 sends just the last. A cell with none from this pass still goes out, with an empty
  // array.
  json Samples = json::array();
  for (const TSample& Sample : Cell.Samples) {
    if (Sample.Pass == Pass)
      Samples.push_back(SampleToJson(Sample));
  }
  return {{"method", Cell.Method},
          {"method_id", Cell.MethodId},
          {"pattern", Cell.Pattern},
          {"n", Cell.N},
          {"batch", Cell.Batch},
          {"from_s", Cell.FromSeconds},
          {"to_s", Cell.ToSeconds},
          {"sort_ns", Cell.SortNanoseconds},
          {"engine_ns", Cell.EngineNanoseconds},
          {"samples", Samples}};
}

TCell PassCellFromJson(const json& In) {
  TCell Cell;
  Cell.Method = In.at("method").get<std::string>();
  Cell.MethodId = In.at("method_id").get<std::string>();
  Cell.Pattern = In.at("pattern").get<std::string>();
  Cell.N = In.at("n").get<int32_t>();
  Cell.Batch = In.at("batch").get<int32_t>();
  Cell.FromSeconds = In.at("from_s").get<double>();
  Cell.ToSeconds = In.at("to_s").get<double>();
  Cell.SortNanoseconds = In.at("sort_ns").get<int64_t>();
  Cell.EngineNanoseconds = In.at("engine_ns").get<int64_t>();
  // The status is not in the line; it is set here because a cell in a "pass" line is still being
  // sampled.
  Cell.Status = TCellStatus::Partial;
  for (const json& Item : In.at("samples"))
    Cell.Samples.push_back(SampleFromJson(Item, "worker"));
  return Cell;
}

json PrintedToJson(const TPluginOutput& Output) {
  return {{"method", Output.Method},
          {"lines", Output.Lines},
          {"bytes", Output.Bytes},
          {"capped", Output.Capped},
          {"first", Output.FirstLine}};
}

TPluginOutput PrintedFromJson(const json& In) {
  TPluginOutput Output;
  Output.Method = In.at("method").get<std::string>();
  Output.Lines = In.at("lines").get<int64_t>();
  Output.Bytes = In.at("bytes").get<int64_t>();
  Output.Capped = In.value("capped", false);
  Output.FirstLine = In.value("first", "");
  return Output;
}

// The runner's observer in the worker: it writes a protocol line for each callback and slips in
// "printed" lines that credit captured output to a plugin. Finish must be called after the run and
// before the "result" line, or the output since the last progress line goes unsent.
class TLineWriter final : public TRunObserver {
 public:
  TLineWriter(std::FILE* Out, platform::TCapturedOutput* Printed) : FOut(Out) {
    if (Printed != nullptr)
      FWatch.emplace(*Printed);
  }
  void OnProgress(const TProgress& Progress) override {
    // What was printed since the last line is the plugin's whose sample
    // begins now (its trial and loading came before), else the one whose
    // sample came last; before any, it waits for the first.
    const bool PluginSample =
        Progress.PluginLimitSeconds && Progress.Method.rfind(kPluginIdPrefix, 0) == 0;
    if (PluginSample)
      FPlugin = ParseEntry(Progress.Method).Id;
    if (!FPlugin.empty())
      SendPrinted(FPlugin);
    // Written after any "printed" line, so the front end has the earlier output before it learns
    // of the next sample.
    WriteProtocolJson(FOut, "progress", ProgressToJson(Progress));
  }
  // Before the result: the rest, as the last plugin's (or Fallback's).
  void Finish(const std::string& Fallback) { SendPrinted(FPlugin.empty() ? Fallback : FPlugin); }
  void OnCell(const TCell& Cell) override { WriteProtocolJson(FOut, "cell", CellToJson(Cell)); }
  void OnPass(int32_t Pass, const std::vector<TCell>& Provisional) override {
    json Cells = json::array();
    for (const TCell& Cell : Provisional)
      Cells.push_back(PassCellToJson(Cell, Pass));
    WriteProtocolJson(FOut, "pass", {{"pass", Pass}, {"cells", Cells}});
  }

 private:
  // Does nothing without captured streams or without a name to credit; the name is empty when a
  // plan has no plugins. When Take returns nothing, no line is written.
  void SendPrinted(const std::string& Method) {
    if (!FWatch || Method.empty())
      return;
    if (const auto Output = FWatch->Take(Method))
      WriteProtocolJson(FOut, "printed", PrintedToJson(*Output));
  }

  // Borrowed from the caller; not closed here.
  std::FILE* FOut;
  std::optional<TPluginOutputWatch> FWatch;
  std::string FPlugin;  // the plugin whose sample began last
};

}  // namespace

// The options are nested in the plan's own object, so one JSON body carries both. dump() without
// indentation escapes line feeds inside strings, so the one added at the end is the only one and
// marks the end of the request.
std::string PlanRequestLine(const TPlan& Plan, const TRunOptions& Options) {
  json Body = PlanToJson(Plan);
  Body["run_options"] = RunOptionsToJson(Options);
  return "plan " + Body.dump() + "\n";
}

// Expects the JSON alone, without the leading word "plan". A body without "run_options" runs with
// the defaults of TRunOptions.
TPlanRequest ParsePlanRequest(const std::string& Json) {
  const json Body = json::parse(Json);
  TPlanRequest Request;
  Request.Plan = PlanFromJson(Body, "plan");
  if (Body.contains("run_options")) {
    RunOptionsFromJson(Body.at("run_options"), Request.Options);
  }
  return Request;
}

namespace {
// At file level because a signal handler receives nothing but the signal number and needs another
// way to reach the run.
TStopToken ParentStop;
}  // namespace

// It just sets the request; RunPlan holds a pointer to the same token and ends the run itself, so
// a stopped run still returns normally and its partial result is written with exit status 0.
void OnParentStopRequest(int) {
  ParentStop.Request();
}

// Takes the request by value because it changes it: the plugins' names and checksums, the observer
// and the stop token are filled in before the run.
int RunPlanRequest(TPlanRequest Request, std::FILE* Out, platform::TCapturedOutput* Printed) {
  try {
    // Each plugin's loading is announced: its initialisers run in this
    // process, and a hang or a crash there is its fault.
    for (TPlanPlugin& Plugin : Request.Plan.Plugins) {
      WriteProtocolJson(Out, "loading", {{"file", Plugin.File}});
      // The loop works on references, so the name and checksum found at loading reach RunPlan with
      // the plan.
      const TPluginInfo Info = LoadPlugin(Plugin.File, Plugin.Checksum);
      Plugin.Name = Info.Name;
      Plugin.Checksum = Info.Checksum;
    }
    if (!Request.Plan.Plugins.empty())
      WriteProtocolJson(Out, "loaded", json::object());
    TLineWriter Writer(Out, Printed);
    // Points at a local, which is sound because Writer lives until after RunPlan has returned.
    Request.Options.Observer = &Writer;
    Request.Options.Stop = &ParentStop;
    const TRunResult Result = RunPlan(Request.Plan, Request.Options);
    // The first plugin is the fallback for output printed when no plugin's sample has begun, for
    // instance while loading. Calling this before the "result" line keeps that line last.
    Writer.Finish(Request.Plan.Plugins.empty() ? std::string()
                                               : PluginMethodId(Request.Plan.Plugins[0].File));
    WriteProtocolJson(Out, "result", RunToJson(Result));
    return 0;
  } catch (const std::exception&) {
    return WriteRunError(Out);
  }
}

// The bare throw raises the current exception again so the clauses below can sort it by type.
// Outside a handler there is none to raise and the program would terminate. The specific types
// must stay ahead of std::exception, which would otherwise catch them first.
int WriteRunError(std::FILE* Out) {
  try {
    throw;
  } catch (const EPlanError& Error) {
    WriteProtocolJson(Out, "error", PlanErrorToJson(Error));
  } catch (const EVerificationError& Error) {
    WriteProtocolJson(Out, "error", {{"type", "verification"}, {"message", Error.what()}});
  } catch (const EPluginError& Error) {
    WriteProtocolJson(Out, "error", {{"type", "plugin"}, {"message", Error.what()}});
  } catch (const std::bad_alloc&) {
    WriteProtocolJson(Out, "error",
                      {{"type", "other"}, {"message", "the measuring worker ran out of memory"}});
  } catch (const std::exception& Error) {
    WriteProtocolJson(Out, "error", {{"type", "other"}, {"message", Error.what()}});
  }
  return 1;
}

// Fills just the fields that belong to the line's kind and leaves the rest at their defaults, so
// callers must look at Kind first. The body is parsed before the kind is checked, so an unknown
// kind with broken JSON is reported as malformed.
TPlanMessage ParsePlanMessage(const std::string& Line) {
  const TProtocolLine Parts = SplitProtocolLine(Line);
  TPlanMessage Message;
  try {
    const json Body = json::parse(Parts.Json);
    if (Parts.Kind == "progress") {
      Message.Kind = TPlanMessage::TKind::Progress;
      Message.Progress = ProgressFromJson(Body);
    } else if (Parts.Kind == "cell") {
      Message.Kind = TPlanMessage::TKind::Cell;
      Message.Cell = CellFromJson(Body, "worker");
    } else if (Parts.Kind == "pass") {
      Message.Kind = TPlanMessage::TKind::Pass;
      Message.Pass = Body.at("pass").get<int32_t>();
      for (const json& Item : Body.at("cells"))
        Message.Provisional.push_back(PassCellFromJson(Item));
    } else if (Parts.Kind == "result") {
      Message.Kind = TPlanMessage::TKind::Result;
      Message.Result = RunFromJson(Body, "worker");
    } else if (Parts.Kind == "loading") {
      Message.Kind = TPlanMessage::TKind::Loading;
      Message.File = Body.at("file").get<std::string>();
    } else if (Parts.Kind == "loaded") {
      Message.Kind = TPlanMessage::TKind::Loaded;
    } else if (Parts.Kind == "printed") {
      Message.Kind = TPlanMessage::TKind::Printed;
      Message.Printed = PrintedFromJson(Body);
    } else if (Parts.Kind == "error") {
      Message.Kind = TPlanMessage::TKind::Error;
      // Read leniently, so that an error line lacking some keys still reports a failure. Errors
      // other than plan errors carry no problem or items and get Other and an empty list.
      Message.ErrorType = Body.value("type", "other");
      Message.ErrorMessage = Body.value("message", "unknown error");
      Message.ErrorProblem = PlanProblemFromName(Body.value("problem", ""));
      Message.ErrorItems = Body.value("items", std::vector<std::string>{});
    } else {
      throw EWorkerError("unknown protocol line kind \"" + Parts.Kind + "\"");
    }
  } catch (const json::exception&) {
    // Quotes at most the first 80 characters, since a result line can be very long.
    throw EWorkerError("malformed protocol line: \"" + Line.substr(0, 80) + "\"");
  } catch (const ERecordError& Error) {
    throw EWorkerError(std::string("malformed protocol line: ") + Error.what());
  }
  return Message;
}

// The reverse of WriteRunError. A type not tested for here, such as "other", ends as a
// runtime_error; a worker that ran out of memory is reported that way too.
void ThrowWorkerError(const TPlanMessage& Error) {
  if (Error.ErrorType == "plan")
    throw EPlanError(Error.ErrorProblem, Error.ErrorItems, Error.ErrorMessage);
  if (Error.ErrorType == "verification")
    throw EVerificationError(Error.ErrorMessage);
  if (Error.ErrorType == "plugin")
    throw EPluginError(Error.ErrorMessage);
  throw std::runtime_error(Error.ErrorMessage);
}

}  // namespace sortbench::lab
